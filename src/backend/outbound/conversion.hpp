#pragma once
// The conversion route of outbound preparation: FFmpeg turns an image into a PNG file, a GIF into
// a GIF with a palette per frame and a video into an H.264/AAC MP4 that fits 1920 x 1080, while
// its progress reports go to the page as `outbound-progress`.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/selection/selected_sources.hpp"
#include "base/result.hpp"
#include "desktop_api/app.hpp"

namespace brindlecap::outbound {

struct ConversionLimits {
    std::chrono::milliseconds poll{200};         // per wait for an output event
    std::chrono::milliseconds run{1'800'000};    // the whole FFmpeg run, from its start
    std::chrono::milliseconds after_kill{3000};  // for FFmpeg to end after a kill
    std::uint64_t max_output_bytes = 8'589'934'592;
};

struct ConversionInput {
    std::string selection_id;
    std::filesystem::path source;  // canonical, as registered
    SourceKind kind = SourceKind::file;
    bool compact = false;
    CancelFlag cancel;
};

// The "-f" input format forced for a lower-case extension of the media kinds.
std::optional<std::string_view> input_format_for_extension(std::string_view lower_extension);

// The FFmpeg arguments without the output path, which the caller appends last.
std::vector<std::string> conversion_ffmpeg_args(std::string_view input_format,
                                                const std::string& source, SourceKind kind,
                                                bool compact);

// Runs the conversion; on success the output is the selection's prepared file and is listed in
// its temporary files, and the answer is its size. On failure no output file is left.
Result<std::uint64_t> run_conversion(fw::App& app, SelectedSources& selected,
                                     const ConversionInput& input,
                                     const ConversionLimits& limits = {});

}  // namespace brindlecap::outbound
