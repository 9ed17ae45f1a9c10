// Sends that meet a fault in the middle, end to end: a peer's program killed, the link between
// the two cut, the receiver's disk filling up, and the service restarted while both are signed
// in. Two real instances and the reference service in the private test network, each page driven
// as a person would (page_faults.js). A failed run prints what both pages showed and the files
// left in both data folders.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "private_network.hpp"

namespace brindlecap::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using std::chrono::seconds;

constexpr const char* kSender = "alice_f";
constexpr const char* kReceiver = "bob_f";
constexpr std::uint64_t kMiB = 1 << 20;
// The large file meets its fault once this much of it has been stored.
constexpr std::uint64_t kFaultAt = 8 * kMiB;
// What the receiving side keeps free beyond a file (the free-space check of receiving).
constexpr std::uint64_t kFreeReserve = 512 * kMiB;
// A transfer waits this long for the peer's next frame; connections fail sooner.
constexpr seconds kFrameDeadline{60};
// Room for a loaded machine on top of a deadline.
constexpr seconds kRoom{15};
// The signalling socket reconnects this long after it closed.
constexpr seconds kReconnectDelay{3};

const std::set<std::string> kEndTexts = {
    "Peer offline. Try again later.",
    "Peer unavailable. Try again.",
    "Disconnected. Draft kept.",
    "No direct connection on these networks.",
    "Direct connection timed out.",
    "Transfer interrupted.",
    "Transfer timed out.",
    "Transfer failed. Check file access and integrity.",
};

// A mount namespace of the calling thread's own: the processes it starts from then on share it,
// and what is mounted there goes away with the run, whichever way the run ends.
class PrivateMounts {
  public:
    PrivateMounts() = default;
    ~PrivateMounts() { leave(); }
    PrivateMounts(const PrivateMounts&) = delete;
    PrivateMounts& operator=(const PrivateMounts&) = delete;

    // Answers empty on success, else why it is not possible.
    std::string enter() {
        if (original_ >= 0)
            return {};
        const int original = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
        const int cwd = open(".", O_PATH | O_CLOEXEC);
        if (original < 0 || unshare(CLONE_NEWNS) != 0) {
            const std::string why = std::strerror(errno);
            if (original >= 0)
                close(original);
            if (cwd >= 0)
                close(cwd);
            return "no private mount namespace (" + why + "; needs root or CAP_SYS_ADMIN)";
        }
        original_ = original;
        cwd_ = cwd;
        // Nothing mounted here reaches the namespace the test came from.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        return {};
    }

    std::string mount_tmpfs(const fs::path& at, std::uint64_t bytes) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            return "cannot mount a tmpfs on " + at.string() + ": " + std::strerror(errno);
        return {};
    }

    // Back to the namespace the thread came from (and its working folder).
    void leave() {
        if (original_ < 0)
            return;
        setns(original_, CLONE_NEWNS);
        close(original_);
        original_ = -1;
        if (cwd_ >= 0) {
            (void)fchdir(cwd_);
            close(cwd_);
            cwd_ = -1;
        }
    }

  private:
    int original_ = -1;
    int cwd_ = -1;
};

// What one instance's page printed: its checks, marks, the texts it showed and its storage
// reports.
struct PageLog {
    PageReport report;
    std::set<std::string> marks;
    std::vector<std::pair<Clock::time_point, std::string>> texts;     // the status line
    std::vector<std::pair<Clock::time_point, std::string>> presence;  // the presence line
    std::vector<std::string> storage;                                 // "e2e-storage" reports
};

class FaultRun : public PrivateNetworkRun {
  protected:
    void SetUp() override {
        PrivateNetworkRun::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        start_service();
        make_friends(kSender, kReceiver);
    }

    void TearDown() override {
        if (HasFailure()) {
            for (const auto& [who, log] : logs_) {
                std::cout << "--- " << who << "'s status line showed:\n";
                // Of a run of progress texts, the first and the last.
                const auto progress = [](const std::string& text) {
                    return text.starts_with("Sending · ") || text.starts_with("Receiving · ");
                };
                for (std::size_t i = 0; i < log.texts.size(); ++i) {
                    const std::string& text = log.texts[i].second;
                    const bool inner = i > 0 && i + 1 < log.texts.size() && progress(text) &&
                                       progress(log.texts[i - 1].second) &&
                                       progress(log.texts[i + 1].second);
                    if (!inner)
                        std::cout << "  " << text << "\n";
                    else if (i + 2 == log.texts.size() || !progress(log.texts[i + 2].second))
                        std::cout << "  …\n";
                }
                std::cout << "--- " << who << "'s presence line showed:";
                for (const auto& [when, text] : log.presence)
                    std::cout << " [" << text << "]";
                std::cout << "\n--- files left in " << who << "'s data folder:\n"
                          << files_left(who);
            }
        }
        PrivateNetworkRun::TearDown();
        mounts_.leave();
    }

    // Starts (or starts again, with the same folders) instance `who` of page_faults.js.
    void start(const std::string& who, json settings, std::vector<std::string> dialogs = {},
               std::map<std::string, std::string> env = {}) {
        settings["username"] = who;
        settings["password"] = kPassword;
        settings["friend"] = who == kSender ? kReceiver : kSender;
        InstanceOptions options;
        options.own_keyring = true;
        options.input = true;
        options.dialogs = std::move(dialogs);
        options.env = std::move(env);
        auto& log = logs_[who];
        log.report = {};
        log.marks.clear();
        if (!log.texts.empty())
            log.texts.emplace_back(Clock::now(), "(started again)");
        start_app("page_faults.js", std::move(settings), options, who);
        running_.insert(who);
    }

    void handle(const std::string& who, const std::string& line) {
        std::cout << who << ": " << line << "\n";
        auto& log = logs_[who];
        const auto space = line.find(' ');
        const std::string tag = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (tag == "e2e-text")
            log.texts.emplace_back(Clock::now(), rest);
        else if (tag == "e2e-presence")
            log.presence.emplace_back(Clock::now(), rest);
        else if (tag == "e2e-mark")
            log.marks.insert(rest);
        else if (tag == "e2e-storage")
            log.storage.push_back(rest);
        if (tag != "e2e")
            return;
        std::istringstream words(rest);
        std::string status, name, detail;
        words >> status >> name;
        std::getline(words, detail);
        if (status == "pass")
            log.report.passed.push_back(name);
        if (status == "fail")
            log.report.failed.push_back(name + ":" + detail);
        if (status == "done")
            log.report.done = true;
    }

    // Reads what the running instances print until `ready` holds; false after `limit`.
    bool wait_until(const std::function<bool()>& ready, seconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            for (const auto& who : running_) {
                const auto slice = Clock::now() + std::chrono::milliseconds(20);
                while (auto line = app(who).next_line(slice))
                    handle(who, *line);
            }
            if (ready())
                return true;
            if (Clock::now() > deadline)
                return false;
            if (running_.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool wait_mark(const std::string& who, const std::string& mark, seconds limit) {
        return wait_until([&] { return logs_[who].marks.count(mark) > 0; }, limit);
    }
    // The first end text that `who` showed at or after `since`, and when it came.
    std::optional<std::pair<Clock::time_point, std::string>> end_text(const std::string& who,
                                                                      Clock::time_point since) {
        for (const auto& [when, text] : logs_[who].texts)
            if (when >= since && kEndTexts.count(text))
                return std::make_pair(when, text);
        return std::nullopt;
    }

    // The page's report once it is done, and the program's clean exit.
    const PageReport& finish(const std::string& who, seconds limit = seconds(300)) {
        EXPECT_TRUE(wait_until([&] { return logs_[who].report.done; }, limit))
            << who << " did not finish: " << app_stderr(who);
        running_.erase(who);
        expect_clean_exit(who);
        return logs_[who].report;
    }

    // Kills the program of `who` with SIGKILL and reads what it printed before.
    void kill(const std::string& who) {
        ASSERT_TRUE(kill_program(who)) << "no program of " << who << " to kill";
        while (auto line = app(who).next_line(Clock::now() + seconds(5)))
            handle(who, *line);
        running_.erase(who);
    }

    fs::path storage_root(const std::string& who) const {
        return instance_home(who) / ".local/share/app.brindlecap.net/profiles";
    }
    std::vector<fs::path> stored(const std::string& who, const std::string& extension) const {
        std::vector<fs::path> found;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(storage_root(who), ec), end; !ec && it != end;
             it.increment(ec))
            if (it->is_regular_file(ec) && it->path().extension() == extension)
                found.push_back(it->path());
        return found;
    }
    // The largest partial item's size, 0 when there is none.
    std::uint64_t largest_partial(const std::string& who) const {
        std::uint64_t largest = 0;
        for (const auto& part : stored(who, ".part")) {
            std::error_code ec;
            const auto size = fs::file_size(part, ec);
            if (!ec)
                largest = std::max<std::uint64_t>(largest, size);
        }
        return largest;
    }
    // Each stored item's id and the SHA-256 of its payload, read from the container ("BLCFILE1",
    // the 32-bit little-endian header length, the header, the payload).
    std::map<std::string, std::string> item_digests(const std::string& who) const {
        std::map<std::string, std::string> digests;
        for (const auto& item : stored(who, ".blc")) {
            std::ifstream in(item, std::ios::binary);
            char head[12];
            in.read(head, sizeof head);
            if (in.gcount() != 12 || std::string(head, 8) != "BLCFILE1")
                continue;
            std::uint64_t header = 0;
            for (int i = 0; i < 4; ++i)
                header |= std::uint64_t(static_cast<unsigned char>(head[8 + i])) << (8 * i);
            digests[item.stem().string()] = file_sha256(item, 12 + header);
        }
        return digests;
    }
    std::string files_left(const std::string& who) const {
        std::ostringstream out;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(storage_root(who), ec), end; !ec && it != end;
             it.increment(ec)) {
            out << "  " << fs::relative(it->path(), storage_root(who), ec).string();
            if (it->is_regular_file(ec))
                out << " " << fs::file_size(it->path(), ec) << " bytes";
            out << "\n";
        }
        return out.str();
    }

    fs::path make_sources() {
        const fs::path sources = home() / "sources";
        fs::create_directories(sources);
        picture_ = sources / "picture.png";
        const std::string make_picture =
            "ffmpeg -v error -y -f lavfi -i testsrc=s=320x240 "
            "-frames:v 1 '" +
            picture_.string() + "' < /dev/null";
        if (std::system(make_picture.c_str()) != 0 || !fs::exists(picture_))
            return {};
        notes_ = sources / "notes.txt";
        write_text_file(notes_, 64 * 1024, 11);
        return sources;
    }

    PrivateMounts mounts_;
    std::map<std::string, PageLog> logs_;
    std::set<std::string> running_;
    fs::path picture_, notes_;
};

enum class Fault { kill_receiver, cut_link, fill_disk, kill_sender, flip_byte };

// The receiver's write that stores one byte flipped (a fault between its page and its disk):
// well into the large file, past the two small ones.
constexpr const char* kFlippedWrite = "400";

struct FaultCase {
    const char* name;
    Fault fault;
    std::uint64_t large;       // bytes of the file that meets the fault
    const char* sender_end;    // the sender's text (nullptr: the sender is the one killed)
    const char* receiver_end;  // the receiver's text (nullptr: the receiver is the one killed)
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) {
    return out << c.name;
}

class SendFault : public FaultRun, public ::testing::WithParamInterface<FaultCase> {
  protected:
    fs::path nft() const {
        for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
            if (access((fs::path(folder) / "nft").c_str(), X_OK) == 0)
                return fs::path(folder) / "nft";
        return {};
    }
    // Drops everything between the two instances: all that goes to either end of the private
    // network's pair, and every UDP datagram whatever its address (the STUN server on 127.0.0.1
    // may have shown the connection one there). The service, on 127.0.0.1 over TCP, stays
    // reachable.
    void cut_link(bool cut) {
        const fs::path rules = home() / "cut.nft";
        write_text(rules,
                   "table inet brindlecap_cut {\n"
                   "  chain output {\n"
                   "    type filter hook output priority 0; policy accept;\n"
                   "    ip daddr 10.200.0.0/24 drop\n"
                   "    meta l4proto udp drop\n"
                   "  }\n"
                   "}\n");
        const std::vector<std::string> args =
            cut ? std::vector<std::string>{"-f", rules.string()}
                : std::vector<std::string>{"delete", "table", "inet", "brindlecap_cut"};
        ASSERT_EQ(run(nft(), args, home() / "nft.log"), std::optional<int>(0))
            << read_text(home() / "nft.log");
    }
};

// The sender sends two small files, then a large one that meets the fault once part of it is
// stored. Every side that lives through it ends with its text within the transfer's deadline;
// the receiver keeps what came before, untouched, and nothing of the large file; then the cause
// goes away (the receiver starts again, the link comes back, space is freed) and the same draft
// goes through, or (the sender killed) the sender starts again with its history as it stood.
TEST_P(SendFault, EndsCleanlyAndTheNextSendWorks) {
    const FaultCase& c = GetParam();
    if (HasFailure())
        return;
    if (make_sources().empty())
        GTEST_SKIP() << "ffmpeg could not make the picture";
    const fs::path large = home() / "sources" / "large.txt";
    write_text_file(large, c.large, 12);
    const std::string large_digest = file_sha256(large);
    if (c.fault == Fault::cut_link && nft().empty())
        GTEST_SKIP() << "no nft(8) to cut the link (install nftables)";

    fs::path filler;
    if (c.fault == Fault::fill_disk) {
        // The receiver's storage on a file system just large enough for the large file and the
        // reserve that receiving keeps free.
        const std::string why = mounts_.enter();
        if (!why.empty())
            GTEST_SKIP() << why;
        fs::create_directories(storage_root(kReceiver));
        ASSERT_EQ(mounts_.mount_tmpfs(storage_root(kReceiver), c.large + kFreeReserve + 16 * kMiB),
                  "");
        filler = storage_root(kReceiver) / "filler";
    }

    const bool receiver_lives = c.receiver_end != nullptr;
    const bool sender_lives = c.sender_end != nullptr;
    std::map<std::string, std::string> receiver_env;
    if (c.fault == Fault::flip_byte)
        receiver_env["BRINDLECAP_TEST_FLIP_WRITE"] = kFlippedWrite;
    start(kReceiver, {{"role", "receiver"}, {"survives", receiver_lives}, {"resend", sender_lives}},
          {}, receiver_env);
    const std::string retry = !sender_lives ? "none" : !receiver_lives ? "online" : "input";
    start(kSender,
          {{"role", "sender"},
           {"first", "Before the fault"},
           {"caption", "The large one"},
           {"retry", retry}},
          {json{{"paths", {picture_.string(), notes_.string()}}}.dump(),
           json{{"paths", {large.string()}}}.dump()});
    ASSERT_TRUE(wait_mark(kReceiver, "first-received", seconds(240)));
    ASSERT_TRUE(wait_mark(kSender, "first-sent", seconds(60)));
    const auto before = item_digests(kReceiver);
    ASSERT_EQ(before.size(), 2u);
    const std::string storage_before = logs_[kReceiver].storage.at(0);

    // The fault, once the large file is well under way.
    ASSERT_TRUE(wait_until([&] { return largest_partial(kReceiver) >= kFaultAt; }, seconds(240)))
        << "the large file did not start arriving";
    const std::uint64_t stored_at_fault = largest_partial(kReceiver);
    const auto fault_at = Clock::now();
    switch (c.fault) {
        case Fault::kill_receiver:
            kill(kReceiver);
            break;
        case Fault::kill_sender:
            kill(kSender);
            break;
        case Fault::cut_link:
            cut_link(true);
            break;
        case Fault::flip_byte:
            // Armed from the start: the receive runs on to its end, where the digest differs.
            break;
        case Fault::fill_disk: {
            struct statvfs volume {};
            ASSERT_EQ(statvfs(storage_root(kReceiver).c_str(), &volume), 0);
            ASSERT_GT(volume.f_bavail * volume.f_frsize, 4 * kMiB);
            // Another program takes what is left of the disk, a MiB at a time while the receive
            // goes on.
            const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            off_t taken = 0;
            while (posix_fallocate(fd, taken, static_cast<off_t>(kMiB)) == 0)
                taken += static_cast<off_t>(kMiB);
            close(fd);
            std::cout << "another program took " << taken << " bytes of the disk\n";
            break;
        }
    }
    if (HasFatalFailure())
        return;
    std::cout << "fault after " << stored_at_fault << " of " << c.large << " bytes stored\n";

    // Each side that lives through it ends with its text, within the deadline.
    for (const auto& [who, expected] :
         {std::make_pair(kSender, c.sender_end), std::make_pair(kReceiver, c.receiver_end)}) {
        if (!expected)
            continue;
        ASSERT_TRUE(wait_until([&] { return end_text(who, fault_at).has_value(); },
                               kFrameDeadline + kRoom * 2))
            << who << " showed no end text";
        const auto [when, text] = *end_text(who, fault_at);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(when - fault_at);
        std::cout << who << " ended " << took.count() << " ms after the fault: " << text << "\n";
        EXPECT_EQ(text, expected) << who;
        EXPECT_LE(took, kFrameDeadline + kRoom) << who;
    }

    // The receiver keeps what came before, untouched, and nothing of the large file.
    if (receiver_lives) {
        ASSERT_TRUE(wait_mark(kReceiver, "ended", seconds(60)));
    } else {
        start(kReceiver, {{"role", "receiver"}, {"restore", true}, {"resend", true}});
        ASSERT_TRUE(wait_mark(kReceiver, "restored", seconds(120)));
    }
    EXPECT_TRUE(stored(kReceiver, ".part").empty());
    EXPECT_EQ(item_digests(kReceiver), before) << "the large file was not cut off by the fault";
    EXPECT_EQ(logs_[kReceiver].storage.back(), storage_before);

    if (!sender_lives) {
        expect_passed(finish(kReceiver),
                      {"first-received", "receiving", "ended", "first-post-only"});
        start(kSender,
              {{"role", "sender-history"}, {"restore", true}, {"first", "Before the fault"}});
        expect_passed(finish(kSender), {"session-restored", "history-as-it-stood", "no-draft"});
        return;
    }

    // The cause goes away; the same draft goes through.
    if (c.fault == Fault::cut_link)
        cut_link(false);
    if (c.fault == Fault::fill_disk)
        fs::remove(filler);
    if (retry == "input") {
        ASSERT_TRUE(wait_mark(kSender, "waiting", seconds(60)));
        ASSERT_TRUE(send_line(kSender, "recovered"));
    }
    std::vector<std::string> sender_checks = {"signed-in",
                                              "friend-online",
                                              "attached-first",
                                              "first-sent",
                                              "attached-large",
                                              "sending",
                                              "ended",
                                              "draft-kept",
                                              "prepared-copy-released",
                                              "no-post-for-the-failed-send",
                                              "sent-again",
                                              "draft-dropped",
                                              "two-posts"};
    if (retry == "online") {
        sender_checks.push_back("friend-gone");
        sender_checks.push_back("friend-back");
    } else {
        sender_checks.push_back("recovered");
    }
    expect_passed(finish(kSender), sender_checks);
    expect_passed(finish(kReceiver),
                  receiver_lives
                      ? std::vector<std::string>{"first-received", "receiving", "ended",
                                                 "first-post-only", "received-again", "two-posts"}
                      : std::vector<std::string>{"session-restored", "first-post-only",
                                                 "received-again", "two-posts"});
    auto after = item_digests(kReceiver);
    for (const auto& [id, digest] : before) {
        EXPECT_EQ(after[id], digest) << id;
        after.erase(id);
    }
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.begin()->second, large_digest);
    EXPECT_TRUE(stored(kReceiver, ".part").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SendFault,
    ::testing::Values(FaultCase{"ReceiverKilled", Fault::kill_receiver, 128 * kMiB,
                                "Peer offline. Try again later.", nullptr},
                      FaultCase{"LinkCut", Fault::cut_link, 128 * kMiB,
                                "No direct connection on these networks.",
                                "No direct connection on these networks."},
                      FaultCase{"DiskFull", Fault::fill_disk, 64 * kMiB, "Transfer interrupted.",
                                "Transfer failed. Check file access and integrity."},
                      FaultCase{"SenderKilled", Fault::kill_sender, 128 * kMiB, nullptr,
                                "Peer offline. Try again later."},
                      FaultCase{"ByteFlippedOnTheWayToTheDisk", Fault::flip_byte, 64 * kMiB,
                                "Transfer interrupted.",
                                "Transfer failed. Check file access and integrity."}),
    [](const ::testing::TestParamInfo<FaultCase>& each) { return std::string(each.param.name); });

// The service stops and starts again while both are signed in: each page shows that it
// reconnects, comes back online by itself within one retry, sees the other online again, and a
// small send goes through.
TEST_F(FaultRun, TheServiceComesBackWhileBothAreSignedIn) {
    if (HasFailure())
        return;
    if (make_sources().empty())
        GTEST_SKIP() << "ffmpeg could not make the picture";
    start(kReceiver, {{"role", "through-restart"}, {"sends", false}});
    start(kSender, {{"role", "through-restart"}, {"sends", true}},
          {json{{"paths", {notes_.string()}}}.dump()});
    for (const auto* who : {kSender, kReceiver})
        ASSERT_TRUE(wait_mark(who, "online", seconds(120))) << who;
    stop_service();
    for (const auto* who : {kSender, kReceiver})
        ASSERT_TRUE(wait_mark(who, "reconnecting", seconds(60))) << who;
    start_service();
    const auto back = Clock::now();
    for (const auto* who : {kSender, kReceiver}) {
        ASSERT_TRUE(wait_mark(who, "back-online", seconds(120))) << who;
        std::optional<Clock::time_point> online;
        for (const auto& [when, text] : logs_[who].presence)
            if (when >= back && text == "Online" && !online)
                online = when;
        ASSERT_TRUE(online.has_value()) << who;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(*online - back);
        std::cout << who << " online again " << took.count() << " ms after the service\n";
        EXPECT_LE(took, kReconnectDelay + kRoom) << who;
    }
    expect_passed(finish(kSender),
                  {"signed-in", "online", "reconnecting", "friend-offline-meanwhile", "back-online",
                   "friend-online-again", "attached", "sent"});
    expect_passed(finish(kReceiver),
                  {"signed-in", "online", "reconnecting", "friend-offline-meanwhile", "back-online",
                   "friend-online-again", "received"});
}

}  // namespace
}  // namespace brindlecap::testing
