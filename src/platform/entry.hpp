#pragma once
// What a path names, read without following a final symbolic link, and that entry's canonical
// path, both taken from one open handle so that they describe the same object.

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "platform/file.hpp"

namespace brindlecap::platform {

enum class EntryKind { folder, file, symbolic_link, other };

struct EntryInfo {
    EntryKind kind;
    // Set for folders and files: the path the system resolves the entry to (as realpath would).
    std::optional<std::filesystem::path> canonical;
};

// Nothing when the entry cannot be read.
std::optional<EntryInfo> inspect_entry(const std::filesystem::path& path);

// realpath(3) of the path; nothing when it fails.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The canonical path of an open handle that was opened as `opened_as`.
std::optional<std::filesystem::path> canonical_path_of(int fd, const struct stat& st,
                                                       const std::filesystem::path& opened_as);

// An existing regular file opened for reading, never through a final symbolic link, with its
// attributes and canonical path from the same handle. Nothing for anything else.
struct OpenedEntry {
    File file;
    std::filesystem::path canonical;
};
std::optional<OpenedEntry> open_regular_file(const std::filesystem::path& path);

// A folder opened for listing and for opening entries relative to it; never through a final
// symbolic link. `canonical` is the folder's canonical path, from the same handle.
struct OpenedFolder {
    File file;
    std::filesystem::path canonical;
};
std::optional<OpenedFolder> open_folder(const std::filesystem::path& path);

// A regular file directly inside an open folder, by plain name, never through a symbolic link.
std::optional<File> open_regular_file_at(const File& folder, const char* name);

}  // namespace brindlecap::platform
