#pragma once
// Stored-item ids: 16 random bytes read as a little-endian 128-bit number, in 32 lowercase hex
// digits. Temporary quota files are named the same way.

#include <optional>
#include <string>

namespace brindlecap::storage {

// Nothing when the system random source fails.
std::optional<std::string> new_item_id();

}  // namespace brindlecap::storage
