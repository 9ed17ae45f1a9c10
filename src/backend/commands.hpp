#pragma once
// The command dispatcher: the table of the 27 commands, their kinds, and how a call runs.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/args.hpp"
#include "desktop_api/app.hpp"
#include "desktop_api/command.hpp"
#include "desktop_api/command_call.hpp"

namespace brindlecap::storage {
struct Receives;
}

namespace brindlecap {

struct SelectedSources;

enum class CommandKind { sync, async };

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
    // An asynchronous command whose calls run one at a time in the order they reach the
    // dispatcher: the page makes the chunk writes of a receive without waiting for each answer.
    bool in_call_order = false;
};

// The commands in the order of the dispatcher's table.
inline constexpr std::array<CommandSpec, 27> kCommandTable{{
    {"sent_posts", CommandKind::async},
    {"pick_avatar", CommandKind::async},
    {"check_update", CommandKind::async},
    {"save_session", CommandKind::sync},
    {"load_session", CommandKind::sync},
    {"receive_begin", CommandKind::async},
    {"receive_chunk", CommandKind::async, true},
    {"receive_abort", CommandKind::async},
    {"remember_sent", CommandKind::async},
    {"clear_session", CommandKind::sync},
    {"receive_finish", CommandKind::async},
    {"received_files", CommandKind::async},
    {"install_update", CommandKind::async},
    {"cancel_outbound", CommandKind::sync},
    {"storage_summary", CommandKind::async},
    {"remove_received", CommandKind::async},
    {"export_received", CommandKind::async},
    {"download_update", CommandKind::async},
    {"prepare_outbound", CommandKind::async},
    {"release_outbound", CommandKind::sync},
    {"activate_profile", CommandKind::async},
    {"set_storage_quota", CommandKind::async},
    {"pick_source_files", CommandKind::async},
    {"read_selection_chunk", CommandKind::async},
    {"export_received_batch", CommandKind::async},
    {"prepare_media_preview", CommandKind::async},
    {"clear_source_selection", CommandKind::sync},
}};

// What a running command gets: the application, both shared states, the calling window and its
// arguments. A command answers by returning its reply; the dispatcher hands it on exactly once.
struct CommandContext {
    fw::App& app;
    storage::Receives& store;
    std::shared_ptr<SelectedSources> selected;
    fw::WindowLabel window;
    ArgReader args;
};

using CommandFn = std::function<fw::CommandReply(CommandContext&)>;

class CommandSet {
  public:
    // Binds an implementation to a name of the table; names outside the table are a fault.
    void define(std::string_view name, CommandFn fn);
    const CommandFn* find(std::string_view name) const;
    // The table entry for a name, compared byte for byte.
    static const CommandSpec* spec(std::string_view name);

  private:
    std::map<std::string, CommandFn, std::less<>> fns_;
};

// Every command that the application implements.
CommandSet all_commands();

struct Dispatcher {
    const CommandSet& commands;
    fw::App& app;
    storage::Receives& store;
    std::shared_ptr<SelectedSources> selected;
};

// Runs on the main thread: a sync command runs to the end here, an async one starts a task.
void invoke_handler(Dispatcher& dispatcher, CommandCall call);

// Each subsystem adds its commands.
void register_storage_commands(CommandSet& set);
void register_session_commands(CommandSet& set);
void register_selection_commands(CommandSet& set);
void register_outbound_commands(CommandSet& set);
void register_sent_commands(CommandSet& set);
void register_export_commands(CommandSet& set);
void register_update_commands(CommandSet& set);
void register_avatar_commands(CommandSet& set);

}  // namespace brindlecap
