#pragma once
// Whether a file lies on a network share: NFS, SMB/CIFS (SMB2 included), or a FUSE mount whose
// type in the mount table names a network file system (sshfs, rclone, s3fs, davfs and the
// like). Local disks mounted through FUSE (ntfs-3g, exFAT) are no shares.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace brindlecap::platform {

// True also when the file system cannot be asked.
bool on_network_file_system(const std::filesystem::path& path);
bool on_network_file_system(int fd);

// The decision for a file system of statfs type `magic` on device `device`. For FUSE the mount
// with that device is looked up in `mount_table` (in the form of /proc/self/mountinfo); a FUSE
// mount that is not found there, or a table that cannot be read, counts as a share.
bool network_file_system(std::uint64_t magic, dev_t device,
                         const std::filesystem::path& mount_table);

// A FUSE mount by its mount-table type ("fuse.sshfs", "fuseblk", "fuse") and source.
bool network_fuse_mount(std::string_view type, std::string_view source);

}  // namespace brindlecap::platform
