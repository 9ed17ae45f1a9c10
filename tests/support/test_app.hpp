#pragma once
// Stand-ins for the desktop layer and a private HOME/XDG tree, for tests without a window.

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/commands.hpp"
#include "backend/selection/selected_sources.hpp"
#include "backend/storage/receives.hpp"
#include "desktop_api/app.hpp"

namespace brindlecap::testing {

// A fresh temporary folder that is removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Points HOME and the XDG folders into a temporary tree for the life of the object.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    const std::filesystem::path& home() const { return dir_.path(); }
    std::filesystem::path data_home() const { return dir_.path() / ".local/share"; }
    std::filesystem::path cache_home() const { return dir_.path() / ".cache"; }
    std::filesystem::path downloads() const { return dir_.path() / "Downloads"; }

  private:
    TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Dialogs answered from a script, in order; an empty script closes the channel unanswered.
class ScriptedDialogs : public fw::Dialogs {
  public:
    void push(fw::PickOutcome outcome);
    void pick_files(fw::FilePickRequest request,
                    std::function<void(fw::PickOutcome)> deliver) override;
    void pick_folder(fw::FolderPickRequest request,
                     std::function<void(fw::PickOutcome)> deliver) override;
    std::vector<fw::FilePickRequest> file_requests() const;
    std::vector<fw::FolderPickRequest> folder_requests() const;

  private:
    mutable std::mutex mutex_;
    std::deque<fw::PickOutcome> script_;
    std::vector<fw::FilePickRequest> file_requests_;
    std::vector<fw::FolderPickRequest> folder_requests_;
};

class RecordingEvents : public fw::EventSink {
  public:
    void emit(std::string_view name, const nlohmann::ordered_json& payload) override;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

class FakeWindows : public fw::Windows {
  public:
    bool has_window(std::string_view label) const override { return main_ && label == "main"; }
    void request_exit(int code) override { exit_code = code; }
    bool main_ = true;
    std::optional<int> exit_code;
};

// The application's facilities with stand-ins, the shared states and the dispatcher.
class TestApp {
  public:
    // Sidecars come from `sidecar_folder` (defaults to the folder of the test program).
    explicit TestApp(std::filesystem::path sidecar_folder = {});
    ~TestApp();

    // Runs one command through the dispatcher and waits for its answer.
    fw::CommandReply call(const std::string& name,
                          const nlohmann::json& args = nlohmann::json::object(),
                          const std::string& window = "main");

    ScriptedDialogs dialogs;
    RecordingEvents events;
    FakeWindows windows;
    fw::FileScope file_scope;
    std::unique_ptr<fw::Sidecars> sidecars;
    fw::Runtime runtime;
    std::unique_ptr<fw::App> app;
    storage::Receives store;
    std::shared_ptr<SelectedSources> selected = std::make_shared<SelectedSources>();
    CommandSet commands = all_commands();
    std::unique_ptr<Dispatcher> dispatcher;
};

// The folder of the running test program.
std::filesystem::path executable_folder();

// A whole file's bytes as text; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

}  // namespace brindlecap::testing
