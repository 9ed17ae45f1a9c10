/*
 * Checks the form of session tokens and moves them to and from the credential store under a name
 * derived from the service host. The same form check guards both directions, so a malformed token
 * is neither written nor handed out.
 */
#include "backend/session/saved_session.hpp"

#include <cstdint>

namespace brindlecap::session {

namespace {

constexpr std::size_t kTokenLength = 64;

bool is_hex_digit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool is_session_token(std::string_view token) {
    if (token.size() != kTokenLength)
        return false;
    for (char c : token) {
        if (!is_hex_digit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// The host, with its port if given, is part of the name, so tokens for different hosts do not
// overwrite each other: localhost:8443 gives "Brindlecap/localhost:8443/v1/session". Saving,
// loading and erasing must all use this function to meet the same entry.
std::string credential_target(std::string_view service_host) {
    return "Brindlecap/" + std::string(service_host) + "/v1/session";
}

Status save_session(platform::CredentialStore& credentials, std::string_view service_host,
                    std::string_view token) {
    if (!is_session_token(token))
        return fail(kInvalidSessionMessage);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(token.data());
    return credentials.write(credential_target(service_host), {bytes, token.size()});
}

Result<std::optional<std::string>> load_session(platform::CredentialStore& credentials,
                                                std::string_view service_host) {
    platform::CredentialLookup lookup = credentials.read(credential_target(service_host));
    switch (lookup.state) {
        case platform::CredentialLookup::State::failure:
            return fail(platform::kCredentialStoreMessage);
        case platform::CredentialLookup::State::absent:
            // A success holding nothing, which callers must tell apart from the failure above.
            return std::optional<std::string>();
        case platform::CredentialLookup::State::present:
            break;
    }
    // A blob of another form is not ours to use, nor to delete.
    std::string token(lookup.blob.begin(), lookup.blob.end());
    if (!is_session_token(token))
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(token));
}

}  // namespace brindlecap::session
