#pragma once
// Previews of selected media: a PNG of an image, a JPEG poster frame or a playable MP4 copy of a
// video, made by FFmpeg in the media-preview folder and served through the file-serving scope.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backend/selection/selected_sources.hpp"
#include "base/args.hpp"
#include "base/result.hpp"
#include "desktop_api/app.hpp"

namespace brindlecap {

struct PreviewModeSettings {
    SourceKind required_kind;
    const char* output_name;
    std::chrono::seconds time_limit;
    std::uint64_t size_limit;
};

PreviewModeSettings preview_mode_settings(PreviewMode mode);

// The FFmpeg arguments of one preview; the output path comes last.
std::vector<std::string> preview_ffmpeg_args(const std::filesystem::path& source,
                                             const std::filesystem::path& output, PreviewMode mode);

struct PreviewOptions {
    // Replaces the mode's time limit (tests).
    std::optional<std::chrono::milliseconds> time_limit;
};

// Answers the file-serving URL of the finished preview.
Result<std::string> prepare_media_preview(fw::App& app, SelectedSources& selected,
                                          const std::string& selection_id, PreviewMode mode,
                                          const PreviewOptions& options = {});

// How a wait for the end of a child process came out.
struct ChildEnd {
    bool timed_out = false;
    std::optional<int> exit_code;  // set when the child ended by itself with an exit code
};

// Waits for the child's termination until `limit` has passed, dropping its output events.
ChildEnd preview_timeout(fw::Child& child, std::chrono::milliseconds limit);

// The "<pid>-<number>-<nanoseconds since the epoch>" part of temporary names; nothing when the
// clock is before 1970.
std::optional<std::string> temp_name_stamp(std::uint64_t number);

}  // namespace brindlecap
