#include "platform/shared_parent.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/real_path.hpp"

namespace brindlecap::platform {
namespace {

namespace fs = std::filesystem;

bool trusted_owner(uid_t uid) {
    return uid == 0 || uid == ::geteuid();
}

std::optional<std::string> own_name() {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return std::string(found->pw_name);
}

// The user's own group, as Debian gives each user one: the user's name and no other member.
bool own_group(gid_t gid) {
    const auto name = own_name();
    if (!name)
        return false;
    std::vector<char> buffer(65536);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    if (*name != found->gr_name)
        return false;
    for (char** member = found->gr_mem; member && *member; ++member) {
        if (*name != *member)
            return false;
    }
    return true;
}

// Whether another user could put something else in place of `child`, an entry of `dir`.
bool others_can_replace(const fs::path& dir, const fs::path& child) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0)
        return false;
    if (!trusted_owner(st.st_uid))
        return true;
    const bool writable =
        (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !own_group(st.st_gid));
    if (!writable)
        return false;
    if ((st.st_mode & S_ISVTX) == 0)
        return true;
    // Sticky: only the entry's owner (and root) may rename or remove it. One not there yet is
    // made by us.
    struct stat entry {};
    if (::lstat(child.c_str(), &entry) != 0)
        return false;
    return !trusted_owner(entry.st_uid);
}

// The real folder's chain from the root down.
std::optional<fs::path> shared_on_chain(const fs::path& real) {
    fs::path step = "/";
    for (const auto& part : real.relative_path()) {
        const fs::path next = step / part;
        if (others_can_replace(step, next))
            return step;
        step = next;
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> shared_parent(const fs::path& folder) {
    if (!folder.is_absolute())
        return fs::path("/");
    fs::path checked = "/";
    for (const auto& name : folder.relative_path()) {
        if (name.empty())
            continue;
        const auto real = real_path(checked);
        if (!real)
            return std::nullopt;
        if (auto shared = shared_on_chain(*real))
            return shared;
        if (others_can_replace(*real, *real / name))
            return *real;
        checked /= name;
    }
    return std::nullopt;
}

}  // namespace brindlecap::platform
