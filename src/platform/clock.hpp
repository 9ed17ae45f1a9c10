#pragma once
// The wall clock, as the times stored with received items use it.

#include <cstdint>
#include <optional>

namespace brindlecap::platform {

// Whole milliseconds since the Unix epoch; nothing when the clock fails or reads before 1970.
std::optional<std::uint64_t> unix_time_ms();

}  // namespace brindlecap::platform
