#include "backend/storage/item_deletion.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "backend/storage/receives.hpp"

namespace brindlecap::storage {

Status delete_held_item(platform::File& item, const std::filesystem::path& path) {
    // Without waiting: a reader may hold its lock for as long as a copy of gigabytes takes.
    if (!item.try_lock_exclusive())
        return fail(kStorageMessage);
    struct stat held {};
    struct stat named {};
    if (::fstat(item.fd(), &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        return fail(kStorageMessage);
    }
    if (::unlink(path.c_str()) != 0)
        return fail(kStorageMessage);
    return {};
}

}  // namespace brindlecap::storage
