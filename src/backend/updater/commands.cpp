/*
 * Registers the page's three update commands, each of which builds its environment from the
 * application and passes the work to the updater. Failures of the updater reach the page as a
 * rejection with null, without detail, whereas a refused argument is rejected with its own reason.
 */
#include "backend/commands.hpp"

#include "backend/updater/updates.hpp"

namespace brindlecap {

void register_update_commands(CommandSet& set) {
    set.define("check_update", [](CommandContext& c) {
        // Two layers: the outer one is failure, the inner one is empty when there is no update to
        // offer, which replies null.
        auto offered = updater::check_update(updater::update_env(c.app));
        if (!offered)
            return fw::CommandReply::reject_null();
        return *offered ? fw::CommandReply::json(**offered) : fw::CommandReply::null();
    });
    set.define("download_update", [](CommandContext& c) {
        auto version = c.args.text("version");
        // Reading the argument records a refusal instead of stopping, so it must be tested before
        // the version is used.
        if (c.args.refusal())
            return fw::CommandReply::reject(*c.args.refusal());
        if (!updater::download_update(updater::update_env(c.app), version)) {
            return fw::CommandReply::reject_null();
        }
        return fw::CommandReply::null();
    });
    set.define("install_update", [](CommandContext& c) {
        auto version = c.args.text("version");
        if (c.args.refusal())
            return fw::CommandReply::reject(*c.args.refusal());
        if (!updater::install_update(updater::update_env(c.app), version)) {
            return fw::CommandReply::reject_null();
        }
        // The application has been asked to exit; the page is not expected to act on this.
        return fw::CommandReply::null();
    });
}

}  // namespace brindlecap
