#pragma once
// Bytes from the system random source.

#include <cstddef>

namespace brindlecap::platform {

// Fills the buffer from getrandom(2); false when the source fails.
bool random_bytes(void* buffer, std::size_t size);

}  // namespace brindlecap::platform
