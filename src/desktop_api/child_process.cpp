/*
 * Starts a program in its own process group with its output on two pipes and turns what it writes
 * into queued events. spawn() builds the pipes and spawn settings, then hands the read ends to a
 * detached thread running watch(). That thread is the one producer: it splits output into lines,
 * reaps the child and queues the terminated event last, while the returned PosixChild takes events
 * from the other end. Both hold the same ChildState, whose mutex guards the queue and the exit
 * flags and keeps signalling and reaping apart.
 */
#include "desktop_api/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

extern char** environ;

namespace brindlecap::fw {
namespace {

// A line longer than this without a line break is delivered in pieces of this size, so a child
// that never writes "\n" cannot make us hold unbounded memory.
constexpr std::size_t kMaxLine = 1 << 20;
// Also the upper bound of one stdout_bytes event, since each raw read becomes one event.
constexpr std::size_t kReadPiece = 64 * 1024;
// How long kill() waits for the child to end after the signal.
constexpr std::chrono::seconds kKillWait{5};

// Owns one file descriptor and closes it when it goes away; -1 means it holds none. Moving empties
// the source, so a descriptor is closed by one owner.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// State shared between the handle and the thread that watches the child; the thread keeps it
// alive after the handle is released, until the child has been reaped.
struct ChildState {
    explicit ChildState(pid_t p) : pid(p) {}

    // Also the id of the child's process group, because spawn() makes the child a group leader;
    // that is why the kills here use -pid.
    const pid_t pid;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<ChildEvent> events;
    bool leader_exited = false;  // a zombie now: its pid (and group id) cannot be reused yet
    bool reaped = false;         // after this, signalling the group could reach a stranger
    // Set when next_event() hands out the terminated event; from then on it answers at once
    // instead of waiting out its timeout.
    bool terminated_taken = false;

    void push(ChildEvent event) {
        {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
        cv.notify_all();
    }

    // Signals the group and waits a bounded time for its leader to exit. Success means that the
    // signal was sent or that nothing was left to signal; the outcome of the wait is not part of
    // the answer.
    Status kill_group() {
        std::unique_lock lock(mutex);
        if (reaped)
            return {};
        // ESRCH means that the group has no process left, which counts as already stopped.
        if (::kill(-pid, SIGKILL) != 0 && errno != ESRCH) {
            return fail("Could not stop the child process.");
        }
        // The watcher reaps only after this lock is free again, and it sees the exit either
        // through the process descriptor or, without one, once the pipes have closed.
        cv.wait_for(lock, kKillWait, [&] { return leader_exited || reaped; });
        return {};
    }
};

// Cuts a byte stream into line events. An unfinished line stays in pending_ between reads:
// "ab\r\ncd" followed by "e\n" gives "ab" and then "cde".
class LineSplitter {
  public:
    LineSplitter(ChildState& state, ChildEvent::Kind kind) : state_(state), kind_(kind) {}

    void feed(const char* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == '\n') {
                emit();
            } else {
                pending_.push_back(data[i]);
                if (pending_.size() >= kMaxLine)
                    emit();
            }
        }
    }

    // At the end of the stream, text after the last line break still becomes an event; an empty
    // rest does not.
    void finish() {
        if (!pending_.empty())
            emit();
    }

  private:
    void emit() {
        if (!pending_.empty() && pending_.back() == '\r')
            pending_.pop_back();
        // A moved-from string has an unspecified value, so it is cleared before the next line is
        // collected.
        state_.push(ChildEvent{kind_, std::move(pending_), 0});
        pending_.clear();
    }

    ChildState& state_;
    ChildEvent::Kind kind_;
    std::string pending_;
};

// Answers a descriptor that becomes readable when the process exits, or -1 where the system offers
// none; the watcher then learns of the exit after the pipes close.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    (void)pid;
    return -1;
}

// Wakes a waiting kill_group() as soon as the leader is gone, even if a process it started still
// holds the pipes open.
void mark_exited(ChildState& state) {
    {
        std::lock_guard lock(state.mutex);
        state.leader_exited = true;
    }
    state.cv.notify_all();
}

// Reads both pipes until they close, then reaps the child and delivers the terminated event.
void watch(std::shared_ptr<ChildState> state, Fd out, Fd err, Fd pidfd, bool raw_stdout) {
    LineSplitter out_lines(*state, ChildEvent::Kind::stdout_line);
    LineSplitter err_lines(*state, ChildEvent::Kind::stderr_line);
    std::array<char, kReadPiece> buffer;

    while (out.get() >= 0 || err.get() >= 0 || pidfd.get() >= 0) {
        // Rebuilt every round because descriptors drop out along the way; poll() skips a negative
        // descriptor and leaves its revents at 0.
        std::array<pollfd, 3> fds{};
        fds[0] = {out.get(), POLLIN, 0};
        fds[1] = {err.get(), POLLIN, 0};
        fds[2] = {pidfd.get(), POLLIN, 0};
        // Once both pipes are closed only the exit is left, and the wait below covers it.
        if (out.get() < 0 && err.get() < 0)
            break;
        int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[2].revents != 0) {
            mark_exited(*state);
            // An exited process keeps its descriptor readable, so leaving it in the set would make
            // every later poll() return at once. Output may still be in the pipes, so the loop
            // goes on.
            pidfd.reset();
        }
        for (int i = 0; i < 2; ++i) {
            // Tests for any event, not just POLLIN: a closed pipe may report only POLLHUP, and the
            // read below then returns 0.
            if (fds[i].revents == 0)
                continue;
            Fd& fd = i == 0 ? out : err;
            ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // Zero means that every write end is closed, including copies inherited by processes
            // the child started; other read errors end the stream in the same way.
            if (n <= 0) {
                fd.reset();
                if (i == 0 && !raw_stdout)
                    out_lines.finish();
                if (i == 1)
                    err_lines.finish();
                continue;
            }
            auto size = static_cast<std::size_t>(n);
            if (i == 1) {
                err_lines.feed(buffer.data(), size);
            } else if (raw_stdout) {
                state->push(ChildEvent{ChildEvent::Kind::stdout_bytes,
                                       std::string(buffer.data(), size), 0});
            } else {
                out_lines.feed(buffer.data(), size);
            }
        }
    }
    out.reset();
    err.reset();
    pidfd.reset();

    // Wait for the exit without reaping, so a kill() racing with this still names our group.
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie, so its pid stays taken. The blocking wait happens here,
    // without the mutex, so that kill_group() and next_event() are not held up.
    while (::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    int exit_code = -1;
    {
        // Reaping and setting the flag form one step under the mutex. kill_group() and the
        // destructor check reaped under the same mutex, so they cannot signal a pid that has been
        // given to another process.
        std::lock_guard lock(state->mutex);
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(state->pid, &status, 0);
        } while (got < 0 && errno == EINTR);
        // A child that ended by a signal fails WIFEXITED, and exit_code stays -1.
        if (got == state->pid && WIFEXITED(status))
            exit_code = WEXITSTATUS(status);
        state->leader_exited = true;
        state->reaped = true;
        // Queued directly because push() would lock the mutex already held here. Both streams are
        // finished by now, so no output event follows this one.
        state->events.push_back(ChildEvent{ChildEvent::Kind::terminated, {}, exit_code});
    }
    state->cv.notify_all();
}

class PosixChild final : public Child {
  public:
    PosixChild(std::shared_ptr<ChildState> state, bool kill_on_release)
        : state_(std::move(state)), kill_on_release_(kill_on_release) {}

    ~PosixChild() override {
        // Sends the signal without waiting; the watcher holds its own reference to the state and
        // still reaps the child. Without the option the child runs on after the release.
        if (kill_on_release_) {
            std::lock_guard lock(state_->mutex);
            if (!state_->reaped)
                ::kill(-state_->pid, SIGKILL);
        }
    }

    std::optional<ChildEvent> next_event(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(state_->mutex);
        if (state_->terminated_taken)
            return std::nullopt;
        // The wait gives up the mutex, so the watcher can queue events meanwhile. With a zero
        // timeout this only checks the queue.
        if (!state_->cv.wait_for(lock, timeout, [&] { return !state_->events.empty(); })) {
            return std::nullopt;
        }
        ChildEvent event = std::move(state_->events.front());
        state_->events.pop_front();
        if (event.kind == ChildEvent::Kind::terminated) {
            state_->terminated_taken = true;
            state_->events.clear();
        }
        return event;
    }

    Status kill() override { return state_->kill_group(); }

  private:
    std::shared_ptr<ChildState> state_;
    bool kill_on_release_;
};

// The two flags record which init call succeeded, so that an early return destroys just what was
// initialised.
struct SpawnSettings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    bool actions_ready = false;
    bool attr_ready = false;
    ~SpawnSettings() {
        if (actions_ready)
            posix_spawn_file_actions_destroy(&actions);
        if (attr_ready)
            posix_spawnattr_destroy(&attr);
    }
};

// Close-on-exec keeps both ends out of programs started elsewhere in the process; the copies made
// by dup2 for the child do not carry the flag.
bool make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    read_end = Fd(fds[0]);
    write_end = Fd(fds[1]);
    return true;
}

}  // namespace

Result<std::unique_ptr<Child>> Sidecars::spawn(std::string_view name,
                                               const std::vector<std::string>& args,
                                               SpawnOptions options) {
    // Only a program of the folder itself: a bare file name.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return fail("The program name is not valid.");
    }
    // Arguments are passed as C strings, so one with an embedded NUL would reach the program cut
    // short.
    for (const auto& arg : args) {
        if (arg.find('\0') != std::string::npos)
            return fail("A program argument is not valid.");
    }
    // argv points into this string and into args, so both must stay unchanged until posix_spawn()
    // returns.
    const std::string program = program_path(name).string();

    Fd out_read, out_write, err_read, err_write;
    if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
        return fail("Could not start the program.");
    }

    SpawnSettings settings;
    if (posix_spawn_file_actions_init(&settings.actions) != 0) {
        return fail("Could not start the program.");
    }
    settings.actions_ready = true;
    if (posix_spawnattr_init(&settings.attr) != 0)
        return fail("Could not start the program.");
    settings.attr_ready = true;

    // A blocked mask and ignored signals survive exec; the child starts with nothing blocked and
    // default handling instead of this process's settings.
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t all_signals;
    sigfillset(&all_signals);
    // File actions run in the order they are added: the pipes must be on descriptors 1 and 2
    // before everything from 3 up is closed, their original numbers included.
    bool prepared =
        posix_spawn_file_actions_addopen(&settings.actions, STDIN_FILENO, "/dev/null", O_RDONLY,
                                         0) == 0 &&
        posix_spawn_file_actions_adddup2(&settings.actions, out_write.get(), STDOUT_FILENO) == 0 &&
        posix_spawn_file_actions_adddup2(&settings.actions, err_write.get(), STDERR_FILENO) == 0 &&
        // Descriptors another thread opened without close-on-exec stay ours.
        posix_spawn_file_actions_addclosefrom_np(&settings.actions, STDERR_FILENO + 1) == 0 &&
        posix_spawnattr_setflags(&settings.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                     POSIX_SPAWN_SETSIGDEF) == 0 &&
        posix_spawnattr_setpgroup(&settings.attr, 0) == 0 &&
        posix_spawnattr_setsigmask(&settings.attr, &no_signals) == 0 &&
        posix_spawnattr_setsigdefault(&settings.attr, &all_signals) == 0;
    if (!prepared)
        return fail("Could not start the program.");

    std::vector<char*> argv;
    // Two extra places: the program path in front and the closing null pointer.
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc =
        posix_spawn(&pid, program.c_str(), &settings.actions, &settings.attr, argv.data(), environ);
    if (rc != 0)
        return fail("Could not start the program.");
    // This process must give up its write ends, or the pipes would never report their end and
    // watch() would not finish.
    out_write.reset();
    err_write.reset();

    auto state = std::make_shared<ChildState>(pid);
    Fd pidfd(open_pidfd(pid));
    try {
        std::thread(watch, state, std::move(out_read), std::move(err_read), std::move(pidfd),
                    options.raw_stdout)
            .detach();
    } catch (const std::system_error&) {
        // Without a watcher nobody would reap it: end it here.
        ::kill(-pid, SIGKILL);
        // Not reaped yet, so the pid still named our child when the signal was sent; this wait
        // then clears the zombie.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail("Could not start the program.");
    }
    return std::unique_ptr<Child>(std::make_unique<PosixChild>(state, options.kill_on_release));
}

}  // namespace brindlecap::fw
