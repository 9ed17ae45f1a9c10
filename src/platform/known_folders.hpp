#pragma once
// The user's well-known folders, found the way the desktop finds them (XDG base and user dirs).

#include <filesystem>
#include <optional>

namespace brindlecap::platform {

// The canonical local application-data folder: $XDG_DATA_HOME, or ~/.local/share when that is
// unset, empty or relative. Created (mode 0700) when missing, as a fresh account may lack it.
std::optional<std::filesystem::path> local_app_data_folder();

// The Downloads folder as the desktop names it: XDG_DOWNLOAD_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), else ~/Downloads. As given: neither
// created nor canonicalised.
std::optional<std::filesystem::path> downloads_folder();

// The user's home folder: $HOME, else the password database.
std::optional<std::filesystem::path> home_folder();

}  // namespace brindlecap::platform
