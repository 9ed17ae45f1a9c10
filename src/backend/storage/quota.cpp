/*
 * Reads and encodes the quota setting, and works out which stored media would have to go for a
 * given number of bytes to fit. Planning adds up the folder's items and picks the oldest media
 * first, but deletes nothing. Deletion is a separate call per planned item. Both open the item
 * afresh and compare it with its receipt, because the file may have changed since the scan or the
 * plan.
 */
#include "backend/storage/quota.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "backend/storage/item_deletion.hpp"
#include "backend/storage/item_scan.hpp"
#include "backend/storage/receives.hpp"

namespace brindlecap::storage {

namespace fs = std::filesystem;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // kMax - b cannot wrap, whereas testing a + b afterwards would come too late. With b = 5, an
    // `a` of kMax - 1 is above kMax - 5 and gives kMax.
    return a > kMax - b ? kMax : a + b;
}

// Zero passes, so callers for whom it has a special meaning test it themselves. 2147483648 (2 GiB)
// passes and 2000000000 does not.
Status whole_gib_quota(std::uint64_t quota) {
    if (quota % kGiB != 0 || quota >= (std::uint64_t{1} << 53))
        return fail(kWholeGibMessage);
    return {};
}

// A missing file and a stored zero both mean no quota and no automatic deletion. A short file, an
// unknown tail or a value that is not whole GiB is a failure and is not taken as unlimited.
Result<QuotaSettings> read_quota(const fs::path& folder) {
    fs::path path = folder / kQuotaFileName;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return QuotaSettings{};
        return fail(kStorageMessage);
    }
    if (auto kind = check_entry_kind(path, false); !kind)
        return kind.failure();
    auto file = platform::File::open_read(path);
    if (!file)
        return fail(kStorageMessage);
    std::array<unsigned char, 8> value{};
    // One byte larger than the 15-character marker, so that extra data after the marker is read
    // too and fails the comparison.
    std::array<char, 16> rest{};
    if (!file->read_exact(value.data(), value.size()))
        return fail(kStorageMessage);
    auto rest_length = file->read_some_full(rest.data(), rest.size());
    if (!rest_length)
        return fail(kStorageMessage);
    file->close();
    std::string_view tail(rest.data(), *rest_length);
    if (!tail.empty() && tail != kAutoDeleteMarker)
        return fail(kStorageMessage);
    std::uint64_t quota = 0;
    // Byte i supplies the bits from 8 * i up: a lone 0x40 at index 3 gives 0x40 << 24, which is 1
    // GiB.
    for (std::size_t i = 0; i < value.size(); ++i)
        quota |= std::uint64_t{value[i]} << (8 * i);
    if (quota == 0)
        return QuotaSettings{};
    if (auto whole = whole_gib_quota(quota); !whole)
        return whole.failure();
    return QuotaSettings{quota, !tail.empty()};
}

std::string quota_file_content(std::optional<std::uint64_t> quota, bool auto_delete) {
    std::string content(8, '\0');
    std::uint64_t value = quota.value_or(0);
    for (std::size_t i = 0; i < 8; ++i)
        content[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    // Without a quota the marker is left out and the eight zero bytes stand alone, which
    // read_quota turns back into no quota.
    if (quota && auto_delete)
        content += kAutoDeleteMarker;
    return content;
}

void sort_oldest_first(std::vector<Receipt>& receipts) {
    std::stable_sort(receipts.begin(), receipts.end(), [](const Receipt& a, const Receipt& b) {
        // The tie-break by id makes the order of deletion independent of the directory order.
        if (a.created_at != b.created_at)
            return a.created_at < b.created_at;
        return a.id < b.id;
    });
}

void sort_by_created(std::vector<Receipt>& receipts) {
    std::stable_sort(receipts.begin(), receipts.end(), [](const Receipt& a, const Receipt& b) {
        return a.created_at < b.created_at;
    });
}

Result<std::vector<Receipt>> plan_quota(const fs::path& folder, std::optional<std::uint64_t> quota,
                                        bool allow_deletions, std::uint64_t needed) {
    std::vector<Receipt> plan;
    if (!quota)
        return plan;
    // Not even an empty folder would make room, so this fails before scanning.
    if (needed > *quota)
        return fail(kStorageLimitMessage);
    std::uint64_t total = needed;
    std::vector<Receipt> candidates;
    auto scanned = scan_items(folder, [&](OpenedItem& item) {
        total = saturating_add(total, item.receipt.size_bytes);
        // Items of kind "file" count towards the total but are never offered for deletion.
        if (allow_deletions && item.receipt.kind != "file") {
            candidates.push_back(std::move(item.receipt));
        }
    });
    if (!scanned)
        return scanned.failure();
    if (total <= *quota)
        return plan;
    sort_oldest_first(candidates);
    for (auto& candidate : candidates) {
        // A candidate that no longer verifies is passed over and its bytes stay in the total. With
        // a quota of 10, a total of 13 and sizes 2 and 5, the total drops to 11, then 6, and both
        // are planned.
        if (!verify_cleanup_candidate(folder, candidate))
            continue;
        total -= std::min(total, candidate.size_bytes);
        plan.push_back(std::move(candidate));
        if (total <= *quota)
            return plan;
    }
    // Reached when the media are not enough or deletions are not allowed; the partial plan is
    // dropped.
    return fail(kStorageLimitMessage);
}

namespace {

// The planned item, still the one that was planned and still recognised media; left open.
Result<OpenedItem> open_cleanup_candidate(const fs::path& folder, const Receipt& planned) {
    auto item = open_item_in(folder, planned.id);
    if (!item) {
        return item.failure();
    }
    const Receipt& now = item->receipt;
    bool same = now.created_at == planned.created_at && now.kind == planned.kind &&
                now.peer == planned.peer && now.size_bytes == planned.size_bytes &&
                now.bundle_id == planned.bundle_id && now.group_id == planned.group_id;
    if (!same)
        return fail(kStorageMessage);
    // The stated kind is not enough: the content must still be recognised, or the item is not up
    // for deletion.
    auto media = check_payload_media(now.kind, item->file, now.size_bytes);
    if (!media)
        return media.failure();
    if (!*media)
        return fail(kStorageMessage);
    return item;
}

}  // namespace

// The file is closed again on return, so the result holds only for that moment;
// delete_cleanup_candidate therefore repeats the checks.
Status verify_cleanup_candidate(const fs::path& folder, const Receipt& planned) {
    auto item = open_cleanup_candidate(folder, planned);
    if (!item)
        return item.failure();
    return {};
}

Status delete_cleanup_candidate(const fs::path& folder, const Receipt& planned) {
    auto item = open_cleanup_candidate(folder, planned);
    if (!item)
        return item.failure();
    auto path = item_path(folder, planned.id, "blc");
    if (!path)
        return path.failure();
    // The file that passed the checks is still open, so the name is compared with that very file
    // before it is removed.
    return delete_held_item(item->file, *path);
}

}  // namespace brindlecap::storage
