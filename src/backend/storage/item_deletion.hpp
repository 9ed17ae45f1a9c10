#pragma once
// Deleting a stored item without pulling it from under a reader that relies on it: an export
// keeps a shared lock on every item it copies until it is done with it.

#include <filesystem>

#include "base/result.hpp"
#include "platform/file.hpp"

namespace brindlecap::storage {

// Deletes the item that `path` names and `item` has open, only when no one else holds a lock on
// it and the name still names that very file. `item` stays open (and locked) for the caller to
// close. Fails with the storage message.
Status delete_held_item(platform::File& item, const std::filesystem::path& path);

}  // namespace brindlecap::storage
