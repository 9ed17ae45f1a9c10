#pragma once
// The web engine's remote-debugging server of a running program (QTWEBENGINE_REMOTE_DEBUGGING,
// on 127.0.0.1): how a test reaches the page of a release build, which has no test hooks. A test
// script runs in the page as in the test builds and reports on the console; the report is read
// from the server's console events instead of the program's standard output.

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app_process.hpp"

namespace brindlecap::testing {

// A free port on 127.0.0.1 for the debugging server.
unsigned free_loopback_port();

// What the program reports as its product and version ("Brindlecap/0.1.0"), or nothing while no
// debugging server answers on `port`.
std::optional<std::string> reported_product(unsigned port);

class DevToolsPage {
  public:
    // Connects to the program's page once the server on `port` lists it; nothing at the
    // deadline.
    static std::unique_ptr<DevToolsPage> connect(unsigned port,
                                                 std::chrono::steady_clock::time_point deadline);
    ~DevToolsPage();
    DevToolsPage(const DevToolsPage&) = delete;
    DevToolsPage& operator=(const DevToolsPage&) = delete;

    // Starts `script` in the page without waiting for it; its report begins with its own first
    // console line.
    bool run(const std::string& script);
    // Reads the page's report ("e2e ..." console lines) until it is done, the deadline passes or
    // the page goes away; "brindlecap-test-screenshot NAME" lines save a picture of the page as
    // NAME.png in `screenshots`.
    PageReport read_report(std::chrono::steady_clock::time_point deadline,
                           const std::string& screenshots);

  private:
    struct Connection;
    explicit DevToolsPage(std::unique_ptr<Connection> connection);
    int send(const std::string& method, const nlohmann::json& params);
    std::unique_ptr<Connection> connection_;
    int next_id_ = 1;
    std::string begin_;  // the first console line of the script that runs
};

}  // namespace brindlecap::testing
