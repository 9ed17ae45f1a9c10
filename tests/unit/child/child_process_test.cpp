/*
 * Runs small shell scripts as child processes and checks what fw::Child reports about them. A test
 * writes a script into a temporary sidecar folder, starts it by name and collects its events:
 * output lines or raw bytes, then one terminated event with the exit code. Other tests check that
 * killing or releasing a child reaches the right processes, and that no descriptors or zombies
 * stay behind. Process numbers reach the test through files the scripts write.
 */
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_api/child_process.hpp"
#include "support/test_app.hpp"

namespace brindlecap {
namespace {

using namespace std::chrono_literals;
using fw::ChildEvent;
using Kind = fw::ChildEvent::Kind;

class ChildProcessTest : public ::testing::Test {
  protected:
    // Writes an executable /bin/sh script into the sidecar folder.
    void script(const std::string& name, const std::string& body) {
        auto path = dir_.path() / name;
        // The temporary stream closes at the end of this statement, so the script is complete and
        // no longer open for writing when it is started.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0755);
    }

    // A failed start is recorded and gives nullptr, so callers assert the pointer before they use
    // it.
    std::unique_ptr<fw::Child> start(const std::string& name, std::vector<std::string> args = {},
                                     fw::SpawnOptions options = {}) {
        auto child = sidecars_.spawn(name, args, options);
        EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
        return child.ok() ? std::move(*child) : nullptr;
    }

    // Every event up to and including the terminated one.
    static std::vector<ChildEvent> drain(fw::Child& child) {
        std::vector<ChildEvent> events;
        // Keeps a hanging child from blocking the whole run. If the time runs out, the list lacks
        // its terminated event, which is why tests check the kind of the last entry.
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto event = child.next_event(100ms);
            if (!event)
                continue;
            events.push_back(*event);
            if (event->kind == Kind::terminated)
                break;
        }
        return events;
    }

    std::filesystem::path pid_file(const std::string& name) const { return dir_.path() / name; }

    // Waits until the script wrote the pid, then answers it.
    pid_t read_pid(const std::string& name) const {
        // Tries for about four seconds. The result 0 means that no number appeared, and callers
        // must reject it before passing it to kill().
        for (int i = 0; i < 200; ++i) {
            std::ifstream in(pid_file(name));
            pid_t pid = 0;
            if (in >> pid && pid > 0)
                return pid;
            std::this_thread::sleep_for(20ms);
        }
        return 0;
    }

    // Ended: no such process, or a zombie waiting for whoever adopted it.
    static bool gone(pid_t pid) {
        for (int i = 0; i < 250; ++i) {
            // Only ESRCH means that the process doesn't exist; kill() can also fail for lack of
            // permission.
            if (::kill(pid, 0) != 0 && errno == ESRCH)
                return true;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            // The program name stands in parentheses and may contain some itself, so the last one
            // is searched for. In "12 (sleep) Z 1" it is at index 9 and the state letter at 11.
            auto close = line.rfind(')');
            if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z') {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // dir_ comes first because sidecars_ is built from its path.
    testing::TempDir dir_;
    fw::Sidecars sidecars_{dir_.path()};
};

// The count includes "." and ".." and the descriptor of the listing itself. These are the same in
// each call, so only comparisons between two counts mean something.
std::size_t open_fds() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr)
            ++count;
        ::closedir(dir);
    }
    return count;
}

TEST_F(ChildProcessTest, LinesOfBothStreamsThenTheExitCode) {
    script("talk",
           "printf 'one\\r\\ntwo\\n\\nthree' \n"
           "printf 'warn %s\\n' \"$1\" >&2\n"
           "printf 'tail' >&2\n"
           "exit 3\n");
    // The argument must arrive as one piece and unchanged. If a shell read it on the way, it would
    // be split or the part in $( ) would be run.
    auto child = start("talk", {"a b; $(rm -rf x)"});
    ASSERT_TRUE(child);
    auto events = drain(*child);

    // The two streams are sorted apart because the order between them isn't fixed.
    std::vector<std::string> out, err;
    for (const auto& e : events) {
        if (e.kind == Kind::stdout_line)
            out.push_back(e.data);
        if (e.kind == Kind::stderr_line)
            err.push_back(e.data);
    }
    // A line ending in \r\n loses both characters, an empty line is kept, and the last line counts
    // without a newline.
    EXPECT_EQ(out, (std::vector<std::string>{"one", "two", "", "three"}));
    EXPECT_EQ(err, (std::vector<std::string>{"warn a b; $(rm -rf x)", "tail"}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Kind::terminated);
    EXPECT_EQ(events.back().exit_code, 3);
    // Nothing after the terminated event, and at once.
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(child->next_event(2s));
    // After the terminated event next_event returns nothing right away instead of using up its two
    // seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST_F(ChildProcessTest, RawStandardOutputKeepsEveryByte) {
    script("bytes", "printf 'a\\r\\n\\000b\\nc'; head -c 300000 /dev/zero; echo err >&2\n");
    auto child = start("bytes", {}, {.raw_stdout = true});
    ASSERT_TRUE(child);
    std::string collected;
    std::vector<std::string> err;
    for (const auto& e : drain(*child)) {
        // Where the output is cut into pieces isn't fixed, so the pieces are joined before
        // comparing. 300000 bytes are more than a default Linux pipe holds, so they can't all
        // arrive in one read.
        if (e.kind == Kind::stdout_bytes)
            collected += e.data;
        if (e.kind == Kind::stdout_line) {
            ADD_FAILURE() << "a line in raw mode";
        }
        if (e.kind == Kind::stderr_line)
            err.push_back(e.data);
        if (e.kind == Kind::terminated) {
            EXPECT_EQ(e.exit_code, 0);
        }
    }
    // The length 7 is given because the text contains a null byte, at which a plain conversion
    // would stop.
    std::string expected("a\r\n\0b\nc", 7);
    expected.append(300000, '\0');
    EXPECT_EQ(collected, expected);
    EXPECT_EQ(err, (std::vector<std::string>{"err"}));
}

TEST_F(ChildProcessTest, StandardInputIsEmpty) {
    script("reader", "cat; echo done\n");
    auto child = start("reader");
    ASSERT_TRUE(child);
    auto events = drain(*child);
    // One line and the terminated event. cat ends at once only if its input is already at the end;
    // otherwise it would wait.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].data, "done");
}

TEST_F(ChildProcessTest, MissingOrOddProgramsFailToStart) {
    script("plain", "exit 0\n");
    ::chmod((dir_.path() / "plain").c_str(), 0644);
    // "plain" exists but isn't executable, and /bin/sh is a working program outside the sidecar
    // folder. Both have to fail in spawn itself, not later through an exit code.
    for (std::string name : {"absent", "plain", "", "..", "../talk", "/bin/sh"}) {
        auto child = sidecars_.spawn(name, {}, {});
        EXPECT_FALSE(child.ok()) << name;
    }
}

TEST_F(ChildProcessTest, SignalledChildAnswersMinusOne) {
    script("selfkill", "kill -TERM $$\nsleep 5\n");
    auto child = start("selfkill");
    ASSERT_TRUE(child);
    auto events = drain(*child);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Kind::terminated);
    // Death by a signal gives -1, not the 128 plus signal number that shells report.
    EXPECT_EQ(events.back().exit_code, -1);
}

TEST_F(ChildProcessTest, KillEndsTheChildAndItsGrandchild) {
    // The grandchild keeps the pipes open too; only a group kill lets the stream end.
    script("sleepy", "sleep 60 &\necho $! > \"$1\"\necho started\nwait\n");
    // The script writes the grandchild's number before it prints "started", so the file is there
    // once that line has arrived.
    auto child = start("sleepy", {pid_file("grandchild").string()});
    ASSERT_TRUE(child);
    auto first = child->next_event(10s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data, "started");
    pid_t grandchild = read_pid("grandchild");
    ASSERT_GT(grandchild, 0);

    EXPECT_TRUE(child->kill().ok());
    auto events = drain(*child);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Kind::terminated);
    EXPECT_EQ(events.back().exit_code, -1);
    EXPECT_TRUE(gone(grandchild));
    // Killing an ended child succeeds.
    EXPECT_TRUE(child->kill().ok());
}

TEST_F(ChildProcessTest, ReleaseKillsOnlyWhenAsked) {
    script("linger", "echo $$ > \"$1\"\nexec sleep 60\n");
    {
        auto child = start("linger", {pid_file("killed").string()}, {.kill_on_release = true});
        ASSERT_TRUE(child);
        // Waits until the script is running, so the release at the end of the block hits a live
        // process.
        ASSERT_GT(read_pid("killed"), 0);
    }
    EXPECT_TRUE(gone(read_pid("killed")));

    pid_t kept = 0;
    {
        auto child = start("linger", {pid_file("kept").string()});
        ASSERT_TRUE(child);
        kept = read_pid("kept");
        ASSERT_GT(kept, 0);
    }
    // Gives a kill sent by mistake time to take effect before the check that the process still
    // lives.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(::kill(kept, 0), 0);
    // Its own group: a group kill reaches it, and the watcher reaps it (no zombie stays).
    ASSERT_EQ(::kill(-kept, SIGKILL), 0);
    EXPECT_TRUE(gone(kept));
}

TEST_F(ChildProcessTest, NoDescriptorLeaksAndNoZombies) {
    script("quick", "echo hi\n");
    // The child sees only its three standard descriptors.
    script("fds", "ls /proc/$$/fd\n");
    auto listing = start("fds");
    ASSERT_TRUE(listing);
    std::vector<std::string> fds;
    for (const auto& e : drain(*listing)) {
        if (e.kind == Kind::stdout_line)
            fds.push_back(e.data);
    }
    // ls itself may hold one more for the folder it reads.
    EXPECT_LE(fds.size(), 4u);

    // Twenty children follow, so even one descriptor left open by each would show clearly against
    // this count.
    auto before = open_fds();
    for (int i = 0; i < 20; ++i) {
        auto child = start("quick");
        ASSERT_TRUE(child);
        drain(*child);
    }
    // The watcher threads close their ends as they finish.
    for (int i = 0; i < 100 && open_fds() > before; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_LE(open_fds(), before);
    int status = 0;
    // With -1 this asks about any child. ECHILD means there are none at all, neither running nor
    // waiting to be reaped.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ChildProcessTest, KillWhileNobodyReadsStillEnds) {
    // Output never stops and nobody reads it before the kill, so the child's end must still be
    // reported with a backlog of lines ahead of it.
    script("flood", "while :; do echo line line line line; done\n");
    auto child = start("flood");
    ASSERT_TRUE(child);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(child->kill().ok());
    auto events = drain(*child);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Kind::terminated);
}

}  // namespace
}  // namespace brindlecap
