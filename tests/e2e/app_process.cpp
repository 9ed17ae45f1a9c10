/*
 * Runs a program as a child process and turns its piped standard output into lines and test
 * reports. The constructor forks and keeps the pipe's read end; next_line buffers what arrives
 * there, and read_page_report sorts those lines into a report. The process id stays set until
 * wait_status has reaped the child, and the destructor kills and reaps whatever is still running.
 * Separate helpers make a bare HTTP request and copy a failed test's logs out of its temporary
 * folder.
 */
#include "app_process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sstream>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace brindlecap::testing {

AppProcess::AppProcess(const std::filesystem::path& binary,
                       const std::map<std::string, std::string>& env,
                       const std::filesystem::path& stderr_path)
    : AppProcess(binary, {}, env, stderr_path) {}

AppProcess::AppProcess(const std::filesystem::path& binary, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env,
                       const std::filesystem::path& stderr_path,
                       const std::filesystem::path& stdin_path) {
    // Keyed by name so that a value from `env` replaces the inherited one instead of standing
    // beside it as a duplicate.
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : env)
        all[k] = v;
    std::vector<std::string> entries;
    for (const auto& [k, v] : all)
        entries.push_back(k + "=" + v);
    // Pointers are taken only once `entries` is complete, since a growing vector would move its
    // strings and leave them dangling. The execve call needs the closing null.
    std::vector<char*> envp;
    for (auto& e : entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string path = binary.string();
    std::vector<std::string> arg_text = args;
    std::vector<char*> argv = {path.data()};
    for (auto& a : arg_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string err = stderr_path.string();
    const std::string in = stdin_path.string();

    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the new program; the copy dup2 makes on standard
    // output does not carry the flag and stays open.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return;
    // Read before the fork, so the child can tell whether its parent is still the same process.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // A process group of its own, so that its helpers (the web engine's) end with it; and
        // killed when the test itself dies (a crash or a time-out), so nothing outlives a run.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no death signal would come;
        // a changed parent id shows that.
        if (getppid() != parent)
            _exit(127);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err_fd < 0 || dup2(err_fd, STDERR_FILENO) < 0 || dup2(pipe_fds[1], STDOUT_FILENO) < 0)
            _exit(127);
        if (!in.empty()) {
            const int in_fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
            if (in_fd < 0 || dup2(in_fd, STDIN_FILENO) < 0)
                _exit(127);
        }
        execve(path.c_str(), argv.data(), envp.data());
        // Reached only when execve fails; _exit skips the exit handlers and stream buffers copied
        // from the test process.
        _exit(127);
    }
    // While the parent held its own write end, reading would never reach the end of output.
    close(pipe_fds[1]);
    out_ = pipe_fds[0];
}

AppProcess::~AppProcess() {
    if (pid_ > 0) {
        // Not reaped yet, so the group id is still ours.
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        close(out_);
}

// Lines already buffered are returned even after the deadline or the end of output. Text after the
// last newline is not returned as a line.
std::optional<std::string> AppProcess::next_line(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        if (eof_ || out_ < 0)
            return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A timeout or an interrupting signal both go back to the top, where the remaining time is
        // worked out anew.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) {
            eof_ = true;
        } else {
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
}

std::optional<int> AppProcess::wait(std::chrono::steady_clock::time_point deadline) {
    const auto status = wait_status(deadline);
    if (!status)
        return std::nullopt;
    // A process ended by a signal has no exit code and gives -1: exit(3) answers 3, SIGKILL
    // answers -1.
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

std::optional<int> AppProcess::wait_status(std::chrono::steady_clock::time_point deadline) {
    if (pid_ <= 0)
        return std::nullopt;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Once reaped, the id may be reused, so it is forgotten here and the destructor
            // signals nobody. From then on started() is false and pid() is -1, so callers that
            // need the id must take it earlier.
            pid_ = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

int http_status(unsigned port, const std::string& host, const std::string& target) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    // The five seconds apply to each recv call, not to the whole answer; a timeout ends the loop
    // below.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return 0;
    }
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                                "\r\nOrigin: brindlecap://localhost\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL makes a connection closed by the server an error here instead of a SIGPIPE that
    // would end the test.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        close(fd);
        return 0;
    }
    std::string response;
    char chunk[1024];
    ssize_t n;
    while (response.find("\r\n") == std::string::npos &&
           (n = recv(fd, chunk, sizeof chunk, 0)) > 0) {
        response.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    // The prefix takes nine characters and the code three, so "HTTP/1.1 404" is the shortest
    // answer accepted, and substr(9, 3) yields "404".
    if (response.rfind("HTTP/1.1 ", 0) != 0 || response.size() < 12)
        return 0;
    return std::atoi(response.substr(9, 3).c_str());
}

bool add_report_line(PageReport& report, const std::string& line) {
    std::istringstream words(line);
    std::string tag, status, name;
    words >> tag >> status >> name;
    if (tag != "e2e")
        return false;
    std::string detail;
    // The rest of the line keeps its leading space: "e2e fail login no answer" is stored as
    // "login: no answer".
    std::getline(words, detail);
    if (status == "pass")
        report.passed.push_back(name);
    if (status == "fail")
        report.failed.push_back(name + ":" + detail);
    if (status == "skip")
        report.skipped.push_back(name + ":" + detail);
    if (status == "done")
        report.done = true;
    return true;
}

PageReport read_page_report(AppProcess& app, std::chrono::steady_clock::time_point deadline,
                            const std::function<void(const std::string&)>& on_line) {
    PageReport report;
    // The deadline covers the whole report, not each line. If it passes first, `done` stays false
    // and the results so far are returned.
    while (auto line = app.next_line(deadline)) {
        if (!add_report_line(report, *line)) {
            if (on_line)
                on_line(*line);
            continue;
        }
        if (report.done)
            break;
    }
    return report;
}

void keep_logs_if_failed(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test || !::testing::Test::HasFailure() || root.empty())
        return;
    // One folder for each test, emptied first so that logs of an earlier failure don't mix with
    // these.
    const fs::path kept =
        fs::path(BRINDLECAP_E2E_LOGS) / (std::string(test->test_suite_name()) + "." + test->name());
    std::error_code ec;
    fs::remove_all(kept, ec);
    // Text the run wrote about itself, not the files it moved (those can be large).
    const auto wanted = [](const fs::path& file) {
        const std::string name = file.filename().string();
        const std::string ext = file.extension().string();
        return ext == ".log" || ext == ".jsonl" || name == "page.js" ||
               (name.rfind("netlog", 0) == 0 && ext == ".json");
    };
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The web engine's profile holds caches and databases, no logs of ours.
        if (it->is_directory(ec) && it->path().filename() == "webview") {
            // Without this the iterator would still descend into the folder after the continue.
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec) || !wanted(it->path()))
            continue;
        // The path relative to `root` is kept, so files of the same name in different folders
        // don't overwrite each other.
        const fs::path target = kept / fs::relative(it->path(), root, ec);
        fs::create_directories(target.parent_path(), ec);
        fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
        ec.clear();
    }
    std::cout << "logs of this run kept in " << kept.string() << "\n";
}

}  // namespace brindlecap::testing
