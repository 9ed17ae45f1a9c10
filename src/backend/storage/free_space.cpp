/*
 * Compares what the file system still grants an ordinary caller with the request plus a reserve,
 * clamping at the 64-bit maximum where a result would wrap.
 */
#include "backend/storage/free_space.hpp"

#include <sys/statvfs.h>

#include <limits>

namespace brindlecap::storage {

Status check_free_space(const std::filesystem::path& folder, std::uint64_t needed) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0)
        return fail(kInsufficientSpaceMessage);
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // Without the clamp a huge `needed` would wrap round to a small requirement and pass.
    std::uint64_t required = needed > kMax - kFreeSpaceReserve ? kMax : needed + kFreeSpaceReserve;
    auto blocks = static_cast<std::uint64_t>(vfs.f_bavail);
    auto block_size = static_cast<std::uint64_t>(vfs.f_frsize);
    // A block size of zero counts as no space and also keeps the division from running.
    std::uint64_t available =
        block_size != 0 && blocks > kMax / block_size ? kMax : blocks * block_size;
    if (available < required)
        return fail(kInsufficientSpaceMessage);
    return {};
}

}  // namespace brindlecap::storage
