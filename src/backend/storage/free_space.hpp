#pragma once
// Whether the volume of a folder has room for a transfer, with a fixed reserve kept free.

#include <cstdint>
#include <filesystem>

#include "base/result.hpp"

namespace brindlecap::storage {

inline constexpr const char* kInsufficientSpaceMessage =
    "Insufficient free space for this transfer.";
inline constexpr std::uint64_t kFreeSpaceReserve = 536'870'912;  // 512 MiB

// Succeeds when the caller may use at least `needed` + 512 MiB on the folder's volume.
Status check_free_space(const std::filesystem::path& folder, std::uint64_t needed);

}  // namespace brindlecap::storage
