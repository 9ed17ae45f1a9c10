#include <memory>
#include <optional>

#include "backend/commands.hpp"
#include "backend/selection/selected_sources.hpp"
#include "backend/storage/receives.hpp"
#include "desktop_api/one_shot.hpp"

namespace brindlecap {

namespace {

// True when a profile is active and its generation is still `expected`.
bool same_generation(storage::Receives& store, std::uint64_t expected) {
    auto now = storage::active_generation(store);
    return now && *now == expected;
}

fw::CommandReply pick_source_files(CommandContext& c) {
    SelectedSources& selected = *c.selected;
    auto generation = storage::active_generation(c.store);
    if (!generation)
        return fw::CommandReply::reject(generation.error());

    fw::FilePickRequest request;
    request.multiple = true;
    if (c.app.windows.has_window(c.window))
        request.parent = c.window;
    auto [sender, receiver] = fw::OneShot<fw::PickOutcome>::make();
    auto shared_sender = std::make_shared<fw::OneShot<fw::PickOutcome>::Sender>(std::move(sender));
    c.app.dialogs.pick_files(std::move(request), [shared_sender](fw::PickOutcome outcome) {
        shared_sender->send(std::move(outcome));
    });
    shared_sender.reset();  // only the dialog's callback keeps the channel open now

    std::optional<fw::PickOutcome> outcome = receiver.wait();
    if (!outcome)
        return fw::CommandReply::reject("File picker closed unexpectedly.");
    if (outcome->cancelled)
        return fw::CommandReply::null();
    if (!same_generation(c.store, *generation))
        return fw::CommandReply::null();

    auto records = add_picked_paths(c.app, c.store, selected, outcome->paths);
    if (!records)
        return fw::CommandReply::reject(records.error());
    if (!same_generation(c.store, *generation)) {
        for (const auto& record : *records) {
            (void)remove_selection(c.app, selected, record.selection_id);
        }
        return fw::CommandReply::null();
    }
    return fw::CommandReply::json_text(write_selection_items(*records));
}

fw::CommandReply clear_source_selection(CommandContext& c) {
    auto id = c.args.text("selectionId");
    if (c.args.refusal())
        return fw::CommandReply::reject(*c.args.refusal());
    auto removed = remove_selection(c.app, *c.selected, id);
    if (!removed)
        return fw::CommandReply::reject(removed.error());
    return fw::CommandReply::null();
}

}  // namespace

void register_selection_commands(CommandSet& set) {
    set.define("pick_source_files", pick_source_files);
    set.define("clear_source_selection", clear_source_selection);
}

}  // namespace brindlecap
