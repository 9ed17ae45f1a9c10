/*
 * Opens or examines a file-system entry and ties the result to the object behind one descriptor.
 * Paths are opened without following a final symbolic link, fstat on that descriptor then decides
 * the kind, and canonical_path_of derives the name from the same descriptor. A path that is
 * swapped after the open therefore cannot mix two objects in one answer. A failing step gives
 * nullopt, and the local File closes the descriptor on the way out.
 */
#include "platform/entry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <string>

namespace brindlecap::platform {

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    // With a null buffer realpath allocates the result itself, so it has to be released with free
    // once the path has copied it.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    std::filesystem::path out(resolved);
    std::free(resolved);
    return out;
}

std::optional<std::filesystem::path> canonical_path_of(int fd, const struct stat& st,
                                                       const std::filesystem::path& opened_as) {
    // The kernel's name for the open entry: one lookup instead of one per path component.
    std::array<char, PATH_MAX + 1> target{};
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), target.data(), PATH_MAX);
    // readlink adds no terminator, so only the count n marks the end. A count of PATH_MAX may be a
    // cut-off name and is refused; a target without a leading slash is no path.
    if (n > 0 && n < PATH_MAX && target[0] == '/') {
        return std::filesystem::path(std::string(target.data(), static_cast<std::size_t>(n)));
    }
    // Without /proc: realpath, accepted only when it still names the same object.
    auto resolved = canonical_path(opened_as);
    struct stat again {};
    // The name may have been given to another object since the open, so device and inode must both
    // match the descriptor's.
    if (!resolved || ::stat(resolved->c_str(), &again) != 0 || again.st_dev != st.st_dev ||
        again.st_ino != st.st_ino) {
        return std::nullopt;
    }
    return resolved;
}

std::optional<EntryInfo> inspect_entry(const std::filesystem::path& path) {
    // O_PATH together with O_NOFOLLOW yields a handle to a link itself instead of failing on it,
    // and needs no read permission on the entry.
    File entry(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.is_open())
        return std::nullopt;
    struct stat st {};
    if (::fstat(entry.fd(), &st) != 0)
        return std::nullopt;
    EntryInfo info{EntryKind::other, std::nullopt};
    if (S_ISLNK(st.st_mode)) {
        info.kind = EntryKind::symbolic_link;
        return info;
    }
    if (S_ISDIR(st.st_mode)) {
        info.kind = EntryKind::folder;
    } else if (S_ISREG(st.st_mode)) {
        info.kind = EntryKind::file;
    } else {
        return info;
    }
    // A folder or file without a canonical path fails the whole call, so callers can count on
    // canonical being set for those two kinds.
    info.canonical = canonical_path_of(entry.fd(), st, path);
    if (!info.canonical)
        return std::nullopt;
    return info;
}

std::optional<OpenedEntry> open_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO put in place of an item must not hang the open; regular files ignore it.
    File file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.is_open())
        return std::nullopt;
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    auto canonical = canonical_path_of(file.fd(), st, path);
    if (!canonical)
        return std::nullopt;
    return OpenedEntry{std::move(file), std::move(*canonical)};
}

std::optional<OpenedFolder> open_folder(const std::filesystem::path& path) {
    File folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.is_open())
        return std::nullopt;
    struct stat st {};
    if (::fstat(folder.fd(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    auto canonical = canonical_path_of(folder.fd(), st, path);
    if (!canonical)
        return std::nullopt;
    return OpenedFolder{std::move(folder), std::move(*canonical)};
}

std::optional<File> open_regular_file_at(const File& folder, const char* name) {
    // The lookup starts at the folder's descriptor, so renaming or replacing the folder's path
    // does not redirect it. The name must be a single component, because O_NOFOLLOW covers only
    // the last one.
    File file(
        ::openat(folder.fd(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.is_open())
        return std::nullopt;
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return file;
}

}  // namespace brindlecap::platform
