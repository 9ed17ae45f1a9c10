/*
 * Registers the commands that save, load and clear the session token and bind its account to a
 * storage profile. Each handler checks for refused arguments, takes its own copy of the session
 * backend, calls the session layer and turns the result into a reply. Saving and activating are
 * separate: save_session only stores the token, and activate_profile neither reads nor writes the
 * credential store.
 */
#include <sodium.h>

#include "backend/commands.hpp"
#include "backend/selection/selected_sources.hpp"
#include "backend/session/activation.hpp"
#include "backend/session/backend.hpp"
#include "backend/session/saved_session.hpp"

namespace brindlecap {

namespace {

// The token passes through here; leave no copy of it behind.
void wipe(std::string& secret) {
    // sodium_memzero is not optimised away as a plain memset before destruction could be. The
    // string keeps its length and then holds zero bytes.
    sodium_memzero(secret.data(), secret.size());
}

}  // namespace

void register_session_commands(CommandSet& set) {
    set.define("save_session", [](CommandContext& c) {
        std::string token = c.args.text("token");
        if (c.args.refusal())
            return fw::CommandReply::reject(*c.args.refusal());
        auto backend = session::session_backend();
        Status saved = session::save_session(*backend.credentials, backend.service_host, token);
        // Wiped before the result is looked at, so the reject path drops the token too.
        wipe(token);
        if (!saved)
            return fw::CommandReply::reject(saved.error());
        return fw::CommandReply::null();
    });

    set.define("load_session", [](CommandContext& c) {
        if (c.args.refusal())
            return fw::CommandReply::reject(*c.args.refusal());
        auto backend = session::session_backend();
        auto loaded = session::load_session(*backend.credentials, backend.service_host);
        if (!loaded)
            return fw::CommandReply::reject(loaded.error());
        // Having no usable token is not an error: the caller gets null, and a reject means that
        // the store could not be read.
        if (!loaded->has_value())
            return fw::CommandReply::null();
        // The reply has to be built first, because wipe overwrites these same characters.
        auto reply = fw::CommandReply::json(**loaded);
        wipe(**loaded);
        return reply;
    });

    set.define("clear_session", [](CommandContext& c) {
        if (c.args.refusal())
            return fw::CommandReply::reject(*c.args.refusal());
        auto backend = session::session_backend();
        // Stops at the first failure: if the profile cannot be ended, the selections and the saved
        // token stay as they were.
        Status cleared = session::clear_session(c.app, c.store, *c.selected, *backend.credentials,
                                                backend.service_host);
        if (!cleared)
            return fw::CommandReply::reject(cleared.error());
        return fw::CommandReply::null();
    });

    set.define("activate_profile", [](CommandContext& c) {
        std::string token = c.args.text("token");
        if (c.args.refusal())
            return fw::CommandReply::reject(*c.args.refusal());
        auto backend = session::session_backend();
        auto profile = session::activate_profile(c.app, c.store, *c.selected, backend.service_host,
                                                 backend.service_ca_pem, token);
        wipe(token);
        // A malformed token or a failed identity request shows up only after the previous profile
        // was ended, and this reject does not bring it back.
        if (!profile)
            return fw::CommandReply::reject(profile.error());
        return fw::CommandReply::json(*profile);
    });
}

}  // namespace brindlecap
