/*
 * Two commands are put into the set here, one exporting a single stored item and one a list of
 * them. Each handler reads its arguments first, rejects if any read left a refusal, and only then
 * calls the storage layer, whose error becomes the rejection.
 */
#include "backend/commands.hpp"

#include "backend/storage/received_export.hpp"
#include "backend/storage/receives.hpp"

namespace brindlecap {

void register_export_commands(CommandSet& set) {
    set.define("export_received", [](CommandContext& c) {
        auto profile = c.args.text("profile");
        auto id = c.args.text("id");
        // One check after both reads covers either argument; it must come before the export, which
        // would otherwise run on refused values.
        if (c.args.refusal())
            return fw::CommandReply::reject(*c.args.refusal());
        auto name = storage::export_received(c.app, c.store, profile, id);
        if (!name)
            return fw::CommandReply::reject(name.error());
        return fw::CommandReply::json(*name);
    });
    set.define("export_received_batch", [](CommandContext& c) {
        auto profile = c.args.text("profile");
        auto ids = c.args.text_list("ids");
        auto remove_after = c.args.boolean("removeAfter");
        if (c.args.refusal())
            return fw::CommandReply::reject(*c.args.refusal());
        auto result = storage::export_received_batch(c.app, c.store, profile, ids, remove_after);
        if (!result)
            return fw::CommandReply::reject(result.error());
        return fw::CommandReply::json_text(storage::write_export_result(*result));
    });
}

}  // namespace brindlecap
