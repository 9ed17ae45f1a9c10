// Arbitrary bytes as what FFmpeg writes during a conversion, line by line: every line goes to the
// log reader (the input's length) and to the progress reader. Nothing may crash; a length that
// is read reads back the same from "Duration: H:MM:SS.00".

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/outbound/ffmpeg_progress.hpp"

namespace outbound = brindlecap::outbound;

namespace {

void check_duration(std::string_view line) {
    auto seconds = outbound::parse_duration_line(line);
    if (!seconds)
        return;
    if (*seconds == 0)
        std::abort();
    char written[64];
    std::snprintf(written, sizeof written, "Duration: %llu:%02llu:%02llu.00, start: 0.000000",
                  static_cast<unsigned long long>(*seconds / 3600),
                  static_cast<unsigned long long>(*seconds / 60 % 60),
                  static_cast<unsigned long long>(*seconds % 60));
    if (outbound::parse_duration_line(written) != seconds)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    outbound::ProgressValues values;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        check_duration(line);
        outbound::apply_progress_line(values, line);
    }
    return 0;
}
