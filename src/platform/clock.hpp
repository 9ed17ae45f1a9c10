#pragma once
// The wall clock, as the times stored with received items use it.

#include <cstdint>

namespace brindlecap::platform {

// Milliseconds since the Unix epoch (0 for a clock set before it).
std::uint64_t unix_time_ms();

}  // namespace brindlecap::platform
