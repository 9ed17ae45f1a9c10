/*
 * Copies stored items of the active profile into new ordinary files and, after a batch, can delete
 * the originals. A single item goes straight to Downloads; a batch notes the store's generation,
 * waits for a folder dialog, then copies each item and reads it back on the blocking pool. During
 * copying the store's mutex is taken only for short checks, so a profile switch can happen and is
 * noticed between blocks. Deletion starts once every copy of the batch has been verified, and the
 * mutex is held throughout it.
 */
#include "backend/storage/received_export.hpp"

#include <fcntl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "backend/storage/item_deletion.hpp"
#include "backend/storage/item_id.hpp"
#include "backend/storage/text_check.hpp"
#include "desktop_api/one_shot.hpp"
#include "platform/known_folders.hpp"

namespace brindlecap::storage {

namespace {

constexpr std::size_t kDownloadsBlock = 8'192;
constexpr std::size_t kBatchBlock = 65'536;

bool is_ascii_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

// A copy is an ordinary file of the user's: new, never replacing one, permissions by umask.
std::optional<platform::File> create_copy(const std::filesystem::path& path) {
    // O_EXCL makes the open fail if the name exists, even as a dangling link. Read access is
    // needed too, because the batch reads its copy back through this descriptor.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return std::nullopt;
    return platform::File(fd);
}

// Same canonical path, compared component by component.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.compare(b) == 0;
}

std::optional<std::filesystem::path> canonical_folder(const std::filesystem::path& path) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec)
        return std::nullopt;
    return canonical;
}

// Re-checks that the profile and generation of the export are still current.
bool still_current(Receives& store, const std::string& profile, std::uint64_t generation) {
    // The lock lives only for this expression, so the answer can be out of date at once; it serves
    // to stop early. The caller must not hold the store's mutex, which would be locked twice.
    return lock_profile_store(store, profile, generation).ok();
}

// A verified copy whose original waits to be deleted. The item's open descriptor carries the
// shared lock taken when it was opened, and keeps it until the deletion.
struct Removal {
    std::string id;
    platform::File item;
    platform::File copy;
};

}  // namespace

std::string write_export_result(const ExportResult& result) {
    // ordered_json keeps the keys in the order written here. The error key is present even without
    // an error, as null.
    nlohmann::ordered_json out{{"cancelled", result.cancelled},
                               {"exported", result.exported},
                               {"removed", result.removed},
                               {"error", nullptr}};
    if (result.error)
        out["error"] = *result.error;
    return out.dump();
}

Result<std::string> export_file_name(std::string_view extension) {
    auto digits = new_item_id();
    if (!digits)
        return fail(kStorageMessage);
    return "Brindlecap-" + *digits + "." + std::string(extension);
}

Result<std::string> choose_export_extension(OpenedItem& item,
                                            const std::function<bool()>& keep_going) {
    if (item.receipt.kind == "file") {
        // Any failure of the check (a read, a stop) only means the payload is not shown as text.
        const bool text = check_utf8_text(item.file, keep_going).ok();
        // The text check moves the read position, so it is put back: the callers copy from
        // wherever the file stands.
        if (!item.file.seek(item.payload_offset))
            return fail(kStorageMessage);
        return std::string(text ? "txt" : "bin");
    }
    auto media = check_payload_media(item.receipt.kind, item.file, item.receipt.size_bytes);
    if (!media)
        return fail(kStorageMessage);
    // Media that the check does not recognise is no failure; the copy gets "bin".
    return *media ? (*media)->extension : std::string("bin");
}

std::optional<std::filesystem::path> find_storage_root(
    const std::filesystem::path& profile_folder) {
    // Walks upwards, so the nearest match wins: /d/profiles/profile-ann gives /d/profiles. The
    // file system root has no relative part and ends the walk.
    for (auto at = profile_folder; at.has_relative_path(); at = at.parent_path()) {
        auto name = at.filename();
        if (name == "profiles" || name == "BrindlecapData")
            return at;
    }
    return std::nullopt;
}

bool inside_storage_root(const std::filesystem::path& canonical_folder,
                         const std::filesystem::path& root) {
    // Whole paths are compared at each step up, so /d/profiles-old is not taken for a part of
    // /d/profiles. The end test is needed because the parent of "/" is "/" again, and the loop
    // would not finish.
    for (auto at = canonical_folder;; at = at.parent_path()) {
        if (ascii_iequal(at.native(), root.native()))
            return true;
        if (!at.has_relative_path())
            return false;
    }
}

bool distinct_item_ids(const std::vector<std::string>& ids) {
    if (ids.empty())
        return false;
    std::set<std::string> seen;
    for (const auto& id : ids) {
        if (id.size() != 32)
            return false;
        std::string lower;
        for (char c : id) {
            if (!is_ascii_hex(c))
                return false;
            lower.push_back(ascii_lower(c));
        }
        // insert reports false for an id already seen. Lowercasing first makes two spellings of
        // one id collide here.
        if (!seen.insert(std::move(lower)).second)
            return false;
    }
    return true;
}

Result<std::string> export_item_to_downloads(const std::filesystem::path& folder,
                                             const std::string& id,
                                             const std::filesystem::path& downloads) {
    auto path = item_path(folder, id, "blc");
    if (!path)
        return path.failure();
    auto item = open_item(*path, id);
    if (!item)
        return item.failure();
    auto extension = choose_export_extension(*item);
    if (!extension)
        return extension.failure();
    auto name = export_file_name(*extension);
    if (!name)
        return name.failure();
    // From here on a failure leaves the new file in place, which is why the later messages send
    // the user to look in Downloads.
    auto copy = create_copy(downloads / *name);
    if (!copy)
        return fail(kCreateInDownloadsMessage);

    std::vector<char> buffer(kDownloadsBlock);
    std::uint64_t copied = 0;
    for (;;) {
        auto got = item->file.read_some_full(buffer.data(), buffer.size());
        if (!got)
            return fail(kIncompleteInDownloadsMessage);
        if (*got == 0)
            break;
        if (!copy->write_all(buffer.data(), *got))
            return fail(kIncompleteInDownloadsMessage);
        copied += *got;
    }
    // The loop reads to the end of the file, so this comparison catches an item longer than its
    // receipt says as well as a shorter one. The sync comes before success is reported, so a write
    // error that shows only then still counts.
    if (copied != item->receipt.size_bytes || !copy->sync()) {
        return fail(kIncompleteInDownloadsMessage);
    }
    return std::move(*name);
}

ExportResult export_items_blocking(Receives& store, const std::string& profile,
                                   std::uint64_t generation, const std::vector<std::string>& ids,
                                   bool remove_after, const std::filesystem::path& chosen) {
    ExportResult result;
    std::vector<Removal> removals;
    // Ends the batch at the first problem. The counts gathered so far stay in the result, and
    // clearing the removals lets go of the held files, so no further original is deleted.
    auto stop = [&](const char* message) {
        removals.clear();
        result.error = message;
        return result;
    };
    auto current = [&] { return still_current(store, profile, generation); };

    std::filesystem::path folder;
    {
        // The lock must end with this block: current() takes the same mutex during the copying
        // below.
        auto lock = lock_profile_store(store, profile, generation);
        if (!lock)
            return stop(kStorageMessage);
        auto resolved = resolve_profile_folder(store, profile);
        if (!resolved)
            return stop(kStorageMessage);
        folder = std::move(*resolved);
    }
    auto root = find_storage_root(folder);
    if (!root)
        return stop(kStorageMessage);
    if (!check_entry_kind(chosen, true))
        return stop(kStorageMessage);
    // Links are resolved before the storage test, so a path that reaches the storage through a
    // linked parent folder is judged by its real location.
    auto target = canonical_folder(chosen);
    if (!target)
        return stop(kStorageMessage);
    if (inside_storage_root(*target, *root))
        return stop(kOutsideStorageMessage);

    std::vector<char> from(kBatchBlock);
    std::vector<char> back(kBatchBlock);
    for (const auto& id : ids) {
        if (!current())
            return stop(kStorageMessage);
        auto path = item_path(folder, id, "blc");
        if (!path)
            return stop(kStorageMessage);
        auto file = platform::File::open_read(*path);
        // No mandatory sharing here: the open descriptor keeps the item's data readable whatever
        // happens to its name, and the shared lock tells other lockers it is being read.
        if (!file || !file->try_lock_shared())
            return stop(kStorageMessage);
        auto item = read_receipt(std::move(*file), id);
        if (!item)
            return stop(kStorageMessage);
        auto extension = choose_export_extension(*item, current);
        if (!extension)
            return stop(kStorageMessage);

        // A stop during the text check shows up as the extension "bin", not as an error, so the
        // profile is checked again before a file is created.
        if (!current())
            return stop(kStorageMessage);
        // The chosen folder may have been moved or replaced since the previous item. Its canonical
        // path must still be the one that passed the storage test.
        auto again = check_entry_kind(*target, true) ? canonical_folder(*target) : std::nullopt;
        if (!again || !same_path(*again, *target))
            return stop(kStorageMessage);
        auto name = export_file_name(*extension);
        if (!name)
            return stop(kStorageMessage);
        auto copy = create_copy(*target / *name);
        if (!copy)
            return stop(kCreateInFolderMessage);
        // Kept so that the comparison pass can return to the same first payload byte.
        auto payload_start = item->file.position();
        if (!payload_start)
            return stop(kStorageMessage);

        const std::uint64_t size = item->receipt.size_bytes;
        // The size comes from the receipt, and a shorter file fails the read. For 150000 bytes the
        // blocks are 65536, 65536 and 18928; for 0 bytes the loop does not run and the copy stays
        // empty.
        for (std::uint64_t done = 0; done < size;) {
            if (!current())
                return stop(kStorageMessage);
            const auto block =
                static_cast<std::size_t>(std::min<std::uint64_t>(kBatchBlock, size - done));
            if (!item->file.read_exact(from.data(), block) ||
                !copy->write_all(from.data(), block)) {
                return stop(kIncompleteInFolderMessage);
            }
            done += block;
        }
        // The copy is synced and its size compared first; then both files are rewound for the
        // comparison, the copy to 0 and the item to its payload.
        auto copied = copy->sync() ? copy->size() : std::nullopt;
        if (!copied || *copied != size || !copy->seek(0) || !item->file.seek(*payload_start)) {
            return stop(kIncompleteInFolderMessage);
        }
        // Reads both files again and compares them block by block. An item counts as exported only
        // when this pass finds no difference.
        for (std::uint64_t done = 0; done < size;) {
            if (!current())
                return stop(kStorageMessage);
            const auto block =
                static_cast<std::size_t>(std::min<std::uint64_t>(kBatchBlock, size - done));
            if (!item->file.read_exact(from.data(), block) ||
                !copy->read_exact(back.data(), block) ||
                std::memcmp(from.data(), back.data(), block) != 0) {
                return stop(kIncompleteInFolderMessage);
            }
            done += block;
        }
        if (remove_after)
            removals.push_back({id, std::move(item->file), std::move(*copy)});
        ++result.exported;
    }

    // Held until the function returns, so deactivate_profile has to wait for the deletions, and
    // current() must not be called from here on. The check runs even with nothing to remove, so a
    // switch after the last copy still ends in an error.
    auto lock = lock_profile_store(store, profile, generation);
    if (!lock)
        return stop(kStorageMessage);
    // Names are about to be deleted in this folder, so it must still be the one the copies were
    // made from.
    auto resolved = resolve_profile_folder(store, profile);
    if (!resolved || !same_path(*resolved, folder))
        return stop(kStorageMessage);
    // Originals go one by one. If the third of five is refused, the result says exported 5 and
    // removed 2, and the last three stay.
    for (auto& removal : removals) {
        auto path = item_path(folder, removal.id, "blc");
        if (!path)
            return stop(kStorageMessage);
        // Our own shared lock becomes the exclusive one; another export's lock refuses it.
        if (!delete_held_item(removal.item, *path))
            return stop(kRemoveMessage);
        // Closed only now, because delete_held_item works on the open descriptor and its lock.
        removal.item.close();
        ++result.removed;
        removal.copy.close();
    }
    removals.clear();
    return result;
}

Result<std::string> export_received(fw::App& app, Receives& store, const std::string& profile,
                                    const std::string& id) {
    std::filesystem::path folder;
    {
        // The mutex covers the lookup only; the copy works on the resolved path and does not hold
        // up other users of the store.
        std::lock_guard lock(store.mutex);
        auto resolved = resolve_profile_folder(store, profile);
        if (!resolved)
            return resolved.failure();
        folder = std::move(*resolved);
    }
    auto downloads = platform::downloads_folder();
    if (!downloads)
        return fail(kStorageMessage);
    return app.runtime.run_blocking(
        [&] { return export_item_to_downloads(folder, id, *downloads); });
}

Result<ExportResult> export_received_batch(fw::App& app, Receives& store,
                                           const std::string& profile,
                                           const std::vector<std::string>& ids, bool remove_after) {
    if (!distinct_item_ids(ids))
        return fail(kSelectDistinctMessage);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(store.mutex);
        if (!store.active_profile || *store.active_profile != profile) {
            return fail(kStorageMessage);
        }
        // Noted before the dialog opens, as the answer may take any time. set_active_profile
        // raises this number even for an unchanged name, so switching away and back in the
        // meantime is noticed too.
        generation = store.generation;
    }

    auto [sender, receiver] = fw::OneShot<fw::PickOutcome>::make();
    auto shared_sender = std::make_shared<fw::OneShot<fw::PickOutcome>::Sender>(std::move(sender));
    app.dialogs.pick_folder(
        fw::FolderPickRequest{kExportFolderTitle, std::nullopt},
        [shared_sender](fw::PickOutcome outcome) { shared_sender->send(std::move(outcome)); });
    // Drops this function's share, so the sender's life depends on the callback alone. An outcome
    // that does not arrive is handled as a failure below.
    shared_sender.reset();
    auto outcome = receiver.wait();
    if (!outcome)
        return fail(kStorageMessage);
    // Cancelling is a normal outcome, not a failure: the result has cancelled set, both counts 0
    // and no error.
    if (outcome->cancelled)
        return ExportResult{true, 0, 0, std::nullopt};
    // The dialog may answer locators that are no local path.
    if (outcome->paths.size() != 1)
        return fail(kStorageMessage);
    std::filesystem::path chosen(outcome->paths.front());
    if (!chosen.is_absolute())
        return fail(kStorageMessage);

    // Capturing by reference works because run_blocking hands back the task's result, so these
    // locals are still alive while it runs.
    return app.runtime.run_blocking([&] {
        return export_items_blocking(store, profile, generation, ids, remove_after, chosen);
    });
}

}  // namespace brindlecap::storage
