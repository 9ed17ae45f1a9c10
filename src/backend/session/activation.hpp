#pragma once
// Binding a signed-in account to its storage profile, and ending that binding at sign-out.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "desktop_api/app.hpp"
#include "platform/credential_store.hpp"

namespace brindlecap {
struct SelectedSources;
}
namespace brindlecap::storage {
struct Receives;
}

namespace brindlecap::session {

// Ends the active profile, drops every selection, then forgets the saved token.
Status clear_session(fw::App& app, storage::Receives& store, SelectedSources& selected,
                     platform::CredentialStore& credentials, std::string_view service_host);
// Ends the active profile, drops every selection, asks the service whose token this is and
// makes that account's profile the active one; answers the profile name.
Result<std::string> activate_profile(fw::App& app, storage::Receives& store,
                                     SelectedSources& selected, std::string_view service_host,
                                     const std::optional<std::string>& service_ca_pem,
                                     std::string_view token);

}  // namespace brindlecap::session
