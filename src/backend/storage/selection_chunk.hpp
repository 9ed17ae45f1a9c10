#pragma once
// Chunks of a selection's prepared file for the sending side of a transfer.

#include <cstdint>
#include <string>
#include <vector>

#include "backend/selection/selected_sources.hpp"
#include "backend/storage/receives.hpp"
#include "base/result.hpp"

namespace brindlecap::storage {

inline constexpr std::uint64_t kChunkOffsetLimit = 8'589'934'592;  // offsets stay below 2^33
inline constexpr std::uint64_t kMaxChunkLength = 65'536;

// Exactly `length` bytes from `offset`, read under the Receives lock and then the
// SelectedSources lock.
Result<std::vector<std::uint8_t>> read_selection_chunk(Receives& store, SelectedSources& selected,
                                                       const std::string& selection_id,
                                                       std::uint64_t offset, std::uint64_t length);

}  // namespace brindlecap::storage
