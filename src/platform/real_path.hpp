#pragma once
// The canonical form of a path: absolute, every symbolic link and dot resolved (realpath).

#include <filesystem>
#include <optional>

namespace brindlecap::platform {

// Nothing when the path or one of its parents does not exist or cannot be read.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path);

}  // namespace brindlecap::platform
