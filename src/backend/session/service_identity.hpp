#pragma once
// Asks the service whom a session token belongs to.

#include <optional>
#include <string>
#include <string_view>

namespace brindlecap::session {

// GET https://<host>/v1/me with the token as a bearer; the user name when the service answered
// exactly 200 with a valid identity of at most 4096 bytes within 12 seconds. `ca_pem` replaces
// the build's trust when given.
std::optional<std::string> fetch_identity(std::string_view service_host,
                                          const std::optional<std::string>& ca_pem,
                                          std::string_view token);

}  // namespace brindlecap::session
