/*
 * Registers two commands that take their arguments from the context, hand the work to sent_posts
 * and remember_sent, and turn the outcome into a reply.
 */
#include "backend/commands.hpp"

#include "backend/selection/selected_sources.hpp"
#include "backend/storage/receives.hpp"
#include "backend/storage/sent/sent_history.hpp"

namespace brindlecap {

void register_sent_commands(CommandSet& set) {
    set.define("sent_posts", [](CommandContext& c) {
        auto profile = c.args.text("profile");
        auto peer = c.args.text("peer");
        // One test covers both arguments read above, so their values must not be used before it.
        if (c.args.refusal())
            return fw::CommandReply::reject(*c.args.refusal());
        auto posts = storage::sent::sent_posts(c.app, c.store, *c.selected, profile, peer);
        if (!posts)
            return fw::CommandReply::reject(storage::kStorageMessage);
        return fw::CommandReply::json_text(std::move(*posts));
    });
    set.define("remember_sent", [](CommandContext& c) {
        auto profile = c.args.text("profile");
        auto peer = c.args.text("peer");
        auto caption = c.args.text("caption");
        auto ids = c.args.text_list("ids");
        auto at = c.args.unsigned_int("at");
        if (c.args.refusal())
            return fw::CommandReply::reject(*c.args.refusal());
        auto stored =
            storage::sent::remember_sent(c.store, *c.selected, profile, peer, caption, ids, at);
        // Whatever made the call fail, the reply carries the same storage message; success has no
        // value to return and answers null.
        if (!stored)
            return fw::CommandReply::reject(storage::kStorageMessage);
        return fw::CommandReply::null();
    });
}

}  // namespace brindlecap
