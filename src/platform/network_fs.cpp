/*
 * Decides from a file system's type number, and for FUSE from the mount table, whether files are
 * reached over a network. The two on_network_file_system forms collect type and device,
 * network_file_system settles the clear cases, and network_fuse_mount judges a FUSE mount by its
 * type and source. A query that fails along the way answers true, so callers treat such a location
 * as a share.
 */
#include "platform/network_fs.hpp"

#include <libmount.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <memory>

namespace brindlecap::platform {

namespace {

constexpr std::uint64_t kNfs = 0x6969;
constexpr std::uint64_t kSmb = 0x517B;
constexpr std::uint64_t kCifs = 0xFF534D42;
constexpr std::uint64_t kSmb2 = 0xFE534D42;
constexpr std::uint64_t kFuse = 0x65735546;

constexpr const char* kMountTable = "/proc/self/mountinfo";

// FUSE file systems that reach their files over a network, by the subtype the mount table
// names (the part after "fuse." or "fuseblk.").
constexpr std::array<std::string_view, 18> kNetworkFuseTypes = {
    "blobfuse", "blobfuse2",     "ceph-fuse", "curlftpfs", "davfs",      "davfs2",
    "gcsfuse",  "geesefs",       "glusterfs", "goofys",    "gvfsd-fuse", "httpdirfs",
    "juicefs",  "mountpoint-s3", "rclone",    "s3fs",      "smbnetfs",   "sshfs",
};

}  // namespace

bool network_fuse_mount(std::string_view type, std::string_view source) {
    const auto dot = type.find('.');
    // Without a dot, substr up to npos takes the whole type. "fuse.sshfs" splits into "fuse" and
    // "sshfs" and is a share; "fuse.ntfs-3g" is not in the list and is local.
    const std::string_view base = type.substr(0, dot);
    if (base != "fuse" && base != "fuseblk")
        return false;
    if (dot != std::string_view::npos) {
        const std::string_view subtype = type.substr(dot + 1);
        return std::find(kNetworkFuseTypes.begin(), kNetworkFuseTypes.end(), subtype) !=
               kNetworkFuseTypes.end();
    }
    // No subtype: davfs2 mounts as plain "fuse", with the server's URL as its source.
    return source.find("://") != std::string_view::npos;
}

bool network_file_system(std::uint64_t magic, dev_t device,
                         const std::filesystem::path& mount_table) {
    switch (magic) {
        case kNfs:
        case kSmb:
        case kCifs:
        case kSmb2:
            return true;
        // The number is the same for every FUSE mount, local or remote, so the mount table has to
        // decide.
        case kFuse:
            break;
        default:
            return false;
    }
    std::unique_ptr<libmnt_table, void (*)(libmnt_table*)> table(
        mnt_new_table_from_file(mount_table.c_str()), mnt_unref_table);
    if (!table)
        return true;
    // Searching backward finds the last entry listed for the device. The entry and its strings
    // belong to the table, which must stay alive until the decision is made.
    libmnt_fs* mount = mnt_table_find_devno(table.get(), device, MNT_ITER_BACKWARD);
    if (!mount)
        return true;
    const char* type = mnt_fs_get_fstype(mount);
    const char* source = mnt_fs_get_source(mount);
    if (!type)
        return true;
    // A string_view must not be built from a null pointer, so a mount without a source is passed
    // as empty text.
    return network_fuse_mount(type, source ? source : "");
}

bool on_network_file_system(const std::filesystem::path& path) {
    struct statfs info {};
    struct stat st {};
    if (::statfs(path.c_str(), &info) != 0 || ::stat(path.c_str(), &st) != 0)
        return true;
    // Where f_type is signed and 32 bits wide, 0xFF534D42 would widen to a 64-bit value with all
    // upper bits set and match no case; the cast prevents that.
    return network_file_system(static_cast<std::uint32_t>(info.f_type), st.st_dev, kMountTable);
}

bool on_network_file_system(int fd) {
    struct statfs info {};
    struct stat st {};
    // Both queries go to the open descriptor, so they describe the same object even if its path
    // has changed.
    if (::fstatfs(fd, &info) != 0 || ::fstat(fd, &st) != 0)
        return true;
    return network_file_system(static_cast<std::uint32_t>(info.f_type), st.st_dev, kMountTable);
}

}  // namespace brindlecap::platform
