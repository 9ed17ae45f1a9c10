#pragma once
// The application started as a child process with a private home, its standard output read
// line by line.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brindlecap::testing {

class AppProcess {
  public:
    // Starts `binary` with the current environment plus `env`; its standard error goes to
    // `stderr_path`.
    AppProcess(const std::filesystem::path& binary, const std::map<std::string, std::string>& env,
               const std::filesystem::path& stderr_path);
    // The same with command-line arguments and, when `stdin_path` is given, standard input read
    // from that file.
    AppProcess(const std::filesystem::path& binary, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env,
               const std::filesystem::path& stderr_path,
               const std::filesystem::path& stdin_path = {});
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The started process (the first of its process group).
    pid_t pid() const { return pid_; }
    // The next line of standard output; nothing at the end of output or after the deadline.
    std::optional<std::string> next_line(std::chrono::steady_clock::time_point deadline);
    // Waits for the exit; nothing after the deadline (the process is then killed).
    std::optional<int> wait(std::chrono::steady_clock::time_point deadline);
    // The same, answering the whole wait status (WIFSIGNALED and the others read it).
    std::optional<int> wait_status(std::chrono::steady_clock::time_point deadline);

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool eof_ = false;
};

// One HTTP/1.1 request to 127.0.0.1:port; answers the status code, or 0 when the connection
// ended without a status line.
int http_status(unsigned port, const std::string& host, const std::string& target);

// What a page-side test script reported: lines "e2e pass|fail|skip NAME [detail]" and
// "e2e done".
struct PageReport {
    std::vector<std::string> passed, failed, skipped;
    bool done = false;
};

// Adds one line of the page's output to its report; false for a line that is not part of it.
bool add_report_line(PageReport& report, const std::string& line);

// Reads the page's report until it is done, the deadline passes or the output ends; `on_line`
// sees every other line.
PageReport read_page_report(AppProcess& app, std::chrono::steady_clock::time_point deadline,
                            const std::function<void(const std::string&)>& on_line = {});

// When the running test has failed, copies the logs under `root` (standard errors, the service's
// log, network logs, the page scripts and dialog answers) to build/e2e-logs/<Suite.Test>/, since
// the temporary home goes with the test. Call it after the processes have ended.
void keep_logs_if_failed(const std::filesystem::path& root);

}  // namespace brindlecap::testing
