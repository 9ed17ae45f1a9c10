#pragma once
// The whole system for a test: the reference service on the compiled service host, with a fresh
// database and the owner account, and one or more instances of the real program, headless, each
// with a private home (and, when asked, a private session bus with its own keyring), running the
// page's shared test code plus a scenario.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app_process.hpp"
#include "support/test_app.hpp"

namespace brindlecap::testing {

inline constexpr const char* kOwner = "e2e_owner";
inline constexpr const char* kPassword = "correct horse battery staple";

// A whole file as text (defined with the other test helpers, support/test_app.cpp).
std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);
// Pseudo-random lines of text of `size` bytes, different for every seed.
void write_text_file(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed);
// The SHA-256 of a file's bytes from `offset` on, as 64 lowercase hexadecimal digits.
std::string file_sha256(const std::filesystem::path& path, std::uint64_t offset = 0);
// Runs a program to its end; its exit code, or nothing when it could not run in time.
std::optional<int> run(const std::filesystem::path& binary, const std::vector<std::string>& args,
                       const std::filesystem::path& log,
                       const std::filesystem::path& stdin_path = {});

// How one instance of the program is started.
struct InstanceOptions {
    // Dialog answers, one JSON line each, in order.
    std::vector<std::string> dialogs;
    // A session bus of its own with an unlocked keyring, so that saved sessions of several
    // instances stay apart; otherwise the test's own bus (if any) is used. The keyring lives in
    // the instance's home, so it outlasts a restart of the same instance.
    bool own_keyring = false;
    // Runs the program through this command line first (e.g. a network namespace's "ip netns exec
    // NAME"); empty for none.
    std::vector<std::string> prefix;
    std::map<std::string, std::string> env;
    // A FIFO through which send_line() reaches the page (page_system_common.js: testInput).
    bool input = false;
};

class SystemRun : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh service database with the owner account, and the service started on it.
    void start_service(const std::vector<std::string>& extra_args = {});
    void stop_service() { service_.reset(); }

    // Starts instance `who` (its home is home()/who, kept across restarts of the same name) on
    // the shared page code plus `scenario`, with `settings` as the page's E2E object.
    AppProcess& start_app(const std::string& scenario, nlohmann::json settings,
                          const InstanceOptions& options = {}, const std::string& who = "app");
    // Compatibility form: dialog answers only.
    AppProcess& start_app(const std::string& scenario, nlohmann::json settings,
                          const std::vector<std::string>& dialog_lines) {
        InstanceOptions options;
        options.dialogs = dialog_lines;
        return start_app(scenario, std::move(settings), options);
    }
    AppProcess& app(const std::string& who = "app") { return *instances_.at(who); }
    void stop_app(const std::string& who = "app") { instances_.erase(who); }
    // Hands a line to instance `who`'s page (started with `input`); false when it cannot.
    bool send_line(const std::string& who, const std::string& line);
    // SIGKILL for the program's own process of instance `who` (not the helpers it was started
    // through), then waits for the instance to end. False when the process was not found.
    bool kill_program(const std::string& who);

    PageReport read_report(std::chrono::seconds limit = std::chrono::seconds(50),
                           const std::string& who = "app");
    void expect_passed(const PageReport& report, const std::vector<std::string>& required);
    void expect_clean_exit(const std::string& who = "app");
    std::string app_stderr(const std::string& who = "app");

    // The service's REST interface as a plain client would use it (curl, trusting the local CA):
    // answers the status and the body.
    std::pair<int, nlohmann::json> service_request(const std::string& method,
                                                   const std::string& path,
                                                   const nlohmann::json& body = nullptr,
                                                   const std::string& token = {});
    // Signs in through the REST interface; the token.
    std::string login(const std::string& username, const std::string& password);
    // Registers `username` and has the owner approve it.
    void add_approved_user(const std::string& username, const std::string& password);

    const std::filesystem::path& home() const { return home_.home(); }
    std::filesystem::path instance_home(const std::string& who) const { return home() / who; }
    const std::string& service_host() const { return service_host_; }

    TempHome home_;
    std::filesystem::path tls_;
    std::filesystem::path updates_;
    std::string service_port_;
    std::string service_host_;
    std::unique_ptr<AppProcess> service_;
    std::map<std::string, std::unique_ptr<AppProcess>> instances_;
};

}  // namespace brindlecap::testing
