// Arbitrary arguments for every command, as the page sends them: the first byte picks the
// command, the rest is the arguments' JSON text, read as the bridge reads it and run through the
// dispatcher as a real call is (with stand-ins for the desktop layer, a private HOME,
// keys and credentials in memory and a service host that refuses connections). Nothing may crash
// or hang, and every answer and rejection is JSON text.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/commands.hpp"
#include "backend/selection/selected_sources.hpp"
#include "backend/storage/receives.hpp"
#include "base/args.hpp"
#include "support/memory_key_store.hpp"
#include "support/test_app.hpp"
#include "unit/session/session_fixtures.hpp"

namespace {

using namespace brindlecap;

// Pickers that close without an answer; nothing is kept of a request, however many come.
class ClosingDialogs : public fw::Dialogs {
  public:
    void pick_files(fw::FilePickRequest, std::function<void(fw::PickOutcome)>) override {}
    void pick_folder(fw::FolderPickRequest, std::function<void(fw::PickOutcome)>) override {}
};

class DroppedEvents : public fw::EventSink {
  public:
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

struct Harness {
    testing::TempHome home;
    testing::TempDir sidecar_folder;  // no FFmpeg: media work fails at once
    testing::ScopedMemoryKeys keys;
    session::BackendSwap backend{session::SessionBackend{
        std::make_shared<session::FakeCredentialStore>(), "127.0.0.1:1", std::nullopt}};
    ClosingDialogs dialogs;
    DroppedEvents events;
    testing::FakeWindows windows;
    fw::FileScope file_scope;
    fw::Sidecars sidecars{sidecar_folder.path()};
    fw::Runtime runtime;
    fw::App app{dialogs,
                events,
                windows,
                file_scope,
                sidecars,
                runtime,
                "http://asset.localhost:1/fuzzkey"};
    storage::Receives store;
    std::shared_ptr<SelectedSources> selected = std::make_shared<SelectedSources>();
    CommandSet commands = all_commands();
    Dispatcher dispatcher{commands, app, store, selected};
};

// Signals when the last copy of a call's responder is released: the call has ended.
struct Released {
    std::promise<void> signal;
    ~Released() { signal.set_value(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness* harness = new Harness;
    if (size == 0)
        return 0;
    const std::string name(kCommandTable[data[0] % kCommandTable.size()].name);
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    // Handed on as the bridge does: the parsed value moves into the call, never copied.
    std::promise<fw::CommandReply> answer;
    auto done = answer.get_future();
    auto answered = std::make_shared<std::atomic<int>>(0);
    auto released = std::make_shared<Released>();
    auto gone = released->signal.get_future();
    invoke_handler(harness->dispatcher,
                   CommandCall{name, parse_command_args(text), "main",
                               [&answer, answered, released](fw::CommandReply reply) {
                                   if (answered->fetch_add(1) == 0)
                                       answer.set_value(std::move(reply));
                               }});
    released.reset();
    auto reply = done.get();
    // Also wait for the call itself to be gone, so each input ends with its task.
    gone.wait();
    if (reply.kind() != fw::CommandReply::Kind::bytes &&
        nlohmann::json::parse(reply.text(), nullptr, false).is_discarded()) {
        std::abort();
    }
    return 0;
}
