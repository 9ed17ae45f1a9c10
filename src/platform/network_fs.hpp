#pragma once
// Whether a file lies on a network share: NFS, SMB/CIFS (SMB2 included) or a FUSE mount, by the
// file system type that statfs reports.

#include <filesystem>

namespace brindlecap::platform {

// True also when the file system cannot be asked.
bool on_network_file_system(const std::filesystem::path& path);

}  // namespace brindlecap::platform
