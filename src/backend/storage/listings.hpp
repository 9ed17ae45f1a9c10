#pragma once
// The storage views and controls of the active profile: the summary, the received-file list of a
// chat, the quota setting and the removal of one item.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/storage/quota.hpp"
#include "backend/storage/receives.hpp"
#include "backend/storage/stored_item.hpp"
#include "base/result.hpp"

namespace brindlecap::storage {

// Runs file work off the worker thread (the runtime's blocking pool) and returns when it is done.
using BlockingRunner = std::function<void(const std::function<void()>&)>;

struct StorageSummary {
    QuotaSettings quota;
    std::uint64_t used_bytes = 0;
    std::vector<Receipt> items;  // folder-listing order
};

// The blocking parts, on a resolved profile folder.
Result<StorageSummary> summarize_storage(const std::filesystem::path& folder);
Result<std::vector<Receipt>> list_received(const std::filesystem::path& folder,
                                           std::string_view chat_key);

// The JSON texts the page receives, keys in their fixed order.
std::string summary_json(const StorageSummary& summary);
std::string receipts_json(const std::vector<Receipt>& receipts);

// The commands' work: each answers the JSON text of its result.
Result<std::string> storage_summary(Receives& state, const BlockingRunner& run,
                                    std::string_view profile);
Result<std::string> received_files(Receives& state, const BlockingRunner& run,
                                   std::string_view profile, std::string_view chat_key);
Status set_storage_quota(Receives& state, std::string_view profile,
                         std::optional<std::uint64_t> quota_bytes, bool auto_delete);
Status remove_received(Receives& state, std::string_view profile, std::string_view id);

}  // namespace brindlecap::storage
