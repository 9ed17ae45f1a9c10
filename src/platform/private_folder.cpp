#include "platform/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file.hpp"

namespace brindlecap::platform {

namespace fs = std::filesystem;

namespace {

// The entry itself, never what a symbolic link points to: it must be this user's and of the
// kind asked for; then group and other access go, through the same handle.
bool tighten(const fs::path& path, bool want_folder, mode_t mode) {
    File entry(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.is_open())
        return false;
    struct stat st {};
    if (::fstat(entry.fd(), &st) != 0)
        return false;
    if (want_folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return false;
    if (st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) == 0)
        return true;
    // A path-only handle takes no fchmod; its name under /proc reaches the very same file.
    const std::string by_handle = "/proc/self/fd/" + std::to_string(entry.fd());
    return ::chmod(by_handle.c_str(), mode) == 0;
}

}  // namespace

bool make_private_folder(const fs::path& folder) {
    if (folder.empty())
        return false;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return false;
        const fs::path parent = folder.parent_path();
        if (!parent.empty() && parent != folder && ::lstat(parent.c_str(), &st) != 0 &&
            !make_private_folder(parent)) {
            return false;
        }
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return tighten(folder, true, 0700);
}

bool make_private_file(const fs::path& file) {
    return tighten(file, false, 0600);
}

}  // namespace brindlecap::platform
