#include "framework/child_process.hpp"

namespace brindlecap::fw {

// Replaced by the POSIX implementation.
Result<std::unique_ptr<Child>> Sidecars::spawn(std::string_view, const std::vector<std::string>&,
                                               SpawnOptions) {
    return fail("child processes are unavailable");
}

}  // namespace brindlecap::fw
