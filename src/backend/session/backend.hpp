#pragma once
// What the session commands talk to: the credential store and the service host. One per
// process; tests swap in a fake store or a local server.

#include <memory>
#include <optional>
#include <string>

#include "platform/credential_store.hpp"

namespace brindlecap::session {

struct SessionBackend {
    std::shared_ptr<platform::CredentialStore> credentials;
    std::string service_host;  // host[:port]
    // The only CA to trust for the service instead of the build's choice (tests).
    std::optional<std::string> service_ca_pem;
};

// The Secret Service and the compiled-in service host, unless replaced.
SessionBackend session_backend();
// Installs `backend` and answers the one it replaces.
SessionBackend replace_session_backend(SessionBackend backend);

}  // namespace brindlecap::session
