#include "support/test_app.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

namespace brindlecap::testing {

TempDir::TempDir() {
    auto base = std::filesystem::temp_directory_path();
    std::random_device rd;
    for (;;) {
        auto candidate = base / ("brindlecap-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::error_code ec;
        // create_directory answers false for a name that is already taken, so an existing folder
        // is never adopted; the loop draws a new name instead.
        if (std::filesystem::create_directory(candidate, ec)) {
            // Resolves symbolic links in the temporary path, so that it equals paths the tested
            // code has made canonical.
            path_ = std::filesystem::canonical(candidate);
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken away its own rights to the folder, which would block the removal. The
    // error_code overloads keep a failure from throwing out of the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

TempHome::TempHome() {
    const std::vector<std::pair<std::string, std::filesystem::path>> vars = {
        {"HOME", dir_.path()},
        {"XDG_DATA_HOME", dir_.path() / ".local/share"},
        {"XDG_CACHE_HOME", dir_.path() / ".cache"},
        {"XDG_CONFIG_HOME", dir_.path() / ".config"},
    };
    for (const auto& [name, value] : vars) {
        const char* old = std::getenv(name.c_str());
        // The old value is copied before setenv can invalidate the pointer. An unset variable is
        // kept as nullopt, apart from an empty one, so that the destructor can unset it again.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        std::filesystem::create_directories(value);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::filesystem::create_directories(dir_.path() / "Downloads");
}

TempHome::~TempHome() {
    // dir_ is destroyed after this body, so the variables no longer point into the tree when it is
    // removed.
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

void ScriptedDialogs::push(fw::PickOutcome outcome) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(outcome));
}

void ScriptedDialogs::pick_files(fw::FilePickRequest request,
                                 std::function<void(fw::PickOutcome)> deliver) {
    std::unique_lock lock(mutex_);
    // Recorded before the script is looked at, so even a request left unanswered can be checked.
    file_requests_.push_back(std::move(request));
    if (script_.empty())
        return;  // the channel closes unanswered
    auto outcome = std::move(script_.front());
    script_.pop_front();
    // The callback runs without the lock, so it may push another answer or open the next dialog
    // without a deadlock.
    lock.unlock();
    deliver(std::move(outcome));
}

void ScriptedDialogs::pick_folder(fw::FolderPickRequest request,
                                  std::function<void(fw::PickOutcome)> deliver) {
    std::unique_lock lock(mutex_);
    folder_requests_.push_back(std::move(request));
    if (script_.empty())
        return;
    auto outcome = std::move(script_.front());
    script_.pop_front();
    lock.unlock();
    deliver(std::move(outcome));
}

std::vector<fw::FilePickRequest> ScriptedDialogs::file_requests() const {
    std::lock_guard lock(mutex_);
    return file_requests_;
}

std::vector<fw::FolderPickRequest> ScriptedDialogs::folder_requests() const {
    std::lock_guard lock(mutex_);
    return folder_requests_;
}

void RecordingEvents::emit(std::string_view name, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), payload);
}

std::vector<std::pair<std::string, nlohmann::ordered_json>> RecordingEvents::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::filesystem::path executable_folder() {
    return std::filesystem::canonical("/proc/self/exe").parent_path();
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TestApp::TestApp(std::filesystem::path sidecar_folder) {
    if (sidecar_folder.empty())
        sidecar_folder = executable_folder();
    // The order matters: the App is built from *sidecars and the Dispatcher from *app.
    sidecars = std::make_unique<fw::Sidecars>(sidecar_folder);
    app = std::make_unique<fw::App>(fw::App{dialogs, events, windows, file_scope, *sidecars,
                                            runtime, "http://asset.localhost:1/testkey"});
    dispatcher = std::make_unique<Dispatcher>(Dispatcher{commands, *app, store, selected});
}

TestApp::~TestApp() = default;

fw::CommandReply TestApp::call(const std::string& name, const nlohmann::json& args,
                               const std::string& window) {
    std::promise<fw::CommandReply> answer;
    auto done = answer.get_future();
    // Only the first reply reaches the promise, since a second set_value would throw. The counter
    // is shared with the callback, so a reply arriving after call() has returned finds it alive
    // and leaves the destroyed promise alone.
    auto answered = std::make_shared<std::atomic<int>>(0);
    invoke_handler(*dispatcher,
                   CommandCall{name, args, window, [&answer, answered](fw::CommandReply reply) {
                                   if (answered->fetch_add(1) == 0) {
                                       answer.set_value(std::move(reply));
                                   }
                               }});
    // Blocks without a time limit until the command replies.
    return done.get();
}

}  // namespace brindlecap::testing
