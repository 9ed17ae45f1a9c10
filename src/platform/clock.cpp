/*
 * Reads the realtime clock, which can jump backwards when the system time is set.
 */
#include "platform/clock.hpp"

#include <time.h>

namespace brindlecap::platform {

std::optional<std::uint64_t> unix_time_ms() {
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0)
        return std::nullopt;
    // Rounds down: 5 s and 1,999,999 ns give 5001.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000U +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000U;
}

}  // namespace brindlecap::platform
