/*
 * Connects command names to the functions that prepare, cancel, release, read and preview
 * selections. Each handler reads its arguments, checks once for a refusal, calls its function and
 * turns the outcome into a reply. Because the refusal is looked at only after the arguments have
 * been read, their values must not be used before that check. The handlers are private here, and
 * the registration function at the end ties them to their names.
 */
#include "backend/commands.hpp"
#include "backend/media/media_preview.hpp"
#include "backend/outbound/prepare.hpp"
#include "backend/selection/selected_sources.hpp"
#include "backend/storage/selection_chunk.hpp"

namespace brindlecap {

namespace {

fw::CommandReply prepare_outbound_command(CommandContext& c) {
    auto id = c.args.text("selectionId");
    auto compact = c.args.boolean("compact");
    if (c.args.refusal())
        return fw::CommandReply::reject(*c.args.refusal());
    auto size = outbound::prepare_outbound(c.app, c.store, *c.selected, id, compact);
    if (!size)
        return fw::CommandReply::reject(size.error());
    return fw::CommandReply::json(*size);
}

fw::CommandReply cancel_outbound_command(CommandContext& c) {
    auto id = c.args.text("selectionId");
    if (c.args.refusal())
        return fw::CommandReply::reject(*c.args.refusal());
    // The reply does not tell whether the id matched a selection; the caller gets null either way.
    outbound::cancel_outbound(*c.selected, id);
    return fw::CommandReply::null();
}

fw::CommandReply release_outbound_command(CommandContext& c) {
    auto id = c.args.text("selectionId");
    if (c.args.refusal())
        return fw::CommandReply::reject(*c.args.refusal());
    outbound::release_outbound(c.app, *c.selected, id);
    return fw::CommandReply::null();
}

fw::CommandReply read_selection_chunk_command(CommandContext& c) {
    auto id = c.args.text("selectionId");
    auto offset = c.args.unsigned_int("offset");
    auto length = c.args.unsigned_int("length");
    if (c.args.refusal())
        return fw::CommandReply::reject(*c.args.refusal());
    auto chunk = storage::read_selection_chunk(c.store, *c.selected, id, offset, length);
    if (!chunk)
        return fw::CommandReply::reject(chunk.error());
    // Goes out as bytes rather than JSON, and is moved because the chunk is not needed here
    // afterwards.
    return fw::CommandReply::bytes(std::move(chunk.value()));
}

fw::CommandReply prepare_media_preview_command(CommandContext& c) {
    auto id = c.args.text("selectionId");
    auto mode = c.args.preview_mode("mode");
    if (c.args.refusal())
        return fw::CommandReply::reject(*c.args.refusal());
    // No options are passed, so the mode's own time limit applies.
    auto url = prepare_media_preview(c.app, *c.selected, id, mode);
    if (!url)
        return fw::CommandReply::reject(url.error());
    return fw::CommandReply::json(*url);
}

}  // namespace

void register_outbound_commands(CommandSet& set) {
    set.define("cancel_outbound", cancel_outbound_command);
    set.define("prepare_outbound", prepare_outbound_command);
    set.define("release_outbound", release_outbound_command);
    set.define("read_selection_chunk", read_selection_chunk_command);
    set.define("prepare_media_preview", prepare_media_preview_command);
}

}  // namespace brindlecap
