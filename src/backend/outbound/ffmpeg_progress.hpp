#pragma once
// Reading FFmpeg's output during a conversion: the input's length from its log on standard
// error, and the machine-readable progress report ("-progress pipe:1") on standard output.

#include <cstdint>
#include <optional>
#include <string_view>

namespace brindlecap::outbound {

// "Duration: HH:MM:SS.ss, ..." gives the length in whole seconds (fractions rounded up); nothing
// for any other line, a malformed value or a length of 0.
std::optional<std::uint64_t> parse_duration_line(std::string_view line);

struct ProgressValues {
    std::optional<std::uint64_t> duration;  // seconds
    std::uint64_t seconds = 0;              // how far the output has come
    std::uint64_t total_size = 0;           // bytes written so far
};

enum class ProgressLine {
    other,       // ignored or a value taken
    report_end,  // "progress=...": one report is complete
};

// Applies one line of standard output to the values.
ProgressLine apply_progress_line(ProgressValues& values, std::string_view line);

// An unsigned 64-bit decimal number: an optional plus sign, then digits only.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace brindlecap::outbound
