/*
 * Takes a file in chunks and stores it as one container. receive_begin checks quota, receive count
 * and free space, then creates the partial item and enters it in state.receives. receive_chunk
 * looks it up there and appends to it while a running SHA-256 follows the same bytes.
 * receive_finish takes the entry out of the map, verifies it, renames the file and then deletes
 * older items to meet the quota. A chunk or finish that fails on an entry ends that receive and
 * deletes its partial item.
 */
#include "backend/storage/receiving.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <vector>

#include "backend/storage/free_space.hpp"
#include "backend/storage/item_id.hpp"
#include "backend/storage/quota.hpp"
#include "backend/storage/stored_item.hpp"
#include "platform/clock.hpp"

namespace brindlecap::storage {

namespace fs = std::filesystem;

namespace {

using Key = std::pair<std::string, std::string>;

constexpr std::uint64_t kWritebackStretch = 8U << 20;

#ifdef BRINDLECAP_TEST_HOOKS
// Whole-system runs arm the fault for a whole instance.
std::uint64_t flip_from_environment() {
    const char* nth = std::getenv("BRINDLECAP_TEST_FLIP_WRITE");
    return nth ? std::strtoull(nth, nullptr, 10) : 0;
}

std::atomic<std::uint64_t> flip_countdown{flip_from_environment()};
std::function<void(const fs::path&)> partial_item_created;

// The bytes to store: the given ones, or a copy with one byte flipped when the fault is due.
std::span<const std::uint8_t> injected_fault(std::span<const std::uint8_t> bytes,
                                             std::vector<std::uint8_t>& copy) {
    std::uint64_t left = flip_countdown.load();
    while (left != 0 && !flip_countdown.compare_exchange_weak(left, left - 1)) {
    }
    // left holds the count before this call's decrement: after a start at 2, the first write sees
    // 2 and passes unchanged, the second sees 1 and is flipped.
    if (left != 1 || bytes.empty())
        return bytes;
    copy.assign(bytes.begin(), bytes.end());
    copy[copy.size() / 2] ^= 0x01;
    return copy;
}
#endif

Key key_of(std::string_view profile, std::string_view id) {
    return {std::string(profile), std::string(id)};
}

bool profile_is_active(const Receives& state, std::string_view profile) {
    return state.active_profile && *state.active_profile == profile;
}

// Lays the file out as the magic, the header length, the JSON header and then the payload, which
// write_chunk adds later. A refused receipt or header leaves nothing on disk.
Result<ActiveReceive> create_partial_item(const fs::path& folder, const std::string& profile,
                                          const Receipt& receipt) {
    if (!validate_receipt(receipt))
        return fail(kInvalidAttachmentMessage);
    std::string header;
    write_receipt_json(receipt, header);
    if (header.size() > kMaxHeaderBytes)
        return fail(kStorageMessage);

    const fs::path path = folder / (receipt.id + ".part");
    auto file = platform::File::create_new(path);
    if (!file)
        return fail(kStorageMessage);
#ifdef BRINDLECAP_TEST_HOOKS
    if (partial_item_created)
        partial_item_created(path);
#endif
    // Held while the receive lasts, so that the activation of another process leaves the file
    // alone (delete_abandoned_partial_items).
    if (!hold_new_partial_item(*file)) {
        file->close();
        delete_partial_item(folder, receipt.id);
        return fail(kStorageMessage);
    }
    ActiveReceive entry;
    entry.profile = profile;
    entry.id = receipt.id;
    entry.folder = folder;
    entry.file = std::move(*file);
    entry.size_bytes = receipt.size_bytes;
    // Must equal the size of the prefix written below: the chunks are placed from here, and a
    // wrong value would leave a gap or overwrite the header.
    entry.payload_offset = kContainerPrefixBytes + header.size();
    entry.kind = receipt.kind;
    crypto_hash_sha256_init(&entry.written_hash);

    std::string prefix(kContainerMagic);
    auto length = static_cast<std::uint32_t>(header.size());
    // Lowest byte first: a header of 300 bytes (0x12C) is stored as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        prefix += static_cast<char>((length >> (8 * i)) & 0xFF);
    prefix += header;
    if (!entry.file.write_all(prefix.data(), prefix.size())) {
        drop_active_receive(entry);
        return fail(kStorageMessage);
    }
    return entry;
}

// Chunks must come in order without gaps or repeats, since the hash cannot go back. received stays
// at or below size_bytes, so the subtraction cannot wrap: with 100000 bytes expected and 65536
// received, at most 34464 more are accepted.
Status write_chunk(ActiveReceive& entry, std::uint64_t offset,
                   std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kMaxChunkBytes || offset != entry.received ||
        bytes.size() > entry.size_bytes - entry.received) {
        return fail(kInvalidChunkMessage);
    }
#ifdef BRINDLECAP_TEST_HOOKS
    std::vector<std::uint8_t> faulty;
    bytes = injected_fault(bytes, faulty);
#endif
    if (!entry.file.write_all_at(bytes.data(), bytes.size(), entry.payload_offset + offset)) {
        return fail(kStorageMessage);
    }
    crypto_hash_sha256_update(&entry.written_hash, bytes.data(), bytes.size());
    entry.received = offset + bytes.size();
    // Hand finished stretches to the disk as they complete, so the final flush stays short and
    // a large receive does not pile up dirty memory.
    std::uint64_t end = entry.payload_offset + entry.received;
    // With writeback_from at 8388608, nothing more is passed on until end reaches 16777216. A
    // failure here is ignored because finish_receive syncs the file anyway.
    if (end - entry.writeback_from >= kWritebackStretch) {
        (void)entry.file.start_writeback(entry.writeback_from, end - entry.writeback_from);
        entry.writeback_from = end;
    }
    return {};
}

// Moves "<id>.part" to "<id>.blc" without ever replacing an existing item.
bool rename_into_place(const fs::path& from, const fs::path& to) {
    // An existing target gives EEXIST and so false. Only EINVAL (flag not supported by the file
    // system) and ENOSYS (no such call in the kernel) lead on to the plain rename, which would
    // replace a target.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // File systems without RENAME_NOREPLACE: the caller probed "<id>.blc" under the lock.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// Can be asked once per entry, since finalising uses up the running hash. The 32 bytes become 64
// lowercase digits and a NUL, which the comparison leaves out.
bool written_digest_is(ActiveReceive& entry, std::string_view digest) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256_final(&entry.written_hash, hash.data());
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
    return digest == std::string_view(hex.data(), hex.size() - 1);
}

// Every step that can fail comes before or at the rename, so on failure the data still bears its
// partial name and receive_finish can delete it.
Status finish_receive(ActiveReceive& entry, std::optional<std::string_view> digest) {
    auto quota = read_quota(entry.folder);
    if (!quota)
        return quota.failure();
    if (entry.received != entry.size_bytes)
        return fail(kIncompleteMessage);
    if (digest && !written_digest_is(entry, *digest))
        return fail(kIntegrityMessage);
    // Kept open (and so locked) until the partial item has its final name.
    platform::File file = std::move(entry.file);
    // The payload must be on disk before it gets the final name, or a power cut could leave a
    // complete-looking item without its content.
    if (!file.sync())
        return fail(kStorageMessage);

    auto part = item_path(entry.folder, entry.id, "part");
    if (!part)
        return part.failure();
    fs::path complete = entry.folder / (entry.id + ".blc");
    struct stat st {};
    // lstat sees a symbolic link itself, so even a dangling one counts as taken; an error other
    // than ENOENT also stops the rename.
    if (::lstat(complete.c_str(), &st) == 0 || errno != ENOENT)
        return fail(kStorageMessage);

    // This names the items to delete for the new one; none is deleted until the new item is in
    // place.
    auto plan = plan_quota(entry.folder, quota->quota_bytes, quota->auto_delete, entry.size_bytes);
    if (!plan)
        return plan.failure();
    // Older items are given up only for a payload that passes check_payload_media for its stated
    // kind, so the item is read back from disk. With an empty plan the content is not looked at.
    if (!plan->empty()) {
        auto item = open_item(*part, entry.id);
        if (!item)
            return item.failure();
        if (item->receipt.size_bytes != entry.size_bytes)
            return fail(kUnrecognizedCleanupMessage);
        auto media = check_payload_media(item->receipt.kind, item->file, entry.size_bytes);
        if (!media)
            return media.failure();
        if (!*media)
            return fail(kUnrecognizedCleanupMessage);
    }

    if (!rename_into_place(*part, complete))
        return fail(kStorageMessage);
    file.close();
    // The new name must survive a power cut before older items are deleted for it; if that
    // cannot be assured, the item stays and the deletions are skipped, as after a failed one.
    if (!platform::sync_folder(entry.folder)) {
        return {};
    }
    // The new item is already stored, so a deletion that fails just ends the loop and the receive
    // still succeeds.
    for (const auto& planned : *plan) {
        if (!delete_cleanup_candidate(entry.folder, planned))
            break;
    }
    return {};
}

}  // namespace

std::uint64_t pending_bytes(const Receives& state) {
    std::uint64_t total = 0;
    for (const auto& [key, entry] : state.receives) {
        total = saturating_add(total, entry.size_bytes - entry.received);
    }
    return total;
}

Result<std::string> receive_begin(Receives& state, const ReceiveRequest& request) {
    auto id = new_item_id();
    auto now = platform::unix_time_ms();
    if (!id || !now)
        return fail(kStorageMessage);
    Receipt receipt;
    receipt.id = *id;
    receipt.size_bytes = request.size_bytes;
    receipt.created_at = *now;
    receipt.peer = request.peer;
    receipt.group_id = request.group_id;
    receipt.kind = request.kind.value_or("file");
    receipt.caption = request.caption.value_or("");
    receipt.bundle_id = request.bundle_id.value_or(*id);

    std::lock_guard lock(state.mutex);
    auto folder = resolve_profile_folder(state, request.profile);
    if (!folder)
        return folder.failure();
    auto quota = read_quota(*folder);
    if (!quota)
        return quota.failure();
    bool allow_deletions = quota->auto_delete && receipt.kind != "file";
    // Receives in progress count with their full size, as if finished: a request of 300 beside two
    // receives of 200 and 100 asks for 600.
    std::uint64_t needed = request.size_bytes;
    for (const auto& [key, entry] : state.receives) {
        if (key.first == request.profile)
            needed = saturating_add(needed, entry.size_bytes);
    }
    auto plan = plan_quota(*folder, quota->quota_bytes, allow_deletions, needed);
    if (!plan)
        return plan.failure();
    if (state.receives.size() >= kMaxActiveReceives)
        return fail(kTooManyActiveMessage);
    // Here only the bytes still to come count, because those received already take up disk space.
    auto space =
        check_free_space(*folder, saturating_add(pending_bytes(state), request.size_bytes));
    if (!space)
        return space.failure();
    auto entry = create_partial_item(*folder, request.profile, receipt);
    if (!entry)
        return entry.failure();
    state.receives.emplace(key_of(request.profile, receipt.id), std::move(*entry));
    return receipt.id;
}

// A chunk that is refused, even for a wrong offset, ends the receive; an unknown id or inactive
// profile touches nothing.
Status receive_chunk(Receives& state, std::string_view profile, std::string_view id,
                     std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(state.mutex);
    if (!profile_is_active(state, profile))
        return fail(kStorageMessage);
    auto found = state.receives.find(key_of(profile, id));
    if (found == state.receives.end())
        return fail(kStorageMessage);
    auto written = write_chunk(found->second, offset, bytes);
    if (!written) {
        drop_active_receive(found->second);
        state.receives.erase(found);
    }
    return written;
}

#ifdef BRINDLECAP_TEST_HOOKS
void flip_byte_in_write(std::uint64_t nth) {
    flip_countdown.store(nth);
}

// The hook runs with the Receives lock held, so it must not call functions that take that lock.
void on_partial_item_created(std::function<void(const std::filesystem::path&)> hook) {
    partial_item_created = std::move(hook);
}
#endif

// The entry leaves the map before the checks, so either outcome ends the receive and a second call
// finds nothing. Other calls wait while the file is synced and renamed.
Status receive_finish(Receives& state, std::string_view profile, std::string_view id,
                      std::optional<std::string_view> digest) {
    std::lock_guard lock(state.mutex);
    if (!profile_is_active(state, profile))
        return fail(kStorageMessage);
    auto found = state.receives.find(key_of(profile, id));
    if (found == state.receives.end())
        return fail(kStorageMessage);
    ActiveReceive entry = std::move(found->second);
    state.receives.erase(found);
    auto finished = finish_receive(entry, digest);
    if (!finished)
        drop_active_receive(entry);
    return finished;
}

// Aborting an unknown id succeeds, so it may be repeated or sent after the receive has ended.
Status receive_abort(Receives& state, std::string_view profile, std::string_view id) {
    std::lock_guard lock(state.mutex);
    if (!profile_is_active(state, profile))
        return fail(kStorageMessage);
    auto found = state.receives.find(key_of(profile, id));
    if (found != state.receives.end()) {
        drop_active_receive(found->second);
        state.receives.erase(found);
    }
    return {};
}

}  // namespace brindlecap::storage
