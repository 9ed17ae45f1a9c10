/*
 * Exposes the storage functions as commands. Each handler reads its named arguments, rejects if
 * one was refused, calls the storage layer with the shared store and converts the result. A
 * receive spans several commands: receive_begin answers an id, which receive_chunk, receive_finish
 * and receive_abort then take together with the profile. No state is kept here between calls.
 */
#include "backend/commands.hpp"

#include "backend/storage/listings.hpp"
#include "backend/storage/receives.hpp"
#include "backend/storage/receiving.hpp"

namespace brindlecap {

namespace {

// For operations with nothing to answer: success becomes null, failure a reject with the status's
// message.
fw::CommandReply reply_null(const Status& status) {
    if (!status)
        return fw::CommandReply::reject(status.error());
    return fw::CommandReply::null();
}

// The text is JSON already and goes out through json_text; encoding it again with json would turn
// the whole listing into one quoted string.
fw::CommandReply reply_text(const Result<std::string>& json_text) {
    if (!json_text)
        return fw::CommandReply::reject(json_text.error());
    return fw::CommandReply::json_text(*json_text);
}

// The runner holds a reference to the app's runtime, not to the command context, so it must not
// outlive the app.
storage::BlockingRunner blocking_pool(CommandContext& c) {
    return [&runtime = c.app.runtime](const std::function<void()>& work) {
        // `work` is captured by reference, so it has to stay alive until the blocking task has
        // run.
        runtime.run_blocking([&work] { work(); });
    };
}

}  // namespace

void register_storage_commands(CommandSet& set) {
    set.define("receive_begin", [](CommandContext& c) {
        storage::ReceiveRequest request;
        request.profile = c.args.text("profile");
        request.peer = c.args.text("peer");
        request.size_bytes = c.args.unsigned_int("sizeBytes");
        request.kind = c.args.optional_text("kind");
        request.caption = c.args.optional_text("caption");
        request.bundle_id = c.args.optional_text("bundleId");
        request.group_id = c.args.optional_text("groupId");
        // One check after all the reads covers every argument; the request must not be used before
        // it.
        if (c.args.refusal())
            return fw::CommandReply::reject(*c.args.refusal());
        auto id = storage::receive_begin(c.store, request);
        if (!id)
            return fw::CommandReply::reject(id.error());
        // The id is a plain string, so it takes json here and not json_text.
        return fw::CommandReply::json(*id);
    });

    set.define("receive_chunk", [](CommandContext& c) {
        auto profile = c.args.text("profile");
        auto id = c.args.text("id");
        auto offset = c.args.unsigned_int("offset");
        auto bytes = c.args.bytes("bytes");
        if (c.args.refusal())
            return fw::CommandReply::reject(*c.args.refusal());
        return reply_null(storage::receive_chunk(c.store, profile, id, offset, bytes));
    });

    set.define("receive_abort", [](CommandContext& c) {
        auto profile = c.args.text("profile");
        auto id = c.args.text("id");
        if (c.args.refusal())
            return fw::CommandReply::reject(*c.args.refusal());
        return reply_null(storage::receive_abort(c.store, profile, id));
    });

    set.define("receive_finish", [](CommandContext& c) {
        auto profile = c.args.text("profile");
        auto id = c.args.text("id");
        auto digest = c.args.optional_text("digest");
        if (c.args.refusal())
            return fw::CommandReply::reject(*c.args.refusal());
        // The digest may be left out; it is passed on as read, and the storage layer deals with
        // its absence.
        return reply_null(storage::receive_finish(c.store, profile, id, digest));
    });

    set.define("received_files", [](CommandContext& c) {
        auto profile = c.args.text("profile");
        auto peer = c.args.text("peer");
        if (c.args.refusal())
            return fw::CommandReply::reject(*c.args.refusal());
        // Only the two listing commands are given the blocking pool; the other handlers call the
        // storage layer directly.
        return reply_text(storage::received_files(c.store, blocking_pool(c), profile, peer));
    });

    set.define("storage_summary", [](CommandContext& c) {
        auto profile = c.args.text("profile");
        if (c.args.refusal())
            return fw::CommandReply::reject(*c.args.refusal());
        return reply_text(storage::storage_summary(c.store, blocking_pool(c), profile));
    });

    set.define("set_storage_quota", [](CommandContext& c) {
        auto profile = c.args.text("profile");
        auto quota = c.args.optional_unsigned("quotaBytes");
        auto auto_delete = c.args.optional_boolean("autoDelete");
        if (c.args.refusal())
            return fw::CommandReply::reject(*c.args.refusal());
        // A missing autoDelete is passed on as false, so the storage layer cannot tell it from an
        // explicit false. The quota is handed over as read, absent or not.
        return reply_null(
            storage::set_storage_quota(c.store, profile, quota, auto_delete.value_or(false)));
    });

    set.define("remove_received", [](CommandContext& c) {
        auto profile = c.args.text("profile");
        auto id = c.args.text("id");
        if (c.args.refusal())
            return fw::CommandReply::reject(*c.args.refusal());
        return reply_null(storage::remove_received(c.store, profile, id));
    });
}

}  // namespace brindlecap
