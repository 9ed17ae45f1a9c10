/*
 * Holds one directory descriptor and hands out read-only descriptors of the regular files directly
 * inside it. The factory makes the holder, and each lookup checks the name first and then resolves
 * it against that descriptor. A holder with -1 in dir_ refuses each name, which covers both an
 * empty path and an object that was moved from.
 */
#include "updates_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brindlecap::service {

brindlecap::Result<UpdatesFolder> UpdatesFolder::open(const std::string& path) {
    if (path.empty())
        return UpdatesFolder(-1);
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return brindlecap::fail("Could not open the updates folder " + path + ".");
    return UpdatesFolder(dir);
}

UpdatesFolder::UpdatesFolder(UpdatesFolder&& other) noexcept : dir_(other.dir_) {
    // The source must forget the descriptor, or both destructors would close the same number.
    other.dir_ = -1;
}

UpdatesFolder::~UpdatesFolder() {
    if (dir_ >= 0)
        ::close(dir_);
}

bool UpdatesFolder::valid_name(const std::string& name) {
    if (name.empty() || name.size() > 255 || name.front() == '.')
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '+';
        if (!ok)
            return false;
    }
    return true;
}

int UpdatesFolder::open_file(const std::string& name) const {
    if (dir_ < 0 || !valid_name(name))
        return -1;
    // Relative to the folder, never through a symbolic link: nothing outside it is reachable.
    const int fd = ::openat(dir_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; this check then turns
    // FIFOs, directories and devices away.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace brindlecap::service
