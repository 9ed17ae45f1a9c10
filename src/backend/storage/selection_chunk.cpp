/*
 * Reads one chunk of a selection's prepared file after checking the range, the generation and the
 * preparation in that order, with both locks held until the read is done.
 */
#include "backend/storage/selection_chunk.hpp"

#include <mutex>

namespace brindlecap::storage {

Result<std::vector<std::uint8_t>> read_selection_chunk(Receives& store, SelectedSources& selected,
                                                       const std::string& selection_id,
                                                       std::uint64_t offset, std::uint64_t length) {
    // Checked before the buffer is made, so a caller's length cannot size it beyond 65536 bytes.
    if (offset >= kChunkOffsetLimit || length < 1 || length > kMaxChunkLength) {
        return fail(kStorageMessage);
    }
    std::lock_guard store_lock(store.mutex);
    std::lock_guard selected_lock(selected.mutex);
    auto generation = selected.generations.find(selection_id);
    // A selection made under an earlier generation is refused even when its id is still known.
    if (!store.active_profile || generation == selected.generations.end() ||
        generation->second != store.generation) {
        return fail(kStorageMessage);
    }
    auto prepared = selected.prepared.find(selection_id);
    if (prepared == selected.prepared.end())
        return fail("Prepare the selection first.");
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length));
    // A positioned read: the descriptor's own position is never shared between calls.
    if (!prepared->second.read_exact_at(buffer.data(), buffer.size(), offset)) {
        return fail("Source read failed.");
    }
    return buffer;
}

}  // namespace brindlecap::storage
