#pragma once
// Starting a downloaded installer: written to a new private executable file and run detached
// from this process, so it outlives the application it replaces.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace brindlecap::updater {

// A private folder for installers in the user's temporary folder:
// $XDG_CACHE_HOME/Brindlecap/updates (default ~/.cache), mode 0700. Refused when another user
// could swap a folder on the way to it.
Result<std::filesystem::path> installer_folder();

// Writes `bytes` to a new mode-0700 file in `folder` and starts it with `args`, in a session of
// its own, with no descriptor of this process but the standard three, SIGINT and SIGTERM at
// their defaults and TMPDIR set to `folder` (it unpacks itself there). Succeeds once the
// program has been executed; a program that could not start leaves no file behind.
Status start_installer(const std::filesystem::path& folder, std::span<const std::uint8_t> bytes,
                       const std::vector<std::string>& args);

}  // namespace brindlecap::updater
