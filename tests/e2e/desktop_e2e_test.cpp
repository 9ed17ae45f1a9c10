// The real program, headless, with a page-side test script: the bridge from page code, the
// page's policy, and the resource hosts' refusals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_process.hpp"
#include "support/test_app.hpp"

namespace brindlecap::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DesktopRun : public ::testing::Test {
  protected:
    // Starts the program on `script` with dialogs answered from `dialog_lines`.
    void start(const std::string& script, const std::vector<std::string>& dialog_lines) {
        const auto dialogs = home_.home() / "dialogs.jsonl";
        std::ofstream out(dialogs);
        for (const auto& line : dialog_lines)
            out << line << "\n";
        out.close();
        // The shared page code goes in front of the scenario.
        const std::string scripts = BRINDLECAP_E2E_SCRIPTS;
        const auto page = home_.home() / "page.js";
        std::ofstream(page) << read_file(scripts + "/page_common.js") << "\n"
                            << read_file(scripts + "/" + script);
        std::map<std::string, std::string> env = {
            {"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_RUNTIME_DIR", (home_.home() / "run").string()},
            {"BRINDLECAP_TEST_PAGE_SCRIPT", page.string()},
            {"BRINDLECAP_TEST_DIALOGS", dialogs.string()},
            {"BRINDLECAP_TEST_SCREENSHOTS", BRINDLECAP_E2E_SCREENSHOTS},
        };
        std::filesystem::create_directories(home_.home() / "run");
        std::filesystem::permissions(home_.home() / "run", std::filesystem::perms::owner_all);
        // Chromium's sandbox cannot run as root.
        if (geteuid() == 0)
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
        app_ = std::make_unique<AppProcess>(BRINDLECAP_BINARY, env, home_.home() / "stderr.log");
        ASSERT_TRUE(app_->started());
    }

    PageReport read_report(const std::function<void(const std::string&)>& on_line = {}) {
        return read_page_report(*app_, Clock::now() + std::chrono::seconds(120), on_line);
    }

    std::string stderr_text() { return read_file(home_.home() / "stderr.log"); }

    void TearDown() override {
        app_.reset();
        keep_logs_if_failed(home_.home());
    }

    TempHome home_;
    std::unique_ptr<AppProcess> app_;
};

// The resource server's base URL as the test build prints it: port and key.
std::optional<std::pair<unsigned, std::string>> asset_base(const std::string& line) {
    const std::string prefix = "brindlecap-test asset-base http://asset.localhost:";
    if (line.rfind(prefix, 0) != 0)
        return std::nullopt;
    const std::string rest = line.substr(prefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    return std::make_pair(static_cast<unsigned>(std::stoul(rest.substr(0, slash))),
                          rest.substr(slash + 1));
}

TEST_F(DesktopRun, PageReachesTheBridgeUnderItsPolicy) {
    // One dialog answer: the picture picker is cancelled.
    start("page_roundtrip.js", {R"({"cancelled": true})"});
    const auto report = read_report();
    ASSERT_TRUE(report.done) << stderr_text();
    for (const auto& failure : report.failed)
        ADD_FAILURE() << failure;
    for (const auto& skipped : report.skipped)
        std::cout << "skipped: " << skipped << "\n";
    const std::vector<std::string> required = {"unknown-command",
                                               "csp-blocks-outside-image",
                                               "csp-blocks-outside-connect",
                                               "accounts-loaded",
                                               "policy-meta",
                                               "argument-refusal",
                                               "raw-answer"};
    for (const auto& name : required) {
        EXPECT_NE(std::find(report.passed.begin(), report.passed.end(), name), report.passed.end())
            << name << " did not pass";
    }
    const auto exit_code = app_->wait(Clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(exit_code.has_value());
    EXPECT_EQ(*exit_code, 0);
}

TEST_F(DesktopRun, ResourceHostsRefuseRequestsWithoutKeyOrForAnotherHost) {
    // The page stays up and idle while the requests are made.
    start("page_idle.js", {});
    std::optional<std::pair<unsigned, std::string>> base;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!base) {
        auto line = app_->next_line(deadline);
        ASSERT_TRUE(line.has_value()) << stderr_text();
        base = asset_base(*line);
    }
    const auto [port, key] = *base;
    if (port == 0)
        GTEST_SKIP() << "the resource server is not part of this build";
    const std::string host = "asset.localhost:" + std::to_string(port);
    const std::string port_text = ":" + std::to_string(port);

    // With the key and the right host the request reaches the file host, which does not know
    // the path; a refusal is the server's own 403 before any host sees the request.
    EXPECT_EQ(http_status(port, host, "/" + key + "/%2Fnowhere"), 404);
    const std::vector<std::pair<std::string, int>> refused = {
        {"without key", http_status(port, host, "/%2Fnowhere")},
        {"wrong key", http_status(port, host, "/" + std::string(key.size(), 'a') + "/%2Fnowhere")},
        {"other host", http_status(port, "other.localhost" + port_text, "/" + key + "/%2Fnowhere")},
        {"address as host", http_status(port, "127.0.0.1" + port_text, "/" + key + "/%2Fnowhere")},
    };
    for (const auto& [what, status] : refused) {
        EXPECT_EQ(status, 403) << what;
    }
}

TEST_F(DesktopRun, ClosingKeepsTheProgramAndTheTrayBringsItBackOrQuits) {
    start("page_tray.js", {});
    std::vector<std::string> states;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (auto line = app_->next_line(deadline)) {
        const std::string prefix = "brindlecap-test window main ";
        if (line->rfind(prefix, 0) == 0)
            states.push_back(line->substr(prefix.size()));
    }
    ASSERT_EQ(states.size(), 3u) << stderr_text();
    // Closed: the window is still there, hidden, or minimized where there is no tray to bring
    // it back from.
    EXPECT_TRUE(states[0] == "exists=1 visible=0 minimized=0" ||
                states[0] == "exists=1 visible=1 minimized=1")
        << states[0];
    // "Open Brindlecap" shows it; a minimized window stays minimized.
    const bool minimized = states[0].find("minimized=1") != std::string::npos;
    EXPECT_EQ(states[1], std::string("exists=1 visible=1 minimized=") + (minimized ? "1" : "0"));
    // An unknown item changes nothing.
    EXPECT_EQ(states[2], states[1]);
    // "Quit Brindlecap" ends the program with 0.
    const auto exit_code = app_->wait(Clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(exit_code.has_value());
    EXPECT_EQ(*exit_code, 0);
}

// Nothing submits the sign-in form before the accounts module owns it (pressing Enter early
// would otherwise put the password into the page's URL), and the window refuses a form
// submission that gets past the page.
TEST_F(DesktopRun, SignInFormNeverSubmitsByItself) {
    start("page_sign_in_early.js", {});
    const auto report = read_report();
    ASSERT_TRUE(report.done) << stderr_text();
    for (const auto& failure : report.failed)
        ADD_FAILURE() << failure;
    for (const auto* name :
         {"accounts-still-loading", "buttons-off-before-ready", "early-submit-cancelled",
          "buttons-on-once-ready", "early-submit-signed-nothing-in", "policy-refuses-submission",
          "native-submission-refused"}) {
        EXPECT_NE(std::find(report.passed.begin(), report.passed.end(), name), report.passed.end())
            << name << " did not pass";
    }
    const auto exit_code = app_->wait(Clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(exit_code.has_value());
    EXPECT_EQ(*exit_code, 0);
}

// Ctrl+C in a terminal and a plain kill end the program alike: its event loop ends, then the
// process by that signal, with the web engine's processes (its process group) gone with it.
// The program starts with SIGINT ignored, as a script's background job does.
class SignalRun : public DesktopRun, public ::testing::WithParamInterface<int> {};

TEST_P(SignalRun, EndsTheProgramAndItsWebEngine) {
    const int number = GetParam();
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &before);
    start("page_idle.js", {});
    sigaction(SIGINT, &before, nullptr);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    bool idle = false;
    while (!idle) {
        auto line = app_->next_line(deadline);
        ASSERT_TRUE(line.has_value()) << stderr_text();
        idle = *line == "e2e idle";
    }
    const pid_t group = app_->pid();
    ASSERT_EQ(kill(group, number), 0);
    const auto status = app_->wait_status(Clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << "the program went on after signal " << number;
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == number) << "wait status " << *status;
    const auto limit = Clock::now() + std::chrono::seconds(30);
    bool gone = false;
    while (!gone && Clock::now() < limit) {
        gone = kill(-group, 0) != 0 && errno == ESRCH;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "processes of the program's group outlived it";
    if (!gone)
        kill(-group, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalRun, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& signal_info) {
                             return signal_info.param == SIGINT ? "Int" : "Term";
                         });

}  // namespace
}  // namespace brindlecap::testing
