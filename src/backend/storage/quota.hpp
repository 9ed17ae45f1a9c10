#pragma once
// The per-profile quota file "quota.bin" (8-byte little-endian quota, optionally followed by the
// marker "oldest-media-v1") and the plan that decides which oldest media make room.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/storage/stored_item.hpp"
#include "base/result.hpp"

namespace brindlecap::storage {

inline constexpr std::string_view kQuotaFileName = "quota.bin";
inline constexpr std::string_view kAutoDeleteMarker = "oldest-media-v1";
inline constexpr std::uint64_t kGiB = 1'073'741'824;
inline constexpr const char* kWholeGibMessage = "Choose a whole number of GiB.";
inline constexpr const char* kStorageLimitMessage = "Storage limit exceeded.";

struct QuotaSettings {
    std::optional<std::uint64_t> quota_bytes;
    bool auto_delete = false;
};

Result<QuotaSettings> read_quota(const std::filesystem::path& folder);
// A nonzero quota must be a multiple of 1 GiB below 2^53.
Status whole_gib_quota(std::uint64_t quota);
// The bytes of a quota file for these settings (8 or 23 bytes).
std::string quota_file_content(std::optional<std::uint64_t> quota, bool auto_delete);

// The stored items to delete, in order, so that `needed` more bytes fit under the quota; empty
// when they fit already. Only verified media are ever planned.
Result<std::vector<Receipt>> plan_quota(const std::filesystem::path& folder,
                                        std::optional<std::uint64_t> quota, bool allow_deletions,
                                        std::uint64_t needed);
Status verify_cleanup_candidate(const std::filesystem::path& folder, const Receipt& planned);
Status delete_cleanup_candidate(const std::filesystem::path& folder, const Receipt& planned);

// Ascending createdAt, ties by id byte by byte.
void sort_oldest_first(std::vector<Receipt>& receipts);
// Ascending createdAt; ties keep their order.
void sort_by_created(std::vector<Receipt>& receipts);

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

}  // namespace brindlecap::storage
