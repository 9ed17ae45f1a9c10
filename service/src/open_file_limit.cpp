/*
 * Compares the process's soft descriptor limit with what the connection cap needs, raises it when
 * it falls short, and words a warning if it still does.
 */
#include "open_file_limit.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace brindlecap::service {

std::optional<std::string> fit_open_file_limit(std::size_t connections) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::nullopt;
    const rlim_t needed = static_cast<rlim_t>(connections + kSpareDescriptors);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        rlimit raised = limit;
        // With a hard limit of 4096 and 20000 connections, 20064 are needed and 4096 is asked for,
        // so the warning still follows.
        raised.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? needed : std::min<rlim_t>(limit.rlim_max, needed);
        // If the call fails, limit keeps the old value, which is what the test below must judge.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed)
        return std::nullopt;
    return "The open-file limit is " + std::to_string(limit.rlim_cur) +
           ", below max-connections (" + std::to_string(connections) + ") and " +
           std::to_string(kSpareDescriptors) +
           " spare: connections past it wait until others close. Raise it (LimitNOFILE) or lower "
           "max-connections.";
}

}  // namespace brindlecap::service
