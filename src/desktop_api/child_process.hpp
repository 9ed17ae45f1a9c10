#pragma once
// Child processes of programs kept next to the executable: text arguments, output as line events
// (or standard output raw), a termination event with the exit code, kill, kill-on-release.
// Each child runs in a process group of its own, so a kill ends everything it started.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace brindlecap::fw {

struct ChildEvent {
    enum class Kind { stdout_line, stderr_line, stdout_bytes, terminated };
    Kind kind;
    std::string data;   // a line without its line break, or a piece of raw standard output
    int exit_code = 0;  // terminated: the exit code, or -1 when ended by a signal
};

struct SpawnOptions {
    bool raw_stdout = false;       // standard output as stdout_bytes pieces instead of lines
    bool kill_on_release = false;  // the destructor kills a child still running
};

class Child {
  public:
    virtual ~Child() = default;
    // Waits up to `timeout` for the next event; nothing when none came in time. After the
    // terminated event every further call answers nothing at once.
    virtual std::optional<ChildEvent> next_event(std::chrono::milliseconds timeout) = 0;
    // Ends the child's whole process group (SIGKILL). Killing an ended child succeeds.
    virtual Status kill() = 0;
};

class Sidecars {
  public:
    // `folder` is where the programs live: the folder of the running executable.
    explicit Sidecars(std::filesystem::path folder) : folder_(std::move(folder)) {}
    virtual ~Sidecars() = default;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path program_path(std::string_view name) const { return folder_ / name; }

    // Starts the program `name` from the folder with these arguments (no shell, no window).
    virtual Result<std::unique_ptr<Child>> spawn(std::string_view name,
                                                 const std::vector<std::string>& args,
                                                 SpawnOptions options);

  private:
    std::filesystem::path folder_;
};

}  // namespace brindlecap::fw
