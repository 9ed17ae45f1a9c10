#pragma once
// Folders and files that hold this user's private bytes (previews, converted copies, the web
// view's data): folders 0700, files 0600, as the storage folders are.

#include <filesystem>

namespace brindlecap::platform {

// Creates `folder` and its missing parents with mode 0700. An existing `folder` of this user
// that others may read (made by an older build) is brought to 0700; parents that already exist
// are left as they are. False when it is not a folder of this user afterwards, or is a symbolic
// link (whatever it points to).
bool make_private_folder(const std::filesystem::path& folder);

// Takes group and other access away from a file of this user; false for a file of another user
// or a symbolic link, which stay as they are.
bool make_private_file(const std::filesystem::path& file);

}  // namespace brindlecap::platform
