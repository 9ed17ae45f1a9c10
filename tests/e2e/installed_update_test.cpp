// An installed release replaces itself with the next one, for real: two releases that differ
// only in version (made by scripts/package.sh before this test, as test packages), the first
// installed with its own installer into a fresh home, the second's installer, signature and
// latest.json published on the reference service. Started, the installed app downloads,
// verifies and installs it and comes back as the new version, with the user's saved session,
// stored files and storage settings. A tampered installer is refused first and changes nothing.
//
// A release has no test hooks: the test reaches its page through the web engine's
// remote-debugging server, whose port the new version inherits through the installer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devtools.hpp"
#include "system_run.hpp"

namespace brindlecap::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kOld = BRINDLECAP_E2E_OLD_VERSION;
const std::string kNew = BRINDLECAP_E2E_NEW_VERSION;

std::string installer_name(const std::string& version) {
    return "Brindlecap_" + version + "_x64-setup.run";
}

// Every path under `root` with its kind, size and link target: what an install changes.
std::string tree(const fs::path& root) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        std::string line = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            line += " -> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            line += " " + std::to_string(it->file_size());
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

class InstalledUpdate : public SystemRun {
  protected:
    void SetUp() override {
        SystemRun::SetUp();
        if (IsSkipped())
            return;
        releases_ = BRINDLECAP_E2E_RELEASES;
        for (const auto& version : {kOld, kNew}) {
            for (const auto& file : {installer_name(version), installer_name(version) + ".minisig",
                                     std::string("latest.json")}) {
                if (!fs::exists(releases_ / version / file))
                    GTEST_SKIP() << "no " << (releases_ / version / file)
                                 << ": the releases are made by the update_releases test";
            }
        }
        // The installer and the version it starts are detached from the app: they come back to
        // this process, which ends them.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        person_ = instance_home("person");
        for (const auto* sub : {".local/share", ".cache", ".config", "run"})
            fs::create_directories(person_ / sub);
        fs::permissions(person_ / "run", fs::perms::owner_all);
        debug_port_ = free_loopback_port();
        ASSERT_NE(debug_port_, 0u);
    }

    void TearDown() override {
        for (pid_t pid : installed_programs()) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        app_.reset();
        if (keyring_) {
            write_text(person_ / "keyring-stop", "");
            keyring_->wait(Clock::now() + 20s);
            keyring_.reset();
        }
        SystemRun::TearDown();
    }

    fs::path root() const { return person_ / ".local/share/brindlecap"; }
    std::string current() const {
        std::error_code ec;
        return fs::read_symlink(root() / "current", ec).string();
    }

    // The person's session: a home of their own, a keyring on a session bus that outlives each
    // run of the app, and the debugging server's port.
    std::map<std::string, std::string> session_env() const {
        std::map<std::string, std::string> env = {
            {"HOME", person_.string()},
            {"XDG_DATA_HOME", (person_ / ".local/share").string()},
            {"XDG_CACHE_HOME", (person_ / ".cache").string()},
            {"XDG_CONFIG_HOME", (person_ / ".config").string()},
            {"XDG_RUNTIME_DIR", (person_ / "run").string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + std::to_string(debug_port_)},
        };
        if (::geteuid() == 0)
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
        if (!bus_.empty())
            env["DBUS_SESSION_BUS_ADDRESS"] = bus_;
        return env;
    }

    void start_keyring() {
        // Held until the test ends it, or ends itself.
        const std::string hold = "echo \"$DBUS_SESSION_BUS_ADDRESS\"; while [ ! -e '" +
                                 (person_ / "keyring-stop").string() + "' ] && kill -0 " +
                                 std::to_string(::getpid()) + "; do sleep 0.2; done";
        keyring_ = std::make_unique<AppProcess>(
            "/usr/bin/dbus-run-session",
            std::vector<std::string>{
                "--", "bash", std::string(BRINDLECAP_E2E_SOURCE_DIR) + "/scripts/with-keyring.sh",
                "--dir", (person_ / "keyring").string(), "sh", "-c", hold},
            session_env(), person_ / "keyring.log");
        const auto line = keyring_->next_line(Clock::now() + 30s);
        ASSERT_TRUE(line && !line->empty()) << read_text(person_ / "keyring.log");
        bus_ = *line;
    }

    // What an install writes: the program's folder, the command, the desktop entry and icons.
    std::string installation() const {
        std::string text;
        for (const auto* part : {".local/share/brindlecap", ".local/bin",
                                 ".local/share/applications", ".local/share/icons"})
            text += std::string(part) + ":\n" + tree(person_ / part);
        return text;
    }

    // Runs the release's installer as a person would, without arguments; its output.
    std::string install(const fs::path& installer) {
        AppProcess process(installer, {}, session_env(), person_ / "install.log", "/dev/null");
        EXPECT_TRUE(process.started());
        std::string output;
        while (auto line = process.next_line(Clock::now() + 120s))
            output += *line + "\n";
        EXPECT_EQ(process.wait(Clock::now() + 30s), std::optional<int>(0))
            << output << read_text(person_ / "install.log");
        return output;
    }

    // Starts the installed app from its command; its standard error goes to stderr-NAME.log.
    void start_installed(const std::string& name) {
        app_ = std::make_unique<AppProcess>(person_ / ".local/bin/brindlecap", session_env(),
                                            person_ / ("stderr-" + name + ".log"));
        ASSERT_TRUE(app_->started());
    }

    // The product and version the running app reports, once it answers.
    std::string product(std::chrono::seconds limit = 120s) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (auto reported = reported_product(debug_port_))
                return *reported;
            std::this_thread::sleep_for(200ms);
        }
        return "nothing answered";
    }

    // Runs one step of the page script in the running app and reads its report.
    PageReport run_step(const std::string& step, std::chrono::seconds limit) {
        json settings = {{"step", step},
                         {"serviceHost", service_host()},
                         {"username", kOwner},
                         {"password", kPassword},
                         {"peer", "sender_e2e"},
                         {"caption", "kept across the update"},
                         {"fileText", "a file received before the update\n"},
                         {"quotaBytes", 3221225472}};
        const std::string scripts = BRINDLECAP_E2E_SCRIPTS;
        // Once the page has loaded (the server lists it while it still loads).
        const std::string script =
            "(async () => {\nif (document.readyState !== 'complete')\n"
            "  await new Promise((loaded) => addEventListener('load', "
            "loaded, { once: true }));\nconst E2E = " +
            settings.dump() + ";\n" + read_text(scripts + "/page_common.js") + "\n" +
            read_text(scripts + "/page_system_common.js") + "\n" +
            read_text(scripts + "/page_installed_update.js") + "\n})();";
        auto page = DevToolsPage::connect(debug_port_, Clock::now() + 60s);
        if (!page) {
            ADD_FAILURE() << "no page on the debugging server for " << step;
            return {};
        }
        EXPECT_TRUE(page->run(script)) << step;
        auto report = page->read_report(Clock::now() + limit, BRINDLECAP_E2E_SCREENSHOTS);
        std::cout << step << ": " << report.passed.size() << " passed, " << report.failed.size()
                  << " failed" << (report.done ? "" : ", not done") << std::endl;
        return report;
    }

    void publish(const fs::path& file, const std::string& name) {
        fs::copy_file(file, updates_ / name, fs::copy_options::overwrite_existing);
    }

    // This test's installed programs that are running.
    std::vector<pid_t> installed_programs() const {
        std::vector<pid_t> pids;
        if (person_.empty())
            return pids;
        const std::string prefix = root().string() + "/";
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code ec;
            const auto exe = fs::read_symlink(entry.path() / "exe", ec).string();
            if (!ec && exe.starts_with(prefix))
                pids.push_back(std::stoi(entry.path().filename().string()));
        }
        return pids;
    }

    fs::path releases_;
    fs::path person_;
    unsigned debug_port_ = 0;
    std::string bus_;
    std::unique_ptr<AppProcess> keyring_;
    std::unique_ptr<AppProcess> app_;
};

TEST_F(InstalledUpdate, TheInstalledAppReplacesItselfWithTheNextVersion) {
    start_service();
    start_keyring();

    const std::string installed = install(releases_ / kOld / installer_name(kOld));
    EXPECT_NE(installed.find("Brindlecap " + kOld + " is installed for"), std::string::npos)
        << installed;
    ASSERT_TRUE(current().starts_with("versions/" + kOld + ".")) << current();

    // First run: sign in (remembered), keep a received file and a quota.
    start_installed("first-run");
    EXPECT_EQ(product(), "Brindlecap/" + kOld);
    auto report = run_step("first-run", 120s);
    expect_passed(report,
                  {"no-update-yet", "signed-in", "session-saved", "file-stored", "quota-set"});
    ASSERT_TRUE(report.done);
    app_.reset();

    // A tampered installer (one byte changed) with the genuine signature and manifest.
    const fs::path genuine = releases_ / kNew / installer_name(kNew);
    std::string bytes = read_text(genuine);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    write_text(home() / "tampered.run", bytes);
    publish(home() / "tampered.run", installer_name(kNew));
    publish(releases_ / kNew / (installer_name(kNew) + ".minisig"),
            installer_name(kNew) + ".minisig");
    publish(releases_ / kNew / "latest.json", "latest.json");
    const std::string before = installation();
    start_installed("tampered");
    report = run_step("tampered", 120s);
    expect_passed(report, {"tampered-refused", "page-blocked"});
    ASSERT_TRUE(report.done);
    EXPECT_EQ(product(), "Brindlecap/" + kOld);
    EXPECT_FALSE(app_->wait(Clock::now() + 200ms).has_value()) << "the app ended";
    EXPECT_EQ(installation(), before);
    EXPECT_EQ(tree(person_ / ".cache/Brindlecap/updates"), "");

    app_.reset();

    // The genuine installer: the next start installs it at once, and the new version starts.
    publish(genuine, installer_name(kNew));
    start_installed("updating");
    const auto exit_code = app_->wait(Clock::now() + 120s);
    ASSERT_TRUE(exit_code.has_value()) << "the old version did not end";
    EXPECT_EQ(*exit_code, 0);
    ASSERT_EQ(product(180s), "Brindlecap/" + kNew)
        << read_text(person_ / ".local/state/brindlecap/update.log");
    report = run_step("updated", 120s);
    expect_passed(report, {"session-restored", "no-update-offered", "file-kept", "quota-kept"});
    ASSERT_TRUE(report.done);

    // The new version runs from its own folder; the old one stays until the next update.
    EXPECT_TRUE(current().starts_with("versions/" + kNew + ".")) << current();
    const auto running = installed_programs();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(running[0]) + "/exe"),
              root() / current() / "brindlecap");
    EXPECT_NE(tree(root() / "versions").find(kOld + "."), std::string::npos);
    EXPECT_NE(read_text(person_ / ".local/state/brindlecap/update.log")
                  .find("Brindlecap " + kNew + " is installed"),
              std::string::npos);
    // The downloaded installer is gone.
    EXPECT_EQ(tree(person_ / ".cache/Brindlecap/updates"), "");
}

}  // namespace
}  // namespace brindlecap::testing
