#pragma once
// One limited HTTPS download: a fresh client per request, no redirects, status exactly 200, a
// byte limit (checked on the announced length before the body and while reading) and a time
// limit for the whole request.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlecap::updater {

// The body, or nothing on any failure (which carries no detail).
// `ca_pem` replaces the build's trust (tests with a server of their own).
std::optional<std::string> fetch_limited(std::string_view url, std::uint64_t byte_limit,
                                         std::chrono::seconds time_limit,
                                         const std::optional<std::string>& ca_pem = std::nullopt);

}  // namespace brindlecap::updater
