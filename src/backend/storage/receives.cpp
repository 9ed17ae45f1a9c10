/*
 * Keeps track of which profile is active and where its files lie, and checks folder and item paths
 * before they are used. A switch takes two steps: deactivate_profile returns a generation number,
 * and activate_profile_folder accepts it only if no other switch came between. Work begun earlier
 * finds out through lock_profile_store that its generation has passed. Functions that use a
 * Receives without locking it, such as resolve_profile_folder, need the caller to hold its mutex.
 * Activation ends with a sweep of abandoned partial items.
 */
#include "backend/storage/receives.hpp"

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/storage/item_deletion.hpp"
#include "base/app_config.hpp"
#include "platform/clock.hpp"
#include "platform/entry.hpp"
#include "platform/network_fs.hpp"

namespace brindlecap::storage {

namespace fs = std::filesystem;

namespace {

Failure storage_failure() {
    return fail(kStorageMessage);
}

// On a network file system an advisory lock may be known to one machine only, so a partial item
// written to in the last minutes may be a receive of an instance elsewhere.
constexpr std::int64_t kRecentPartialMs = 10 * 60 * 1000;

bool modified_recently(const platform::File& file) {
    struct stat st {};
    auto now = platform::unix_time_ms();
    // When the file's time or the clock cannot be read, the file counts as recent, so in doubt it
    // is kept.
    if (::fstat(file.fd(), &st) != 0 || !now)
        return true;
    // Seconds and nanoseconds become milliseconds: 12 s and 345678901 ns give 12345. A time in the
    // future counts as recent too.
    const std::int64_t modified =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return modified > static_cast<std::int64_t>(*now) - kRecentPartialMs;
}

// On a local disk the lock tells, so that what a process killed a moment ago left goes at once.
bool maybe_in_use_elsewhere(const platform::File& file) {
    return platform::on_network_file_system(file.fd()) && modified_recently(file);
}

}  // namespace

// Component by component, byte for byte; no normalisation.
bool same_path_components(const fs::path& a, const fs::path& b) {
    if (a.native() == b.native()) {
        return true;
    }
    // Different spellings can still match: /a//b and /a/b have the same components. A trailing
    // slash adds an empty one, so /a/b/ and /a/b differ.
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        if (ia->native() != ib->native())
            return false;
    }
    return ia == a.end() && ib == b.end();
}

// The id becomes a file name in item_path. With hexadecimal digits only, it can hold no slash or
// dot that would lead elsewhere.
bool valid_item_id(std::string_view id) {
    if (id.size() != 32)
        return false;
    for (char c : id) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

// The name becomes part of a folder name, so separators and dots are excluded. Without capitals,
// no two valid names differ only in letter case.
bool valid_profile_name(std::string_view name) {
    if (name.size() < 3 || name.size() > 24)
        return false;
    for (char c : name) {
        bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

Status hold_new_partial_item(platform::File& file) {
    // Another instance's activation may have taken the new file for a leftover in the instant
    // before this lock: then it holds the lock, or has unlinked the file already. Where the file
    // system has no such locks, the sweep's age rule alone keeps the file.
    if (::flock(file.fd(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return storage_failure();
    // The link count is read after the lock is taken; read before, it could miss an unlink in
    // between. The lock lasts only while the file stays open.
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0 || st.st_nlink == 0)
        return storage_failure();
    return {};
}

Status set_active_profile(Receives& state, const std::optional<std::string>& name) {
    if (name && !valid_profile_name(*name))
        return storage_failure();
    // Raised even when the name stays the same, so that earlier tokens and exports become out of
    // date. With the base cleared, resolve_profile_folder fails until activate_profile_folder sets
    // it again.
    state.generation += 1;
    state.storage_base.reset();
    bool unchanged = (!state.active_profile && !name) ||
                     (state.active_profile && name && *state.active_profile == *name);
    if (unchanged)
        return {};
    // Reached only on a real change of profile; setting the same one again lets its receives go
    // on.
    for (auto& entry : state.receives)
        drop_active_receive(entry.second);
    state.receives.clear();
    state.active_profile = name;
    return {};
}

Result<std::uint64_t> deactivate_profile(Receives& state) {
    std::lock_guard lock(state.mutex);
    (void)set_active_profile(state, std::nullopt);
    // This number is the token that activate_profile_folder expects.
    return state.generation;
}

Result<std::uint64_t> active_generation(Receives& state) {
    std::lock_guard lock(state.mutex);
    if (!state.active_profile)
        return storage_failure();
    return state.generation;
}

Status activate_profile_folder(Receives& state, std::uint64_t token, const fs::path& base,
                               std::string_view name) {
    // A token of 7 is refused once another switch has made the generation 8. A successful
    // activation raises it as well, so a token works once.
    if (token != state.generation)
        return storage_failure();
    // The folder is prepared first, so a failure here leaves the active profile and its receives
    // as they were.
    auto folder = profile_folder(base, name);
    if (!folder)
        return folder.failure();
    auto set = set_active_profile(state, std::string(name));
    if (!set)
        return set;
    // Must follow set_active_profile, which clears the base. The sweep comes last, when
    // state.receives holds only what is still under way.
    state.storage_base = base;
    delete_abandoned_partial_items(state, *folder, name);
    return {};
}

Result<fs::path> profile_folder(const fs::path& base, std::string_view name) {
    if (!valid_profile_name(name))
        return storage_failure();
    // Each level is built on the canonical path returned by the one above, ending in "profiles"
    // and then, say, "profile-ann". base itself is not created and must exist.
    auto app = ensure_folder(base, config::kAppIdentifier);
    if (!app)
        return app;
    auto profiles = ensure_folder(*app, "profiles");
    if (!profiles)
        return profiles;
    return ensure_folder(*profiles, "profile-" + std::string(name));
}

Result<fs::path> ensure_folder(const fs::path& parent, std::string_view child) {
    if (child.empty() || child.find('/') != std::string_view::npos || child == "." ||
        child == "..") {
        return storage_failure();
    }
    fs::path path = parent / fs::path(std::string(child));
    // An existing entry of any kind gets past this point; the lookup below refuses it unless it is
    // a folder.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return storage_failure();
    // The kind and the canonical path come from one lookup of the entry itself.
    auto entry = platform::inspect_entry(path);
    if (!entry || entry->kind != platform::EntryKind::folder || !entry->canonical) {
        return storage_failure();
    }
    const fs::path& canonical = *entry->canonical;
    if (!canonical.has_parent_path() || canonical == canonical.root_path()) {
        return storage_failure();
    }
    // parent must already be canonical: if it leads through a link, the real parent differs and
    // the call fails.
    if (!same_path_components(canonical.parent_path(), parent)) {
        return storage_failure();
    }
    return canonical;
}

Result<fs::path> resolve_profile_folder(Receives& state, std::string_view profile) {
    if (!state.active_profile || *state.active_profile != profile || !state.storage_base) {
        return storage_failure();
    }
    // This can write to the disk, since profile_folder creates missing folders again.
    return profile_folder(*state.storage_base, profile);
}

Result<std::unique_lock<std::mutex>> lock_profile_store(Receives& state, std::string_view profile,
                                                        std::uint64_t generation) {
    // On success the held lock passes to the caller, who keeps the profile from changing until it
    // is dropped. On failure it is released on return.
    std::unique_lock lock(state.mutex);
    if (!state.active_profile || *state.active_profile != profile ||
        state.generation != generation) {
        return storage_failure();
    }
    return lock;
}

Status check_entry_kind(const fs::path& path, bool want_folder) {
    struct stat st {};
    // lstat looks at the entry itself, so a link is refused even if it points to the right kind.
    // Links in the folders above are still followed.
    if (::lstat(path.c_str(), &st) != 0)
        return storage_failure();
    if (S_ISLNK(st.st_mode))
        return storage_failure();
    bool ok = want_folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    if (!ok)
        return storage_failure();
    return {};
}

Result<fs::path> item_path(const fs::path& folder, std::string_view id,
                           std::string_view extension) {
    if (!valid_item_id(id))
        return storage_failure();
    std::string name(id);
    name += '.';
    name += extension;
    fs::path joined = folder / name;
    // The entry must already exist as a regular file, so this finds items and cannot name new
    // ones. folder has to be canonical, or the comparison fails.
    auto entry = platform::inspect_entry(joined);
    if (!entry || entry->kind != platform::EntryKind::file || !entry->canonical ||
        !same_path_components(*entry->canonical, joined)) {
        return storage_failure();
    }
    return joined;
}

// Leaves the entry in state.receives; removing it is up to the caller.
void drop_active_receive(ActiveReceive& receive) {
    receive.file.close();
    delete_partial_item(receive.folder, receive.id);
}

void delete_partial_item(const fs::path& folder, std::string_view id) {
    // A missing file or a failed unlink goes unreported; what remains can be picked up by a later
    // sweep.
    auto path = item_path(folder, id, "part");
    if (path)
        ::unlink(path->c_str());
}

void delete_abandoned_partial_items(const Receives& state, const fs::path& folder,
                                    std::string_view profile) {
    constexpr std::string_view kSuffix = ".part";
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return;
    // Names are gathered first and deleted after the listing is closed, so this loop does not
    // change the folder it is reading. Receives known to this process are left out by profile and
    // id.
    std::vector<std::string> ids;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix))
            continue;
        const std::string id(name.substr(0, name.size() - kSuffix.size()));
        if (valid_item_id(id) && !state.receives.count({std::string(profile), id}))
            ids.push_back(id);
    }
    ::closedir(listing);
    for (const auto& id : ids) {
        auto path = item_path(folder, id, "part");
        if (!path)
            continue;
        auto opened = platform::open_regular_file(*path);
        if (!opened || maybe_in_use_elsewhere(opened->file))
            continue;
        // A receive of a running process holds its partial item locked; a name that has come to
        // name another file since it was opened is left alone too.
        (void)delete_held_item(opened->file, *path);
    }
}

}  // namespace brindlecap::storage
