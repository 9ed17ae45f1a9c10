/*
 * Gives a test thread a network namespace of its own and runs the system fixture inside it. SetUp
 * enters the namespace before the base SetUp, because processes take over the namespace of the
 * thread that starts them. It then starts a STUN server when the compiled host is on loopback.
 * Whatever enter() cannot set up comes back as text and becomes the reason for a skip. TearDown
 * goes the opposite way: base fixture, STUN server, then the namespace.
 */
#include "private_network.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace brindlecap::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Folders are tried in order and the first executable match wins; an empty path means that none
// had one.
fs::path find_program(const std::string& name, const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        const fs::path candidate = fs::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Searched instead of PATH, which often lacks the sbin folders for ordinary users.
const std::vector<std::string> kSystemFolders = {"/usr/sbin", "/sbin", "/usr/bin", "/bin"};

// The STUN host the build hands the page, worked out as the program does.
std::string compiled_stun_host(const std::string& service_host) {
    // Three cases: "none" switches STUN off, other text is the host itself, and an empty setting
    // falls back to the service host.
    const std::string setting = BRINDLECAP_E2E_STUN_HOST;
    if (setting == "none")
        return {};
    if (!setting.empty())
        return setting;
    if (service_host.starts_with('[')) {
        const auto end = service_host.find(']');
        return service_host.substr(0, end == std::string::npos ? service_host.size() : end + 1);
    }
    return service_host.substr(0, service_host.find(':'));
}

}  // namespace

std::string PrivateNetwork::enter(const fs::path& log) {
    if (entered())
        return {};
    const fs::path ip = find_program("ip", kSystemFolders);
    if (ip.empty())
        return "no ip(8) to set up a private network (install iproute2)";
    // Opened before unshare, since afterwards the same path would name the new namespace. It goes
    // through thread-self because a network namespace belongs to a thread, and close-on-exec keeps
    // the descriptor out of the programs started later.
    const int original = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original < 0)
        return std::string("cannot read the network namespace: ") + std::strerror(errno);
    if (unshare(CLONE_NEWNET) != 0) {
        // Saved first, because close() may overwrite errno.
        const int error = errno;
        close(original);
        return std::string("no private network namespace (unshare: ") + std::strerror(error) +
               "; needs root or CAP_SYS_ADMIN)";
    }
    // From here entered() is true, so leave() can also undo a setup that fails halfway.
    original_ = original;
    // The order matters: the default route comes last because its gateway is reachable only once
    // brc0 is up with an address in the same /24.
    const std::vector<std::vector<std::string>> steps = {
        {"link", "set", "lo", "up"},
        {"link", "add", "brc0", "type", "veth", "peer", "name", "brc1"},
        // No IPv6 link-local addresses: they would appear a moment after the links come up,
        // once duplicate address detection ends, and the web engine takes that for a change of
        // network that fails the connections then being made.
        {"link", "set", "brc0", "addrgenmode", "none"},
        {"link", "set", "brc1", "addrgenmode", "none"},
        {"addr", "add", std::string(kAddressA) + "/24", "dev", "brc0"},
        {"addr", "add", std::string(kAddressB) + "/24", "dev", "brc1"},
        {"link", "set", "brc0", "up"},
        {"link", "set", "brc1", "up"},
        {"route", "add", "default", "via", kAddressB, "dev", "brc0"},
    };
    for (const auto& step : steps) {
        // Comparing with an optional holding 0 makes an empty result count as a failure, just like
        // a nonzero exit code.
        if (run(ip, step, log) != std::optional<int>(0)) {
            std::string command = "ip";
            for (const auto& word : step)
                command += " " + word;
            leave();
            return command + " failed: " + read_text(log);
        }
    }
    return {};
}

void PrivateNetwork::leave() {
    // Makes a repeated call harmless: the destructor calls this again after TearDown has already
    // left.
    if (original_ < 0)
        return;
    // Processes started inside keep the private namespace alive until they end.
    setns(original_, CLONE_NEWNET);
    close(original_);
    original_ = -1;
}

void PrivateNetworkRun::SetUp() {
    const std::string why = network_.enter(home() / "network.log");
    if (!why.empty())
        GTEST_SKIP() << why;
    SystemRun::SetUp();
    // A skip inside the base SetUp only returns from that function, so without this check a server
    // would be started for a test that will not run.
    if (IsSkipped())
        return;
    stun_host_ = compiled_stun_host(service_host());
    if (stun_host_.empty())
        return;
    // Only these two spellings count as local; a host such as "[::1]" skips as well.
    if (stun_host_ != "127.0.0.1" && stun_host_ != "localhost")
        GTEST_SKIP() << "the build's STUN host " << stun_host_
                     << " is not in the test network (build with -DBRINDLECAP_STUN_HOST=none, or "
                        "with the service on 127.0.0.1)";
    // A STUN-only server on the compiled host, inside the namespace; no relay.
    const fs::path turnserver = find_program("turnserver", kSystemFolders);
    if (turnserver.empty())
        GTEST_SKIP() << "the build names the STUN host " << stun_host_
                     << " but coturn's turnserver is not installed (scripts/setup.sh)";
    const fs::path folder = home() / "stun";
    fs::create_directories(folder);
    const fs::path log = folder / "turn.log";
    // Log, pid file and database stay under the test's home. With --simple-log coturn uses the log
    // name as given, without adding a pid or date, and the wait below reads that very file.
    stun_ =
        std::make_unique<AppProcess>(turnserver,
                                     std::vector<std::string>{"-n",
                                                              "-v",
                                                              "--stun-only",
                                                              "--no-cli",
                                                              "--no-tls",
                                                              "--no-dtls",
                                                              "--no-tcp",
                                                              "--no-tcp-relay",
                                                              "--no-rfc5780",
                                                              "--listening-ip",
                                                              "127.0.0.1",
                                                              "--listening-port",
                                                              "19302",
                                                              "--log-file",
                                                              log.string(),
                                                              "--simple-log",
                                                              "--no-stdout-log",
                                                              "--pidfile",
                                                              (folder / "turnserver.pid").string(),
                                                              "--db",
                                                              (folder / "turndb").string()},
                                     std::map<std::string, std::string>{}, folder / "stderr.log");
    ASSERT_TRUE(stun_->started());
    // Ready once it has opened its listening socket.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (read_text(log).find("UDP listener opened on") != std::string::npos)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the STUN server did not start: " << read_text(log)
           << read_text(folder / "stderr.log");
}

void PrivateNetworkRun::make_friends(const std::string& a, const std::string& b) {
    add_approved_user(a, kPassword);
    add_approved_user(b, kPassword);
    // The username in each body is the other party, while the token says who acts: a asks b, then
    // b accepts a.
    const auto [asked, request] = service_request(
        "POST", "friends", {{"username", b}, {"action", "request"}}, login(a, kPassword));
    EXPECT_TRUE(asked >= 200 && asked < 300) << request.dump();
    const auto [accepted, accept] = service_request(
        "POST", "friends", {{"username", a}, {"action", "accept"}}, login(b, kPassword));
    EXPECT_TRUE(accepted >= 200 && accepted < 300) << accept.dump();
}

void PrivateNetworkRun::TearDown() {
    // Also runs after a skipped SetUp, when there may be no server and no namespace; both calls
    // below accept that.
    SystemRun::TearDown();
    stun_.reset();
    network_.leave();
}

}  // namespace brindlecap::testing
