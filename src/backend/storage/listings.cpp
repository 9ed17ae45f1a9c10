/*
 * Produces the storage views as JSON and applies the two changes, a new quota and the removal of
 * an item. A view takes the mutex only to resolve the folder, scans without it through the runner,
 * then takes it again to confirm that the profile is still active before answering. The two
 * changes hold the mutex from start to end, disk work included, so they do not overlap each other.
 */
#include "backend/storage/listings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "backend/storage/item_deletion.hpp"
#include "backend/storage/item_id.hpp"
#include "backend/storage/item_scan.hpp"

namespace brindlecap::storage {

namespace fs = std::filesystem;

namespace {

// The lock ends with the return, so a caller goes on with the resolved path while other work can
// use the state.
Result<fs::path> resolve_locked(Receives& state, std::string_view profile) {
    std::lock_guard lock(state.mutex);
    return resolve_profile_folder(state, profile);
}

// The scan ran unlocked: its answer only counts while the same profile is still active.
bool still_active(Receives& state, std::string_view profile) {
    std::lock_guard lock(state.mutex);
    return state.active_profile && *state.active_profile == profile;
}

// Runs `work` through the runner; a runner that never ran it is a storage failure.
template <class T, class Work>
Result<T> run_unlocked(const BlockingRunner& run, Work&& work) {
    // The outer optional separates work that never ran from work that ran and failed. The lambda
    // writes into this local by reference, so the runner must not return before the work is done.
    std::optional<Result<T>> answer;
    run([&] { answer.emplace(work()); });
    if (!answer)
        return fail(kStorageMessage);
    return std::move(*answer);
}

// A receipt with a group matches only through its group, never through its peer: group id "42"
// needs the key "group:42". Without a group the whole key must equal the peer.
bool chat_matches(const Receipt& receipt, std::string_view chat_key) {
    constexpr std::string_view kGroupPrefix = "group:";
    if (!receipt.group_id)
        return chat_key == receipt.peer;
    return chat_key.size() >= kGroupPrefix.size() &&
           chat_key.substr(0, kGroupPrefix.size()) == kGroupPrefix &&
           chat_key.substr(kGroupPrefix.size()) == *receipt.group_id;
}

}  // namespace

// The quota is read first, so an unreadable quota file fails the summary before the folder is
// scanned.
Result<StorageSummary> summarize_storage(const fs::path& folder) {
    auto quota = read_quota(folder);
    if (!quota)
        return quota.failure();
    StorageSummary summary;
    summary.quota = *quota;
    auto scanned = scan_items(folder, [&](OpenedItem& item) {
        // The size is taken before the receipt is moved out. A sum that would overflow stays at
        // the maximum instead of wrapping to a small figure.
        summary.used_bytes = saturating_add(summary.used_bytes, item.receipt.size_bytes);
        summary.items.push_back(std::move(item.receipt));
    });
    if (!scanned)
        return scanned.failure();
    return summary;
}

Result<std::vector<Receipt>> list_received(const fs::path& folder, std::string_view chat_key) {
    std::vector<Receipt> kept;
    auto scanned = scan_items(folder, [&](OpenedItem& item) {
        if (chat_matches(item.receipt, chat_key))
            kept.push_back(std::move(item.receipt));
    });
    if (!scanned)
        return scanned.failure();
    // Directory order is arbitrary, so the kept receipts are sorted after the scan.
    sort_by_created(kept);
    return kept;
}

std::string summary_json(const StorageSummary& summary) {
    std::string out = "{\"quotaBytes\":";
    // No quota is written as null, which keeps it distinct from a number.
    out += summary.quota.quota_bytes ? std::to_string(*summary.quota.quota_bytes) : "null";
    out += ",\"autoDelete\":";
    out += summary.quota.auto_delete ? "true" : "false";
    out += ",\"usedBytes\":";
    out += std::to_string(summary.used_bytes);
    out += ",\"items\":[";
    bool first = true;
    // The comma goes before each item but the first, so an empty list gives "items":[]. Text
    // fields go through the string writer and numbers are appended as digits.
    for (const auto& item : summary.items) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"caption\":";
        append_json_string(item.caption, out);
        out += ",\"id\":";
        append_json_string(item.id, out);
        out += ",\"peer\":";
        append_json_string(item.peer, out);
        out += ",\"kind\":";
        append_json_string(item.kind, out);
        out += ",\"sizeBytes\":";
        out += std::to_string(item.size_bytes);
        out += ",\"createdAt\":";
        out += std::to_string(item.created_at);
        out += '}';
    }
    out += "]}";
    return out;
}

std::string receipts_json(const std::vector<Receipt>& receipts) {
    std::string out = "[";
    bool first = true;
    for (const auto& receipt : receipts) {
        if (!first)
            out += ',';
        first = false;
        write_receipt_json(receipt, out);
    }
    out += ']';
    return out;
}

Result<std::string> storage_summary(Receives& state, const BlockingRunner& run,
                                    std::string_view profile) {
    auto folder = resolve_locked(state, profile);
    if (!folder)
        return fail(kStorageMessage);
    auto summary =
        run_unlocked<StorageSummary>(run, [&folder] { return summarize_storage(*folder); });
    if (!summary)
        return summary.failure();
    if (!still_active(state, profile))
        return fail(kStorageMessage);
    return summary_json(*summary);
}

Result<std::string> received_files(Receives& state, const BlockingRunner& run,
                                   std::string_view profile, std::string_view chat_key) {
    auto folder = resolve_locked(state, profile);
    if (!folder)
        return fail(kStorageMessage);
    // The lambda copies the view, not the characters behind it. That holds because the runner
    // returns only when the work is done, while the caller's text still exists.
    auto items = run_unlocked<std::vector<Receipt>>(
        run, [&folder, chat_key] { return list_received(*folder, chat_key); });
    if (!items)
        return items.failure();
    if (!still_active(state, profile))
        return fail(kStorageMessage);
    return receipts_json(*items);
}

// Checks the value, then checks that current use fits it, and only then replaces the quota file by
// way of a temporary one. A failure up to the rename leaves the old setting in force.
Status set_storage_quota(Receives& state, std::string_view profile,
                         std::optional<std::uint64_t> quota_bytes, bool auto_delete) {
    std::lock_guard lock(state.mutex);
    auto folder = resolve_profile_folder(state, profile);
    if (!folder)
        return fail(kStorageMessage);
    // Zero needs its own test because whole_gib_quota accepts it, and in the file zero stands for
    // no quota. A value of 1.5 GiB (1610612736) is refused as not whole.
    if (quota_bytes && (*quota_bytes == 0 || !whole_gib_quota(*quota_bytes))) {
        return fail(kWholeGibMessage);
    }
    // The sizes of this profile's entries in `receives` count on top of the stored items, so a
    // quota they would overrun is not accepted.
    std::uint64_t needed = 0;
    for (const auto& [key, entry] : state.receives) {
        if (key.first == profile)
            needed = saturating_add(needed, entry.size_bytes);
    }
    // Only success or failure matters here; the planned items are not deleted. With auto_delete
    // off, a quota below the current use fails.
    auto plan = plan_quota(*folder, quota_bytes, auto_delete, needed);
    if (!plan)
        return plan.failure();
    std::string content = quota_file_content(quota_bytes, auto_delete);

    fs::path target = *folder / kQuotaFileName;
    struct stat st {};
    // A missing file is normal before the first quota is set. Anything already under that name
    // must pass the kind check before the rename replaces it.
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return fail(kStorageMessage);
    } else if (!check_entry_kind(target, false)) {
        return fail(kStorageMessage);
    }

    auto temp_id = new_item_id();
    if (!temp_id)
        return fail(kStorageMessage);
    // The temporary file sits in the same folder because rename cannot cross file systems; within
    // one it swaps the name atomically, so a reader sees the old content or the new.
    auto file = platform::File::create_new(*folder / (*temp_id + ".quota"));
    if (!file)
        return fail(kStorageMessage);
    // The content is synced before the rename, so the final name does not come to point at data
    // that has not reached the disk.
    bool written = file->write_all(content.data(), content.size()) && file->sync();
    file->close();
    bool renamed =
        written && ::rename((*folder / (*temp_id + ".quota")).c_str(), target.c_str()) == 0;
    // Covers a failed write, sync or rename alike, and removes the temporary file in each case.
    if (!renamed) {
        if (auto temp = item_path(*folder, *temp_id, "quota"))
            ::unlink(temp->c_str());
        return fail(kStorageMessage);
    }
    (void)platform::sync_folder(*folder);
    return {};
}

// Opens the item before deleting it, so that delete_held_item can compare the open file with the
// name. If an export holds the item's lock this fails at once, rather than waiting with the mutex
// held.
Status remove_received(Receives& state, std::string_view profile, std::string_view id) {
    std::lock_guard lock(state.mutex);
    auto folder = resolve_profile_folder(state, profile);
    if (!folder)
        return fail(kStorageMessage);
    auto path = item_path(*folder, id, "blc");
    if (!path)
        return fail(kStorageMessage);
    auto item = open_item(*path, id);
    if (!item)
        return fail(kStorageMessage);
    path = item_path(*folder, id, "blc");
    if (!path || !delete_held_item(item->file, *path))
        return fail(kStorageMessage);
    return {};
}

}  // namespace brindlecap::storage
