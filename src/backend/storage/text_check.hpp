#pragma once
// The content check of a text file sent unchanged: UTF-8 throughout, no NUL byte.

#include <atomic>
#include <functional>

#include "base/result.hpp"
#include "platform/file.hpp"

namespace brindlecap::storage {

// Reads the file from its current position to the end in 64 KiB steps, in constant memory.
// Fails with "Choose a UTF-8 text file.", "Preparation cancelled." (the flag is checked before
// every read) or the storage message for a read failure.
Status check_utf8_text(platform::File& file, const std::atomic<bool>& cancel);
// The same, stopped with "Preparation cancelled." when `keep_going` answers false before a read.
Status check_utf8_text(platform::File& file, const std::function<bool()>& keep_going);

}  // namespace brindlecap::storage
