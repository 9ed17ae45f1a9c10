// scripts/run-local.sh as README.md gives it, headless, in the private test network: the demo's
// two windows send a file from one to the other through the page, and the one-window mode leaves
// no process it started behind, whether the app quits, Ctrl+C in the terminal ends the run, or
// the script itself is killed outright.
// The script runs what the build holds (--no-build) and keeps its data in the test's home
// (--state).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "private_network.hpp"

namespace brindlecap::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// A process that is a child of this one: run-local.sh's leftovers come here, since this process
// is their subreaper.
struct Child {
    pid_t pid;
    char state;
    std::string command;
};

std::vector<Child> children_of_this_process() {
    std::vector<Child> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
        const std::string stat = read_text(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent != getpid())
            continue;
        std::string command = read_text(entry.path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        found.push_back({static_cast<pid_t>(std::stoi(name)), state, command});
    }
    return found;
}

struct ScriptRun {
    std::vector<std::string> lines;
    PageReport report;
    std::vector<std::string> geometry;  // "x y width height title" of each window
};

class RunLocalRun : public SystemRun {
  protected:
    void SetUp() override {
        const std::string why = network_.enter(home() / "network.log");
        if (!why.empty())
            GTEST_SKIP() << why;
        SystemRun::SetUp();
        if (IsSkipped())
            return;
        const fs::path source = BRINDLECAP_E2E_SOURCE_DIR;
        if (fs::path(BRINDLECAP_BINARY) != source / "build" / "brindlecap")
            GTEST_SKIP() << "run-local.sh runs build/brindlecap, not this build's program";
        // Whatever the script leaves running comes back here instead of to init.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        subreaper_ = true;
    }

    void TearDown() override {
        run_local_.reset();
        if (subreaper_) {
            for (const auto& child : children_of_this_process()) {
                if (child.state != 'Z')
                    kill(child.pid, SIGKILL);
                waitpid(child.pid, nullptr, 0);
            }
            prctl(PR_SET_CHILD_SUBREAPER, 0);
        }
        SystemRun::TearDown();
        network_.leave();
    }

    // Starts scripts/run-local.sh with `args` and every window's page on page_run_local.js.
    void start(const std::vector<std::string>& args, const json& settings,
               const std::vector<std::string>& dialogs = {}) {
        const std::string scripts = BRINDLECAP_E2E_SCRIPTS;
        const fs::path page = home() / "page.js";
        write_text(page, "const E2E = " + settings.dump() + ";\n" +
                             read_text(scripts + "/page_common.js") + "\n" +
                             read_text(scripts + "/page_run_local.js"));
        std::string answers;
        for (const auto& line : dialogs)
            answers += line + "\n";
        write_text(home() / "dialogs.jsonl", answers);
        // A screen with room for two windows side by side.
        const fs::path screen = home() / "screen.json";
        write_text(screen, R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1920,
            "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        fs::create_directories(home() / "run");
        fs::permissions(home() / "run", fs::perms::owner_all);
        // No desktop and no session bus, as on a fresh machine without a desktop session.
        const std::map<std::string, std::string> env = {
            {"HOME", home().string()},
            {"XDG_RUNTIME_DIR", (home() / "run").string()},
            {"DBUS_SESSION_BUS_ADDRESS", ""},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"QT_QPA_PLATFORM", "offscreen:configfile=" + screen.string()},
            {"BRINDLECAP_TEST_PAGE_SCRIPT", page.string()},
            {"BRINDLECAP_TEST_DIALOGS", (home() / "dialogs.jsonl").string()},
            {"BRINDLECAP_TEST_SCREENSHOTS", BRINDLECAP_E2E_SCREENSHOTS},
        };
        std::vector<std::string> command = {std::string(BRINDLECAP_E2E_SOURCE_DIR) +
                                            "/scripts/run-local.sh"};
        command.insert(command.end(), args.begin(), args.end());
        for (const auto* option : {"--no-build", "--state"})
            command.emplace_back(option);
        command.push_back(state().string());
        // Its own process group, as a terminal gives the job it runs.
        run_local_ = std::make_unique<AppProcess>("/bin/bash", command, env, stderr_path());
        ASSERT_TRUE(run_local_->started());
    }

    // Reads the windows' lines until `pages` of them have reported their end.
    ScriptRun read_until_done(int pages, std::chrono::seconds limit) {
        ScriptRun run;
        int done = 0;
        const auto deadline = Clock::now() + limit;
        while (done < pages) {
            const auto line = run_local_->next_line(deadline);
            if (!line)
                break;
            std::cout << "run-local: " << *line << "\n";
            run.lines.push_back(*line);
            std::istringstream words(*line);
            std::string tag, status, name;
            words >> tag >> status >> name;
            std::string detail;
            std::getline(words, detail);
            if (tag == "brindlecap-test" && status == "geometry" && name == "main")
                run.geometry.push_back(detail.substr(detail.find_first_not_of(' ')));
            if (tag != "e2e")
                continue;
            if (status == "pass")
                run.report.passed.push_back(name);
            if (status == "fail")
                run.report.failed.push_back(name + ":" + detail);
            if (status == "done")
                ++done;
        }
        run.report.done = done == pages;
        return run;
    }

    // Waits for the script's end; its exit code.
    std::optional<int> wait_for_end(std::chrono::seconds limit) {
        const auto code = run_local_->wait(Clock::now() + limit);
        // The rest of its output, for the log of the test.
        while (auto line = run_local_->next_line(Clock::now() + std::chrono::seconds(1)))
            std::cout << "run-local: " << *line << "\n";
        return code;
    }

    // Every process the script started has ended, found by parentage: what outlived the script
    // is now this process's child.
    void expect_nothing_left() {
        std::vector<Child> left;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        for (;;) {
            left.clear();
            for (const auto& child : children_of_this_process()) {
                if (child.state == 'Z') {
                    waitpid(child.pid, nullptr, 0);
                } else {
                    left.push_back(child);
                }
            }
            if (left.empty() || Clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (const auto& child : left)
            ADD_FAILURE() << "still running after run-local.sh ended: " << child.pid << " "
                          << child.command;
    }

    // The terminal holds the script's own lines and the app's; the web engine's diagnostics are
    // in the log files the script names (`some` of them, at least, when the run gives rise to
    // some: a signed-in page meets the local CA's certificate, which the engine reports).
    void expect_engine_lines_in_logs(const ScriptRun& run, bool some) {
        const std::regex engine(R"(^\[\d+:\d+:\d+/\d+\.\d+:[A-Z0-9_]+:)");
        std::istringstream errors(read_text(stderr_path()));
        for (std::string line; std::getline(errors, line);)
            EXPECT_FALSE(std::regex_search(line, engine)) << "on the terminal: " << line;
        for (const auto& line : run.lines)
            EXPECT_FALSE(std::regex_search(line, engine)) << "on the terminal: " << line;
        std::vector<fs::path> named;
        const std::regex log_path(R"((/[^ ]+\.log))");
        for (const auto& line : run.lines) {
            if (line.find("diagnostics go to") == std::string::npos)
                continue;
            for (std::sregex_iterator it(line.begin(), line.end(), log_path), end; it != end; ++it)
                named.emplace_back((*it)[1].str());
        }
        ASSERT_FALSE(named.empty()) << "run-local.sh named no log of the web engine";
        bool engine_logged = false;
        for (const auto& log : named) {
            EXPECT_TRUE(fs::exists(log)) << log;
            EXPECT_EQ(log.parent_path(), state() / "logs");
            std::istringstream text(read_text(log));
            for (std::string line; std::getline(text, line);)
                engine_logged = engine_logged || std::regex_search(line, engine);
        }
        if (some) {
            EXPECT_TRUE(engine_logged) << "no line of the web engine in its logs";
        }
    }

    fs::path state() const { return home() / "state"; }
    fs::path stderr_path() const { return home() / "run-local-stderr.log"; }

    PrivateNetwork network_;
    std::unique_ptr<AppProcess> run_local_;
    bool subreaper_ = false;
};

TEST_F(RunLocalRun, TheDemoSendsAFileFromOneWindowToTheOther) {
    const fs::path file = home() / "demo-notes.txt";
    constexpr std::uint64_t kSize = 300000;
    write_text_file(file, kSize, 28);
    start({"--demo"}, {{"mode", "demo"}, {"size", kSize}},
          {json{{"paths", {file.string()}}}.dump()});
    const ScriptRun out = read_until_done(2, std::chrono::seconds(360));
    ASSERT_TRUE(out.report.done) << read_text(stderr_path());
    expect_passed(out.report,
                  {"demo_owner-signed-in", "demo_owner-friend-online", "demo_owner-attached",
                   "demo_owner-sent", "demo_friend-signed-in", "demo_friend-item-in-chat",
                   "demo_friend-item-from-friend", "demo_friend-item-stored"});
    EXPECT_EQ(wait_for_end(std::chrono::seconds(60)), std::optional<int>(0))
        << read_text(stderr_path());
    expect_nothing_left();
    expect_engine_lines_in_logs(out, true);

    // Side by side, each with its account in the title.
    std::map<std::string, std::array<int, 4>> windows;
    for (const auto& line : out.geometry) {
        std::istringstream words(line);
        std::array<int, 4> place{};
        words >> place[0] >> place[1] >> place[2] >> place[3];
        std::string title;
        std::getline(words, title);
        windows[title.substr(title.find_first_not_of(' '))] = place;
    }
    ASSERT_EQ(windows.count("Brindlecap · demo_owner"), 1u) << out.geometry.size();
    ASSERT_EQ(windows.count("Brindlecap · demo_friend"), 1u) << out.geometry.size();
    const auto& left = windows["Brindlecap · demo_owner"];
    const auto& right = windows["Brindlecap · demo_friend"];
    EXPECT_LE(left[0] + left[2], right[0]) << "the windows overlap";
    EXPECT_EQ(left[1], right[1]);
}

// How one run of the one-window mode ends.
enum class End {
    kQuit,   // the app quits through its tray menu
    kCtrlC,  // SIGINT to the terminal's job
    kKill,   // SIGKILL to run-local.sh alone, which can then stop nothing itself
};

struct Ending {
    const char* name;
    End end;
    int exit_code;  // of run-local.sh; -1 for killed by a signal
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

class OneWindowRun : public RunLocalRun, public ::testing::WithParamInterface<Ending> {};

TEST_P(OneWindowRun, LeavesNothingRunning) {
    const Ending ending = GetParam();
    start({}, {{"mode", "window"}, {"quit", ending.end == End::kQuit}});
    const ScriptRun out = read_until_done(1, std::chrono::seconds(120));
    ASSERT_TRUE(out.report.done) << read_text(stderr_path());
    expect_passed(out.report, {"sign-in-form"});
    // What the terminal does on Ctrl+C: SIGINT to the job's process group.
    if (ending.end == End::kCtrlC) {
        ASSERT_EQ(kill(-run_local_->pid(), SIGINT), 0);
    }
    if (ending.end == End::kKill) {
        ASSERT_EQ(kill(run_local_->pid(), SIGKILL), 0);
    }
    EXPECT_EQ(wait_for_end(std::chrono::seconds(60)), std::optional<int>(ending.exit_code))
        << read_text(stderr_path());
    expect_nothing_left();
    expect_engine_lines_in_logs(out, false);
}

INSTANTIATE_TEST_SUITE_P(Endings, OneWindowRun,
                         ::testing::Values(Ending{"QuitFromTheTray", End::kQuit, 0},
                                           Ending{"CtrlC", End::kCtrlC, 130},
                                           Ending{"KillOfRunLocal", End::kKill, -1}),
                         [](const auto& ending_info) { return ending_info.param.name; });

}  // namespace
}  // namespace brindlecap::testing
