// The per-user installer (packaging/install.sh inside a makeself archive made by
// packaging/make-installer.sh), run for real on a stand-in program that records its starts and
// exits: where it installs, how a new version replaces the one in use, what it checks first, and
// how it updates for the app.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell_quote.hpp"
#include "support/test_app.hpp"

namespace brindlecap::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The temporary stream closes, and so flushes, at the end of the statement. An existing file is
// replaced, and a failure to open goes unreported, so the folder must exist beforehand.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// True only if the shell finds both commands. `system` also gives a nonzero value when no shell
// can run, which counts as missing tools.
bool has_tools() {
    return std::system("command -v makeself >/dev/null && command -v dpkg-query >/dev/null") == 0;
}

// The installers of the tests, made once: three versions of the stand-in program, one that is
// too large for a small disk, and one that needs packages no system has.
struct Installers {
    TempDir dir;
    // The keys are "0.1.0", "0.2.0", "0.3.0", "big" and "needs". `command` looks them up with
    // `at`, so a misspelt key throws instead of adding an empty path.
    std::map<std::string, fs::path> files;

    // `name` keeps the archives apart: "0.2.0", "big" and "needs" all carry version 0.2.0, so
    // their files would have the same name in one folder. `packages` becomes the package list, one
    // requirement to a line, with alternatives separated by a bar.
    fs::path make(const std::string& name, const std::string& version, const fs::path& program,
                  const std::string& packages) {
        const fs::path out = dir.path() / name;
        fs::create_directories(out);
        write_text(out / "packages.txt", packages);
        fs::create_directories(out / "doc");
        // The version is written into both notices so that a test can tell from an installed copy
        // which archive it came from.
        write_text(out / "doc/copyright", "Notices of " + version + "\n");
        write_text(out / "doc/changelog.gz", "Changes of " + version + "\n");
        const std::string command =
            quoted(std::string(BRINDLECAP_SOURCE_DIR) + "/packaging/make-installer.sh") + " " +
            quoted(version) + " " + quoted(program.string()) + " " +
            quoted(std::string(BRINDLECAP_SOURCE_DIR) + "/icons") + " " +
            quoted((out / "packages.txt").string()) + " " + quoted(out.string()) + " " +
            quoted((out / "doc").string()) + " > /dev/null";
        // GoogleTest's ASSERT macros return without a value, so they cannot be used in a function
        // that returns a path. A failed build is reported here and the path is returned all the
        // same.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out / ("Brindlecap_" + version + "_x64-setup.run");
    }

    // Builds all five archives up front. The package list used for the ones that must install
    // includes a line with alternatives, so that form is tested in the accepting direction too.
    Installers() {
        const fs::path program = BRINDLECAP_FAKE_PROGRAM;
        const std::string present = "libc6\ncoreutils | busybox\n";
        for (const char* v : {"0.1.0", "0.2.0", "0.3.0"})
            files[v] = make(v, v, program, present);
        // The program with 4 MiB of random bytes after it (it still runs).
        const fs::path big = dir.path() / "big-program";
        fs::copy_file(program, big);
        // Random bytes do not compress, so the archive cannot shrink them away. The 4194304 bytes
        // are twice the 2 MiB disk that the failed update is given.
        EXPECT_EQ(std::system(("head -c 4194304 /dev/urandom >> " + quoted(big.string())).c_str()),
                  0);
        fs::permissions(big, fs::perms::owner_all);
        files["big"] = make("big", "0.2.0", big, present);
        files["needs"] = make("needs", "0.2.0", program,
                              "libc6\nbrindlecap-absent-package\nabsent-one | absent-other\n");
    }
};

// Shared by the tests, which only read the archives. It stays null when a tool is missing, and
// `SetUp` then skips each test.
Installers* installers = nullptr;

// What a shell command left behind: its exit status, or -1 if it did not exit normally, and its
// standard output and error mixed in one text.
struct Outcome {
    int status = -1;
    std::string output;
};

class Installer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Programs the installer starts detached come back to this process, which ends them.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        // The null check keeps the archives from being built again when the suite is set up more
        // than once in a process, as with --gtest_repeat.
        if (!installers && has_tools())
            installers = new Installers();
    }

    void SetUp() override {
        if (!installers)
            GTEST_SKIP() << "makeself or dpkg-query is not installed";
        // A home whose name needs quoting in a shell and in a desktop entry.
        home_ = temp_.path() / "home of $ann 100%";
        // Kept outside the home so that a test can tell leftovers of unpacking from installed
        // files.
        tmp_ = temp_.path() / "tmp";
        fs::create_directories(home_);
        fs::create_directories(tmp_);
    }

    void TearDown() override {
        for (pid_t pid : running_pids()) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // The default place for a user's data. It applies because `command` clears the environment, so
    // no XDG_DATA_HOME of the person running the tests gets through.
    fs::path data() const { return home_ / ".local/share"; }
    fs::path root() const { return data() / "brindlecap"; }
    // The link's own text, relative to `root()`, such as "versions/0.1.0." and a suffix. With no
    // link the error code is set and the result is empty instead of an exception.
    std::string current() const {
        std::error_code ec;
        return fs::read_symlink(root() / "current", ec).string();
    }
    // Folder names in sorted order, since a directory is listed in no fixed order. Before the
    // first install the folder is absent, and the iterator made with an error code is then already
    // at its end, giving an empty list.
    std::vector<std::string> versions() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root() / "versions", ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string log() const { return read_text(home_ / "starts.log"); }

    // The environment of a person's session, and the command line that runs `installer`.
    std::string command(const std::string& installer, const std::string& args,
                        const std::string& env = "") const {
        // `env -i` starts from an empty environment, so only the variables named here reach the
        // installer. `env` is inserted as it is: a caller must quote it and end it with a space.
        // `args` is not quoted either, so it can hold several words.
        return "env -i " + env + quoted("HOME=" + home_.string()) + " " +
               quoted("TMPDIR=" + tmp_.string()) + " PATH=/usr/sbin:/usr/bin:/sbin:/bin " +
               quoted(installers->files.at(installer).string()) + " " + args;
    }

    // The first `--` ends the options that the makeself archive takes for itself; what follows is
    // handed to the install script inside.
    Outcome install(const std::string& installer, const std::string& args = "-- --passive") {
        return run_shell(command(installer, args));
    }
    // The same with these folders first on the PATH.
    Outcome install_with_path(const std::string& installer, const fs::path& first) {
        std::string line = command(installer, "-- --passive");
        const std::string path = " PATH=";
        // Inserts right after the equals sign, turning " PATH=/usr/sbin:..." into "
        // PATH=<first>:/usr/sbin:...", so programs in that folder hide the system's. The path goes
        // in unquoted and must hold nothing special to the shell.
        line.insert(line.find(path) + path.size(), first.string() + ":");
        return run_shell(line);
    }

    // Blocks until the script ends. The redirection applies to the last command of `script`, so a
    // sequence has to be wrapped in a single `sh -c`. Calls that overlap in time need different
    // `output` names, or they overwrite each other's text.
    Outcome run_shell(const std::string& script, const std::string& output = "output.txt") {
        const fs::path out = temp_.path() / output;
        const int status = std::system((script + " > " + quoted(out.string()) + " 2>&1").c_str());
        // `system` returns a wait status, not an exit code: on Linux an exit with 1 arrives as
        // 256, and WEXITSTATUS turns it back into 1.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out)};
    }

    // Stand-in programs that are running: the pids of starts.log without an exit line.
    std::vector<pid_t> running_pids() const {
        // The last line for a pid decides. After "start 0.1.0 41 ..." the entry 41 is true, and a
        // later "exit 0.1.0 41 ..." makes it false.
        std::map<std::string, bool> open;
        std::istringstream lines(log());
        std::string event, version, pid, link;
        while (lines >> event >> version >> pid >> link)
            open[pid] = event == "start";
        std::vector<pid_t> pids;
        for (const auto& [pid_text, running] : open) {
            if (running && ::kill(std::stoi(pid_text), 0) == 0)
                pids.push_back(std::stoi(pid_text));
        }
        return pids;
    }

    // The installer of this test's home is in its wait for the app: it runs a sleep of its own.
    bool installer_is_waiting() const {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            // The kernel ends comm with a newline, so the comparison includes it. Entries of /proc
            // that are not processes do not match either.
            if (read_text(entry.path() / "comm") != "sleep\n")
                continue;
            // The fields start as "812 (sleep) S 790", so the fourth word is the parent's pid,
            // here 790. Splitting at spaces works because the name is already known to be sleep;
            // another program's name could contain spaces.
            std::istringstream stat(read_text(entry.path() / "stat"));
            std::string pid, name, state, parent;
            stat >> pid >> name >> state >> parent;
            const fs::path script = fs::path("/proc") / parent;
            // Both files separate their entries with zero bytes, which a std::string holds like
            // other characters. The zero byte added to the HOME text below makes the whole value
            // match, not just the beginning of a longer path.
            std::string args = read_text(script / "cmdline");
            std::string env = read_text(script / "environ");
            if (args.find("./install.sh") != std::string::npos &&
                env.find(std::string("HOME=") + home_.string() + '\0') != std::string::npos)
                return true;
        }
        return false;
    }

    // Waits for a state, with room for a loaded machine.
    template <class Predicate>
    bool eventually(Predicate ready) {
        // The steady clock is not moved by changes to the system time. The state is tested before
        // the deadline, so a predicate that already holds returns at once, and one that never
        // holds fails after about 60 seconds.
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!ready()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Declared before the paths made from it. GoogleTest builds a new fixture object for each
    // test, so no test sees another one's home.
    TempDir temp_;
    fs::path home_;
    fs::path tmp_;
};

TEST_F(Installer, InstallsForTheUserAndSaysWhere) {
    const auto outcome = install("0.1.0");
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("Brindlecap 0.1.0 is installed for"), std::string::npos)
        << outcome.output;
    EXPECT_NE(outcome.output.find(root().string()), std::string::npos) << outcome.output;

    ASSERT_EQ(versions().size(), 1u);
    // The link is relative and names a folder called after the version plus a dot and a suffix, so
    // two installs of one version can have different folders.
    EXPECT_EQ(current(), "versions/" + versions()[0]);
    EXPECT_TRUE(versions()[0].starts_with("0.1.0."));
    const fs::path installed = root() / "current";
    EXPECT_EQ(read_text(installed / "VERSION"), "0.1.0\n");
    EXPECT_EQ(fs::status(installed / "brindlecap").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    // `read_symlink` reads the link without following it, so this holds even on a machine without
    // ffmpeg.
    EXPECT_EQ(fs::read_symlink(installed / "ffmpeg"), "/usr/bin/ffmpeg");
    // The command points through `current` and not at a version's folder, so moving that one link
    // also changes what the command starts.
    EXPECT_EQ(fs::read_symlink(home_ / ".local/bin/brindlecap"), installed / "brindlecap");

    // In an Exec line a percent sign begins a field code, so the "100%" of the home's name has to
    // appear as "100%%".
    const std::string entry = read_text(data() / "applications/brindlecap.desktop");
    // Quoted for the command line, then with its backslashes doubled as a string value.
    EXPECT_NE(entry.find("\nExec=\"" + temp_.path().string() +
                         "/home of \\\\$ann 100%%/.local/share/brindlecap/current/brindlecap\"\n"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find("\nIcon=brindlecap\n"), std::string::npos) << entry;
    // The 128x128@2x picture is the one expected in the 256x256 folder: twice 128 is 256.
    for (const auto& [size, source] : std::vector<std::pair<std::string, std::string>>{
             {"32x32", "32x32.png"}, {"128x128", "128x128.png"}, {"256x256", "128x128@2x.png"}}) {
        EXPECT_EQ(read_text(data() / "icons/hicolor" / size / "apps/brindlecap.png"),
                  read_text(fs::path(BRINDLECAP_SOURCE_DIR) / "icons" / source))
            << size;
    }
    // Nothing but the home was written, and the unpacked archive is gone.
    EXPECT_TRUE(fs::is_empty(tmp_));
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(temp_.path()))
        top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"home of $ann 100%", "output.txt", "tmp"}));
    // Installed without --update: nothing was started.
    EXPECT_FALSE(fs::exists(home_ / "starts.log"));
}

// The notices of what the program holds go with each version, readable by everyone.
TEST_F(Installer, InstallsTheNoticesWithEachVersion) {
    ASSERT_EQ(install("0.1.0").status, 0);
    ASSERT_EQ(install("0.2.0").status, 0);
    ASSERT_EQ(versions().size(), 2u);
    for (const auto& version : versions()) {
        const fs::path doc = root() / "versions" / version / "doc";
        // Cuts the suffix at the last dot, so "0.1.0.X" gives "0.1.0", the text that `make` wrote
        // into the notices.
        const std::string number = version.substr(0, version.rfind('.'));
        EXPECT_EQ(read_text(doc / "copyright"), "Notices of " + number + "\n") << version;
        EXPECT_EQ(read_text(doc / "changelog.gz"), "Changes of " + number + "\n") << version;
        for (const char* name : {"copyright", "changelog.gz"}) {
            // An exact 0644 and not just a readable file: an added execute bit or write permission
            // for others fails as well.
            EXPECT_EQ(fs::status(doc / name).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read)
                << version << " " << name;
        }
    }
}

TEST_F(Installer, ANewVersionReplacesTheOneInUseAndKeepsThePreviousOne) {
    ASSERT_EQ(install("0.1.0").status, 0);
    // Saved as text because the link moves with the next install; the old folder can then still be
    // looked up by name.
    const std::string first = current();
    ASSERT_EQ(install("0.2.0").status, 0);
    const std::string second = current();
    EXPECT_TRUE(second.starts_with("versions/0.2.0.")) << second;
    EXPECT_EQ(versions().size(), 2u);
    EXPECT_TRUE(fs::exists(root() / first / "brindlecap"));

    ASSERT_EQ(install("0.3.0").status, 0);
    EXPECT_TRUE(current().starts_with("versions/0.3.0.")) << current();
    EXPECT_EQ(versions().size(), 2u);
    // Two versions are kept, the one in use and the one before it. The third install therefore
    // removes 0.1.0, while 0.2.0 stays complete.
    EXPECT_FALSE(fs::exists(root() / first));
    EXPECT_TRUE(fs::exists(root() / second / "brindlecap"));
    EXPECT_EQ(read_text(root() / "current/VERSION"), "0.3.0\n");
}

TEST_F(Installer, MissingPackagesGiveTheOneAptCommandAndChangeNothing) {
    ASSERT_EQ(install("0.1.0").status, 0);
    const std::string before = current();
    const auto outcome = install("needs");
    EXPECT_EQ(outcome.status, 1);
    const std::string apt = ::geteuid() == 0 ? "apt install" : "sudo apt install";
    // Of the three lines in the package list, libc6 is present and goes unnamed, the absent
    // package is named, and "absent-one | absent-other" adds only its first alternative.
    EXPECT_NE(outcome.output.find("\n  " + apt + " brindlecap-absent-package absent-one\n"),
              std::string::npos)
        << outcome.output;
    EXPECT_EQ(current(), before);
    EXPECT_EQ(versions().size(), 1u);
}

TEST_F(Installer, AnUpdateWaitsForTheRunningAppThenStartsTheNewVersion) {
    ASSERT_EQ(install("0.1.0").status, 0);
    const std::string first = current();
    // The app, started from its command as a person would.
    const std::string start_app = "env -i " + quoted("HOME=" + home_.string()) + " " +
                                  quoted((home_ / ".local/bin/brindlecap").string()) + " &";
    // The ampersand lets the shell end at once while the app runs on. Its parent gone, the app
    // becomes a child of this process, the subreaper, which is why `waitpid` can collect it later.
    ASSERT_EQ(std::system(start_app.c_str()), 0);
    ASSERT_TRUE(eventually([&] { return running_pids().size() == 1; })) << log();
    const pid_t app = running_pids()[0];

    // A thread is needed because the installer does not return until the app has ended, and it is
    // this test that ends the app. A deferred task would not even start before `get`.
    auto update =
        std::async(std::launch::async, [&] { return install("0.2.0", "-- --passive --update"); });
    ASSERT_TRUE(eventually([&] { return installer_is_waiting(); }));
    // Checked while the installer waits: the link must not move as long as the old version runs.
    EXPECT_EQ(current(), first);
    ::kill(app, SIGTERM);
    ::waitpid(app, nullptr, 0);

    const auto outcome = update.get();
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    // The new version starts detached and may write its line after the installer has returned, so
    // the log is polled.
    ASSERT_TRUE(eventually([&] { return log().find("start 0.2.0") != std::string::npos; }))
        << log();
    std::istringstream lines(log());
    std::string line;
    std::vector<std::string> events;
    // Keeps a line up to its second space: "start 0.1.0 41 versions/..." becomes "start 0.1.0".
    // The pid and the suffix differ from run to run and would spoil the comparison.
    while (std::getline(lines, line))
        events.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
    EXPECT_EQ(events, (std::vector<std::string>{"start 0.1.0", "exit 0.1.0", "start 0.2.0"}));
    // The app exited while its own version was still the one in use.
    EXPECT_NE(log().find("exit 0.1.0 " + std::to_string(app) + " " + first + "\n"),
              std::string::npos)
        << log();
    EXPECT_TRUE(current().starts_with("versions/0.2.0.")) << current();
    EXPECT_NE(read_text(home_ / ".local/state/brindlecap/update.log").find("is installed"),
              std::string::npos);
}

TEST_F(Installer, AnInterruptedInstallLeavesThePreviousVersionAndTheNextOneCleansUp) {
    ASSERT_EQ(install("0.1.0").status, 0);
    const std::string first = current();
    // The installer dies as the new version's files are being flushed, before anything is
    // switched (as when the power goes).
    const fs::path bin = temp_.path() / "interrupting-bin";
    fs::create_directories(bin);
    // Found first on the PATH, this `sync` kills the shell that called it. SIGKILL cannot be
    // caught, so no cleanup handler of the script gets to run.
    write_text(bin / "sync", "#!/bin/sh\nkill -KILL $PPID\n");
    fs::permissions(bin / "sync", fs::perms::owner_all);
    const auto interrupted = install_with_path("0.2.0", bin);
    EXPECT_NE(interrupted.status, 0) << interrupted.output;
    EXPECT_EQ(current(), first);
    EXPECT_EQ(read_text(root() / "current/VERSION"), "0.1.0\n");
    EXPECT_EQ(fs::read_symlink(home_ / ".local/bin/brindlecap"), root() / "current/brindlecap");
    ASSERT_EQ(versions().size(), 2u) << "the unfinished version is left until the next install";

    ASSERT_EQ(install("0.3.0").status, 0);
    EXPECT_TRUE(current().starts_with("versions/0.3.0.")) << current();
    // "versions/" is 9 characters long, so `substr(9)` leaves the folder's name. The half-made
    // 0.2.0 must be gone and must not be kept as the previous version in place of 0.1.0.
    EXPECT_EQ(versions(), (std::vector<std::string>{first.substr(9), current().substr(9)}));
}

TEST_F(Installer, TwoInstallsAtOnceLeaveOneWorkingVersion) {
    ASSERT_EQ(install("0.1.0").status, 0);
    // As when two instances of the app each start the installer of one update.
    for (int round = 0; round < 6; ++round) {
        // The versions alternate, so each round replaces the one in use instead of repeating it.
        // The head start of the first installer grows from 0 to 30 ms in steps of 6, so that the
        // two meet at different points of their work.
        const std::string version = round % 2 == 0 ? "0.2.0" : "0.3.0";
        SCOPED_TRACE("round " + std::to_string(round) + ", " + version);
        const auto gap = std::chrono::milliseconds(round * 6);
        auto first = std::async(std::launch::async, [&] {
            return run_shell(command(version, "-- --passive"), "first.txt");
        });
        std::this_thread::sleep_for(gap);
        auto second = std::async(std::launch::async, [&] {
            return run_shell(command(version, "-- --passive"), "second.txt");
        });
        for (auto* outcome : {&first, &second}) {
            const auto done = outcome->get();
            EXPECT_EQ(done.status, 0) << done.output;
        }
        EXPECT_TRUE(current().starts_with("versions/" + version + ".")) << current();
        EXPECT_EQ(read_text(root() / "current/VERSION"), version + "\n");
        EXPECT_EQ(fs::status(root() / "current/brindlecap").permissions() & fs::perms::owner_exec,
                  fs::perms::owner_exec);
        const auto names = versions();
        // Both installers report success, yet only one folder of the version may remain. The dot
        // in the prefix ends the version number, so a longer one such as 0.2.01 would not count.
        EXPECT_EQ(std::count_if(names.begin(), names.end(),
                                [&](const std::string& n) { return n.starts_with(version + "."); }),
                  1)
            << ::testing::PrintToString(names);
        EXPECT_LE(names.size(), 2u) << ::testing::PrintToString(names);
    }
}

// Root only: folders of another user, and a process-id namespace of its own so that the ids the
// archive would use are known ahead.
TEST_F(Installer, UnpacksWhereNoOtherUserCanMakeTheFolderFirst) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make folders of another user";
    // The temporary folder is shared as /tmp is, and holds selfgz<pid> of another user for every
    // process id the installer may get.
    ASSERT_EQ(::chmod(tmp_.c_str(), 01777), 0);
    // Process ids in a new namespace start again at 1, so the low numbers cover those the few
    // processes of an install get.
    for (int pid = 1; pid <= 300; ++pid) {
        const fs::path taken = tmp_ / ("selfgz" + std::to_string(pid));
        fs::create_directory(taken);
        ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
    }
    // `--fork` is needed because unshare itself stays in the old namespace and only its children
    // enter the new one. Quoting the finished command again carries its inner quotes intact to the
    // second shell.
    const auto outcome =
        run_shell("unshare --pid --fork sh -c " + quoted(command("0.1.0", "-- --passive")));
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(read_text(root() / "current/VERSION"), "0.1.0\n");
    // Nothing of the install is left in it, and the other user's folders are as they were.
    std::size_t left = 0;
    for (const auto& e : fs::directory_iterator(tmp_)) {
        EXPECT_TRUE(e.path().filename().string().starts_with("selfgz")) << e.path();
        EXPECT_TRUE(fs::is_empty(e.path())) << e.path();
        ++left;
    }
    // Still 300, so the installer neither removed one of the folders nor left one of its own.
    EXPECT_EQ(left, 300u);
}

TEST_F(Installer, RefusesAFolderBelowOneAnotherUserCanChange) {
    const uid_t me = ::geteuid();
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;       // of the shared folder
        uid_t data_owner;  // of the data folder inside it
        bool through_link;
        bool installs;
    };
    // In a sticky folder, a user who owns neither it nor an entry cannot rename or remove that
    // entry. That is why 01777 is accepted when the data folder is the user's own, while plain
    // 0777 is not.
    std::vector<Case> cases = {
        {"others may write", 0777, me, me, false, false},
        {"others may write, reached through a link", 0777, me, me, true, false},
        {"sticky, the data folder is mine", 01777, me, me, false, true},
    };
    if (me == 0) {
        // Mode 0755 still lets the owner write, so a shared folder owned by someone else is
        // refused although its mode looks strict. These two cases need root for the `chown`.
        cases.push_back({"another user's folder", 0755, 65534, me, false, false});
        cases.push_back({"sticky, the data folder is theirs", 01777, me, 65534, false, false});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path shared = temp_.path() / "shared";
        const fs::path data = shared / "data";
        fs::create_directories(data);
        // Set with `chmod` because the umask takes bits away from the mode of a newly created
        // folder.
        ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(shared.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chown(data.c_str(), c.data_owner, static_cast<gid_t>(-1)), 0);
        fs::path given = data;
        if (c.through_link) {
            // The link itself lies in the user's own home. The refusal must still name the shared
            // folder, so the check has to follow the link to where the data really goes.
            given = home_ / "data-link";
            fs::create_directory_symlink(data, given);
        }
        const auto outcome = run_shell(
            command("0.1.0", "-- --passive", quoted("XDG_DATA_HOME=" + given.string()) + " "));
        if (c.installs) {
            EXPECT_EQ(outcome.status, 0) << outcome.output;
            EXPECT_TRUE(fs::exists(given / "brindlecap/current/brindlecap"));
        } else {
            EXPECT_EQ(outcome.status, 1) << outcome.output;
            EXPECT_NE(outcome.output.find("another user can write to " + shared.string() + "."),
                      std::string::npos)
                << outcome.output;
            EXPECT_FALSE(fs::exists(data / "brindlecap"));
        }
        ::chown(data.c_str(), me, static_cast<gid_t>(-1));
        ::chown(shared.c_str(), me, static_cast<gid_t>(-1));
        // Each case starts without the shared folder and with an empty home, so no install or link
        // of an earlier case affects it.
        fs::remove_all(shared);
        fs::remove_all(home_);
        fs::create_directories(home_);
    }
}

// Root only: a small disk of its own in a private mount namespace.
TEST_F(Installer, AFailedUpdateLeavesThePreviousVersionAndStartsItAgain) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace";
    // The small disk exists only inside the namespace, so `current()` and `versions()` would see
    // nothing of it. The script therefore prints the status, the link and the folder list itself.
    // The home is outside that disk, so starts.log can be read as usual.
    const std::string script =
        "unshare -m sh -c " +
        quoted("mkdir -p " + quoted(data().string()) + " && mount -t tmpfs -o size=2m tmpfs " +
               quoted(data().string()) + " && " + command("0.1.0", "-- --passive") +
               " > /dev/null && " + command("big", "-- --passive --update") +
               "; echo \"status $?\"; readlink " + quoted((root() / "current").string()) + "; ls " +
               quoted((root() / "versions").string()));
    const auto outcome = run_shell(script);
    EXPECT_NE(outcome.output.find("is the disk full?"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("status 1\nversions/0.1.0."), std::string::npos)
        << outcome.output;
    // Only the version in use is left.
    const auto listed = outcome.output.substr(outcome.output.rfind("versions/0.1.0."));
    // From the last "versions/0.1.0." on, the text is the link's line and one line for each
    // folder. Two newlines mean one folder; a leftover of the failed version would make it three.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 2) << outcome.output;
    // The first install ran without --update and started nothing, so this line can only come from
    // the failed update starting the old version.
    ASSERT_TRUE(eventually([&] { return log().find("start 0.1.0") != std::string::npos; }))
        << outcome.output;
}

TEST_F(Installer, RefusesAnotherUsersInstall) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give folders to another user";
    const struct {
        const char* name;
        fs::path folder;
        const char* text;
    } cases[] = {
        {"installed app", root(), "belongs to user"},
        {"home", home_, "belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_);
        fs::create_directories(home_);
        ASSERT_EQ(install("0.1.0").status, 0);
        const std::string before = current();
        // Changes the folder itself and nothing inside it. The test runs as root, whom file
        // permissions do not stop, so a refusal must come from the installer's own look at the
        // owner.
        ASSERT_EQ(::chown(c.folder.c_str(), 65534, 65534), 0);
        const auto outcome = install("0.2.0");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.output.find(c.text), std::string::npos) << outcome.output;
        EXPECT_EQ(current(), before);
        EXPECT_EQ(versions().size(), 1u);
        // Given back to root so that the next case starts from folders with the usual owner.
        ASSERT_EQ(::chown(c.folder.c_str(), 0, 0), 0);
    }
}

}  // namespace
}  // namespace brindlecap::testing
