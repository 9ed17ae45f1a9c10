#pragma once
// Removing a folder of the program's own with everything in it, without ever reaching through a
// symbolic link into what it points to.

#include <filesystem>

namespace brindlecap::platform {

// Removes `path`: a real folder with all it holds, anything else (a symbolic link included) as
// the entry it is. Links met inside are removed as links. True when nothing is left at `path`.
bool remove_tree(const std::filesystem::path& path);

}  // namespace brindlecap::platform
