#pragma once
// The process's open-file limit against the connections it is to hold: each connection is one
// descriptor, and the database, the listening socket and files being sent need some more.

#include <cstddef>
#include <optional>
#include <string>

namespace brindlecap::service {

inline constexpr std::size_t kSpareDescriptors = 64;

// Raises the soft limit towards `connections` plus the spare ones, as far as the hard limit
// allows. Answers a warning sentence when the limit stays below that.
std::optional<std::string> fit_open_file_limit(std::size_t connections);

}  // namespace brindlecap::service
