#pragma once
// The session token kept in the user's credential store between runs.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/credential_store.hpp"

namespace brindlecap::session {

inline constexpr const char* kInvalidSessionMessage = "Invalid session.";
inline constexpr const char* kUnverifiedSessionMessage = "Could not verify the Brindlecap session.";

// Exactly 64 characters, each 0-9, A-F or a-f.
bool is_session_token(std::string_view token);

// "Brindlecap/<service host>/v1/session"
std::string credential_target(std::string_view service_host);

Status save_session(platform::CredentialStore& credentials, std::string_view service_host,
                    std::string_view token);
// The saved token, or nothing when none (or none of the right form) is saved.
Result<std::optional<std::string>> load_session(platform::CredentialStore& credentials,
                                                std::string_view service_host);

}  // namespace brindlecap::session
