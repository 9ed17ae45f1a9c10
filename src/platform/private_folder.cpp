#include "platform/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brindlecap::platform {

namespace fs = std::filesystem;

namespace {

bool tighten(const fs::path& path, mode_t mode) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if ((st.st_mode & 077) == 0)
        return true;
    if (st.st_uid != ::geteuid())
        return false;
    return ::chmod(path.c_str(), mode) == 0;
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
        if (::lstat(folder.c_str(), &st) != 0)
            return false;
    }
    return S_ISDIR(st.st_mode) && tighten(folder, 0700);
}

bool make_private_file(const fs::path& file) {
    return tighten(file, 0600);
}

}  // namespace brindlecap::platform
