#pragma once
// One pass over a profile folder's stored items ("<id>.blc" that open and validate); every other
// entry is skipped without a trace. Shared by the listings and the quota plan.

#include <filesystem>
#include <functional>

#include "backend/storage/stored_item.hpp"
#include "base/result.hpp"

namespace brindlecap::storage {

// Calls `use` for each valid item in listing order; the item's file is closed after the call.
// Fails only when the folder cannot be listed or an entry of it cannot be read.
Status scan_items(const std::filesystem::path& folder, const std::function<void(OpenedItem&)>& use);

}  // namespace brindlecap::storage
