/*
 * Collects the command implementations by name and runs each incoming call. all_commands lets
 * every subsystem bind its functions through define; invoke_handler then looks up the table entry
 * and the function, and the entry's kind decides between running at once and starting a task. Both
 * ways go through run_command, and its reply is passed to the call's respond.
 */
#include "backend/commands.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace brindlecap {

void CommandSet::define(std::string_view name, CommandFn fn) {
    if (!spec(name)) {
        std::fprintf(stderr, "command %.*s is not in the command table\n",
                     static_cast<int>(name.size()), name.data());
        std::abort();
    }
    // Binding a name again replaces the earlier function.
    fns_[std::string(name)] = std::move(fn);
}

const CommandFn* CommandSet::find(std::string_view name) const {
    auto it = fns_.find(name);
    return it == fns_.end() ? nullptr : &it->second;
}

// The length bounds must follow the table: an entry outside them would never be found, and define
// would abort on it.
const CommandSpec* CommandSet::spec(std::string_view name) {
    // Names are 10 to 22 bytes; the length narrows the search before the bytes are compared.
    if (name.size() < 10 || name.size() > 22)
        return nullptr;
    for (const auto& entry : kCommandTable) {
        if (entry.name.size() == name.size() && entry.name == name)
            return &entry;
    }
    return nullptr;
}

CommandSet all_commands() {
    CommandSet set;
    register_storage_commands(set);
    register_session_commands(set);
    register_selection_commands(set);
    register_outbound_commands(set);
    register_sent_commands(set);
    register_export_commands(set);
    register_update_commands(set);
    register_avatar_commands(set);
    return set;
}

namespace {

fw::CommandReply run_command(const CommandFn& fn, CommandContext& context) {
    if (context.args.refusal())
        return fw::CommandReply::reject(*context.args.refusal());
    // Arguments are read first: the command's own reads decide the refusal, so a command that
    // finds `refusal()` set after reading returns it before doing anything.
    try {
        return fn(context);
    } catch (const std::exception& e) {
        // A fault the code treats as impossible ends the process.
        std::fprintf(stderr, "fatal: command failed unexpectedly: %s\n", e.what());
        std::abort();
    }
}

}  // namespace

void invoke_handler(Dispatcher& dispatcher, CommandCall call) {
    const CommandSpec* spec = CommandSet::spec(call.name);
    // A table name with no bound function gets the same "not found" reply as an unknown name.
    const CommandFn* fn = spec ? dispatcher.commands.find(call.name) : nullptr;
    if (!fn) {
        call.respond(fw::CommandReply::reject("Command " + call.name + " not found"));
        return;
    }
    if (spec->kind == CommandKind::sync) {
        CommandContext context{dispatcher.app, dispatcher.store, dispatcher.selected, call.window,
                               ArgReader(call.name, call.args)};
        call.respond(run_command(*fn, context));
        return;
    }
    // The task owns the call but only refers to the dispatcher and the function inside its command
    // set, so both must outlive it. The context is built inside the task, from the task's own copy
    // of the call.
    auto task = [&dispatcher, fn, call = std::move(call)]() mutable {
        CommandContext context{dispatcher.app, dispatcher.store, dispatcher.selected, call.window,
                               ArgReader(call.name, call.args)};
        call.respond(run_command(*fn, context));
    };
    if (spec->in_call_order) {
        dispatcher.app.runtime.spawn_in_order(std::move(task));
    } else {
        dispatcher.app.runtime.spawn(std::move(task));
    }
}

}  // namespace brindlecap
