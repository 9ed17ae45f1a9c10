#include "backend/session/activation.hpp"

#include <mutex>

#include "backend/selection/selected_sources.hpp"
#include "backend/session/saved_session.hpp"
#include "backend/session/service_identity.hpp"
#include "backend/storage/receives.hpp"
#include "base/app_config.hpp"
#include "platform/known_folders.hpp"

namespace brindlecap::session {

namespace {

// The identifier activation was built for; a configuration naming another application must not
// bind its storage.
constexpr std::string_view kActivationAppIdentifier = "app.brindlecap.net";

}  // namespace

Status clear_session(fw::App& app, storage::Receives& store, SelectedSources& selected,
                     platform::CredentialStore& credentials, std::string_view service_host) {
    auto generation = storage::deactivate_profile(store);
    if (!generation)
        return generation.failure();
    clear_all_selections(app, selected);
    return credentials.erase(credential_target(service_host));
}

Result<std::string> activate_profile(fw::App& app, storage::Receives& store,
                                     SelectedSources& selected, std::string_view service_host,
                                     const std::optional<std::string>& service_ca_pem,
                                     std::string_view token) {
    if (config::kAppIdentifier != kActivationAppIdentifier)
        return fail(storage::kStorageMessage);

    // From here on the previous profile is gone, whatever happens later.
    auto activation = storage::deactivate_profile(store);
    if (!activation)
        return activation.failure();
    clear_all_selections(app, selected);

    if (!is_session_token(token))
        return fail(kUnverifiedSessionMessage);
    std::optional<std::string> username = fetch_identity(service_host, service_ca_pem, token);
    if (!username)
        return fail(kUnverifiedSessionMessage);

    auto base = platform::local_app_data_folder();
    if (!base)
        return fail(storage::kStorageMessage);

    {
        std::lock_guard lock(store.mutex);
        // Fails when another activation or a sign-out happened meanwhile, or the name is not a
        // valid profile name.
        if (!storage::activate_profile_folder(store, *activation, *base, *username)) {
            return fail(storage::kStorageMessage);
        }
    }
    return std::move(*username);
}

}  // namespace brindlecap::session
