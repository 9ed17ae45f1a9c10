/*
 * Records what was sent as protected files named "<id>.sent" in the profile's folder and later
 * rebuilds the posts from them. remember_sent takes the folder and generation under the store
 * lock, releases it, collects the sources and commits the record through a ".writing" file.
 * sent_posts reads the records back and selects anew the sources that are still unchanged. It
 * compares the generation it began with against the current one, so a change of profile midway
 * fails the call and gives no mixed answer.
 */
#include "backend/storage/sent/sent_history.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <span>

#include <nlohmann/json.hpp>

#include "backend/storage/item_id.hpp"
#include "base/utf8.hpp"
#include "platform/data_protection.hpp"
#include "platform/file.hpp"
#include "platform/network_fs.hpp"

namespace brindlecap::storage::sent {

namespace {

constexpr std::string_view kRecordSuffix = ".sent";

std::filesystem::path record_path(const std::filesystem::path& folder, const std::string& id,
                                  std::string_view extension) {
    return folder / (id + "." + std::string(extension));
}

// The names of the folder's entries, in the order the listing gives them.
std::optional<std::vector<std::string>> list_names(const std::filesystem::path& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    return names;
}

// The stored source is still the file that was sent: same place, same size and time.
bool source_unchanged(const Source& source) {
    const std::filesystem::path path(source.path);
    if (!path.is_absolute())
        return false;
    // Refuses a path whose last part is a symbolic link; the comparison with the canonical path
    // below catches links in the folders above. With /a/link leading to /b, /a/link/x resolves to
    // /b/x and is refused.
    if (!check_entry_kind(path, false))
        return false;
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec || canonical.compare(path) != 0)
        return false;
    if (platform::on_network_file_system(canonical))
        return false;
    struct stat st {};
    if (::stat(canonical.c_str(), &st) != 0)
        return false;
    // A negative time would wrap to a huge unsigned number (-1 to 2^64 - 1), so the sign is tested
    // as well.
    return static_cast<std::uint64_t>(st.st_size) == source.size &&
           static_cast<std::uint64_t>(st.st_mtim.tv_sec) == source.secs_since_epoch &&
           static_cast<std::uint64_t>(st.st_mtim.tv_nsec) == source.nanos_since_epoch &&
           st.st_mtim.tv_sec >= 0;
}

std::string write_post(const Sent& record, const std::string& sender,
                       const std::vector<SelectionRecord>& files) {
    std::string out = "{\"at\":" + std::to_string(record.at);
    out += ",\"caption\":" + nlohmann::json(record.caption).dump();
    out += ",\"sender\":" + nlohmann::json(sender).dump();
    out += ",\"files\":" + write_selection_items(files);
    // Each source adds at most one file, so this cannot wrap: five sources with three found again
    // give 2.
    out += ",\"missing\":" + std::to_string(record.sources.size() - files.size()) + "}";
    return out;
}

}  // namespace

// All or nothing: one id from another generation, or without a stamp or path, fails the whole
// call. Takes the selection lock itself and keeps the order of ids.
Result<std::vector<Source>> collect_sent_sources(SelectedSources& selected,
                                                 const std::vector<std::string>& ids,
                                                 std::uint64_t generation) {
    std::vector<Source> sources;
    std::lock_guard lock(selected.mutex);
    for (const auto& id : ids) {
        auto made = selected.generations.find(id);
        if (made == selected.generations.end() || made->second != generation) {
            return fail(kStorageMessage);
        }
        auto stamp = selected.stamps.find(id);
        if (stamp == selected.stamps.end())
            return fail(kStorageMessage);
        auto path = selected.paths.find(id);
        if (path == selected.paths.end())
            return fail(kStorageMessage);
        // A record holds times since the epoch only.
        if (stamp->second.modified_secs < 0)
            return fail(kStorageMessage);
        sources.push_back(Source{path->second.string(), stamp->second.size_bytes,
                                 static_cast<std::uint64_t>(stamp->second.modified_secs),
                                 stamp->second.modified_nanos});
    }
    return sources;
}

Result<Sent> read_sent_record(const std::filesystem::path& folder, const std::string& id) {
    auto path = item_path(folder, id, "sent");
    if (!path)
        return path.failure();
    auto file = platform::File::open_read(*path);
    if (!file)
        return fail(kStorageMessage);
    std::vector<std::uint8_t> blob(kMaxRecordRead);
    auto got = file->read_some_full(blob.data(), blob.size());
    if (!got)
        return fail(kStorageMessage);
    auto plain = platform::unprotect_data(std::span(blob.data(), *got));
    if (!plain)
        return fail(kStorageMessage);
    auto record = parse_sent_json(
        std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    if (!record)
        return fail(kStorageMessage);
    return std::move(*record);
}

// The rename shows the record under its final name in one step. If the folder cannot be synced,
// the record is deleted again, so that a failure does not leave a post recorded.
Status commit_sent_record(const std::filesystem::path& folder, const std::string& id) {
    auto writing = record_path(folder, id, "writing");
    auto done = record_path(folder, id, "sent");
    if (std::rename(writing.c_str(), done.c_str()) != 0)
        return fail(kStorageMessage);
    // A record is there whole after a power cut, or not at all.
    if (!platform::sync_folder(folder)) {
        ::unlink(done.c_str());
        return fail(kStorageMessage);
    }
    return {};
}

Status remember_sent(Receives& store, SelectedSources& selected, const std::string& profile,
                     const std::string& peer, const std::string& caption,
                     const std::vector<std::string>& ids, std::uint64_t at) {
    // The caption is measured in Unicode scalar values and the peer in bytes: an é counts one in
    // the first and two in the second.
    if (ids.empty() || ids.size() > kMaxSentSources ||
        count_scalar_values(caption) > kMaxCaptionChars || peer.size() > kMaxPeerBytes) {
        return fail(kStorageMessage);
    }
    std::filesystem::path folder;
    std::uint64_t generation = 0;
    {
        // The lock ends with this block, so protecting and writing the record do not hold up
        // receives. The generation copied here ties the ids to the folder's profile.
        std::lock_guard lock(store.mutex);
        auto resolved = resolve_profile_folder(store, profile);
        if (!resolved)
            return resolved.failure();
        folder = std::move(*resolved);
        generation = store.generation;
    }
    auto sources = collect_sent_sources(selected, ids, generation);
    if (!sources)
        return sources.failure();

    auto text = write_sent_json(Sent{profile, peer, at, caption, std::move(*sources)});
    if (!text)
        return text.failure();
    auto blob = platform::protect_data(
        std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
    if (!blob)
        return fail(kStorageMessage);
    auto id = new_item_id();
    if (!id)
        return fail(kStorageMessage);

    auto writing = record_path(folder, *id, "writing");
    auto file = platform::File::create_new(writing);
    if (!file)
        return fail(kStorageMessage);
    // The content is synced before the rename gives it the final name; a failed write skips the
    // sync.
    bool written = file->write_all(blob->data(), blob->size()) && file->sync();
    file->close();
    if (!written) {
        ::unlink(writing.c_str());
        return fail(kStorageMessage);
    }
    // After a failed rename the ".writing" file is still there; after a failed folder sync it is
    // gone and the unlink does nothing.
    if (!commit_sent_record(folder, *id)) {
        ::unlink(writing.c_str());
        return fail(kStorageMessage);
    }
    return {};
}

Result<std::string> sent_posts(fw::App& app, Receives& store, SelectedSources& selected,
                               const std::string& profile, const std::string& peer) {
    std::filesystem::path folder;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(store.mutex);
        auto resolved = resolve_profile_folder(store, profile);
        if (!resolved)
            return resolved.failure();
        folder = std::move(*resolved);
        generation = store.generation;
    }
    auto names = list_names(folder);
    if (!names)
        return fail(kStorageMessage);

    std::string out = "[";
    bool first = true;
    // The size test keeps out a bare ".sent" and keeps the subtraction from wrapping. "abc.sent"
    // gives the id "abc", and unfinished ".writing" files are passed over.
    for (const auto& name : *names) {
        if (!is_valid_utf8(name) || name.size() <= kRecordSuffix.size() ||
            name.compare(name.size() - kRecordSuffix.size(), kRecordSuffix.size(), kRecordSuffix) !=
                0) {
            continue;
        }
        auto record = read_sent_record(folder, name.substr(0, name.size() - kRecordSuffix.size()));
        // One unreadable record, or one for another peer, is passed over without failing the list.
        if (!record || record->profile != profile || record->peer != peer)
            continue;

        std::vector<SelectionRecord> files;
        for (std::size_t k = 0; k < record->sources.size(); ++k) {
            if (!source_unchanged(record->sources[k]))
                continue;
            // Checked before each source is selected, so that a change of profile already made
            // stops the work. active_generation takes the store lock itself, so it must not be
            // held here.
            auto now = active_generation(store);
            if (!now || *now != generation)
                return fail(kStorageMessage);
            // A source that cannot be selected is left out and counts as missing in write_post.
            auto again = add_selected_path(app, store, selected, record->sources[k].path, k);
            if (again)
                files.push_back(std::move(*again));
        }
        if (!first)
            out += ",";
        first = false;
        out += write_post(*record, profile, files);
    }
    out += "]";
    // Covers a change during the last selection, and lists in which no source reached the check in
    // the loop.
    auto now = active_generation(store);
    if (!now || *now != generation)
        return fail(kStorageMessage);
    return out;
}

}  // namespace brindlecap::storage::sent
