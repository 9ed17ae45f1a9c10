#pragma once
// The chosen picture file: its FFmpeg arguments, and the checked, open source that is kept for
// the whole FFmpeg run.

#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/file.hpp"

namespace brindlecap::avatar {

inline constexpr const char* kInvalidFileMessage =
    "Choose a local PNG or JPEG up to 16 MiB, 8192 pixels per side and 16 megapixels.";
inline constexpr std::uint64_t kMaxSourceBytes = 16777216;

// The 41 arguments that decode the file (format chosen by its extension alone) into one PPM of
// at most 1024 pixels per side on standard output.
Result<std::vector<std::string>> avatar_ffmpeg_args(const std::string& path);

// Opens the file for reading after checking it: an absolute path with no ":" in a name, not a
// symbolic link, a regular file of 1 B to 16 MiB on a local file system. An advisory shared lock
// is held while it is open.
Result<platform::File> open_avatar_source(const std::string& path);

}  // namespace brindlecap::avatar
