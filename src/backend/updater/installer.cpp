#include "backend/updater/installer.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/shared_parent.hpp"

extern char** environ;

namespace brindlecap::updater {
namespace {

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// In the grandchild, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_detached(const char* path, char* const argv[], char* const envp[],
                                int report_fd) {
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    signal(SIGPIPE, SIG_DFL);
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        if (null_fd != STDIN_FILENO)
            ::close(null_fd);
    }
    // The installer must not inherit our sockets (the bridge's port) or files.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 65536; ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::execve(path, argv, envp);
    int error = errno;
    (void)!::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

// This process's environment with TMPDIR set to `folder`: the installer unpacks itself there,
// where no other user can make the folder it is about to use.
std::vector<std::string> installer_environment(const std::filesystem::path& folder) {
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "TMPDIR=", 7) != 0)
            env.emplace_back(*entry);
    }
    env.push_back("TMPDIR=" + folder.string());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

Result<std::filesystem::path> installer_folder() {
    std::filesystem::path base;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
        base = cache;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::filesystem::path(home) / ".cache";
    } else {
        return fail("no temporary folder");
    }
    std::error_code ec;
    std::filesystem::create_directories(base / "Brindlecap", ec);
    if (ec)
        return fail("no temporary folder");
    // A private folder: nobody else may swap the installer between writing and starting it.
    auto folder = base / "Brindlecap" / "updates";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("no temporary folder");
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return fail("no temporary folder");
    }
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return fail("no temporary folder");
    }
    // Nor may anyone swap a folder above it.
    if (platform::shared_parent(folder))
        return fail("the temporary folder lies in a folder that another user can change");
    return folder;
}

Status start_installer(const std::filesystem::path& folder, std::span<const std::uint8_t> bytes,
                       const std::vector<std::string>& args) {
    std::string name = (folder / "brindlecap-installer-XXXXXX").string();
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("could not write the installer");
    const std::filesystem::path path = name;
    auto discard = [&] {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    };
    bool written = ::fchmod(fd, 0700) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
    // Closed before it runs: an executable still open for writing cannot be started.
    if (::close(fd) != 0 || !written) {
        discard();
        return fail("could not write the installer");
    }

    // Everything the children need is made before fork.
    std::vector<std::string> argv_text;
    argv_text.push_back(name);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv = pointers(argv_text);
    std::vector<std::string> env_text = installer_environment(folder);
    std::vector<char*> envp = pointers(env_text);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        discard();
        return fail("could not start the installer");
    }
    // Signals wait until the child has set the application's exit handlers aside, so none of
    // them runs in the child.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pid_t middle = ::fork();
    if (middle != 0)
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (middle < 0) {
        ::close(report[0]);
        ::close(report[1]);
        discard();
        return fail("could not start the installer");
    }
    if (middle == 0) {
        // First thing: the application's exit handlers have no business in the child.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        // A new session, then a second fork: the installer is no child of ours and has no
        // controlling terminal.
        ::close(report[0]);
        if (::setsid() < 0)
            ::_exit(126);
        pid_t installer = ::fork();
        if (installer < 0) {
            int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(126);
        }
        if (installer == 0)
            exec_detached(argv[0], argv.data(), envp.data(), report[1]);
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes without data once exec succeeded (close-on-exec).
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        discard();
        return fail("could not start the installer");
    }
    return {};
}

}  // namespace brindlecap::updater
