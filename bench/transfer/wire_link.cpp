/*
 * Lays a virtual Ethernet wire between two local addresses and runs the process that delays, drops
 * or throttles its frames. Building makes the links, then the routing rules, fixed neighbours and
 * kernel settings, then starts the hub daemon and finally a first filter without delay or loss.
 * Each later start stops the running filter and launches another on the same hub and tap, so the
 * network is laid once and only the filter changes. The hub's pid doubles as the mark that the
 * wire is built. Failures come back as text, mostly with the log of the failing tool.
 */
#include "wire_link.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "private_network.hpp"
#include "system_run.hpp"

namespace brindlecap::testing {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kFolders = {"/usr/sbin", "/sbin", "/usr/bin", "/bin"};

// Tries the fixed folders in order, not PATH; an empty path means no executable was found, which
// callers test with empty().
fs::path program(const std::string& name) {
    for (const auto& folder : kFolders) {
        const fs::path path = fs::path(folder) / name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// From ip(8), not /sys: sysfs shows the namespace it was mounted in, not this thread's.
std::string mac_of(const fs::path& ip, const std::string& link) {
    const std::string command = ip.string() + " -o link show " + link;
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return {};
    std::string text(4096, '\0');
    text.resize(fread(text.data(), 1, text.size(), out));
    pclose(out);
    // The label is 11 characters and a MAC 17 (six hex pairs, five colons), hence the two numbers.
    const auto at = text.find("link/ether ");
    return at == std::string::npos ? std::string() : text.substr(at + 11, 17);
}

}  // namespace

// The filter is a child and is reaped; the hub made itself a daemon, so it can only be signalled,
// not waited for.
WireLink::~WireLink() {
    stop_filter();
    if (switch_pid_ > 0) {
        kill(switch_pid_, SIGTERM);
        switch_pid_ = -1;
    }
}

std::string WireLink::build(const fs::path& folder) {
    if (built())
        return {};
    const fs::path ip = program("ip");
    const fs::path sysctl = program("sysctl");
    const fs::path hub = program("vde_switch");
    if (ip.empty() || sysctl.empty())
        return "no ip or sysctl";
    if (hub.empty() || program("wirefilter").empty())
        return "no vde_switch or wirefilter (Debian packages vde-switch and vde2)";
    folder_ = folder;
    fs::create_directories(folder_);
    const fs::path log = folder_ / "set-up.log";
    const std::string a = PrivateNetwork::kAddressA;
    const std::string b = PrivateNetwork::kAddressB;
    // brc0 - x0 [bridge wire0] tap0 = hub = wirefilter = tap1 [bridge wire1] x1 - brc1
    std::vector<std::vector<std::string>> steps = {
        {"link", "del", "brc0"},
        {"link", "add", "brc0", "type", "veth", "peer", "name", "x0"},
        {"link", "add", "brc1", "type", "veth", "peer", "name", "x1"},
        {"link", "add", "wire0", "type", "bridge"},
        {"link", "add", "wire1", "type", "bridge"},
        {"tuntap", "add", "tap0", "mode", "tap"},
        {"tuntap", "add", "tap1", "mode", "tap"},
    };
    // Set before the links go up, since the kernel would otherwise give each an IPv6 link-local
    // address at that moment.
    for (const char* link : {"brc0", "brc1", "x0", "x1", "wire0", "wire1", "tap0", "tap1"})
        steps.push_back({"link", "set", link, "addrgenmode", "none"});
    for (const auto& [port, bridge] : std::vector<std::pair<const char*, const char*>>{
             {"x0", "wire0"}, {"tap0", "wire0"}, {"x1", "wire1"}, {"tap1", "wire1"}}) {
        steps.push_back({"link", "set", port, "master", bridge});
    }
    for (const char* link : {"x0", "x1", "wire0", "wire1", "tap0", "tap1", "brc0", "brc1"})
        steps.push_back({"link", "set", link, "up"});
    // Addresses and routes follow the "up" steps: the kernel refuses a route over a link that is
    // down, or a src address it does not hold.
    steps.push_back({"addr", "add", a + "/24", "dev", "brc0"});
    steps.push_back({"addr", "add", b + "/24", "dev", "brc1"});
    steps.push_back({"route", "replace", "default", "via", b, "dev", "brc0"});
    // What this host sends to either address leaves by the other address's link (the engines'
    // sockets are bound to no address, so the destination alone decides); what comes in is
    // local.
    steps.push_back({"route", "add", b, "dev", "brc0", "src", a, "table", "201"});
    steps.push_back({"route", "add", a, "dev", "brc1", "src", b, "table", "202"});
    // "iif lo" matches what this host itself sends. A packet to b meets pref 10 and leaves by
    // brc0; arriving on brc1 it no longer matches, falls to pref 100 and is delivered locally. The
    // local table gets its new rule before pref 0 goes, so it is never without one.
    steps.push_back({"rule", "add", "pref", "10", "iif", "lo", "to", b, "lookup", "201"});
    steps.push_back({"rule", "add", "pref", "10", "iif", "lo", "to", a, "lookup", "202"});
    steps.push_back({"rule", "add", "pref", "100", "lookup", "local"});
    steps.push_back({"rule", "del", "pref", "0"});
    for (const auto& step : steps) {
        if (run(ip, step, log) != std::optional<int>(0))
            return "ip " + joined(step) + " failed: " + read_text(log);
    }
    // Permanent entries spare the wire any ARP exchange: frames for b leave brc0 already bearing
    // the MAC of brc1. The links must exist by now, as their MACs are read here.
    for (const auto& [address, link, peer] :
         std::vector<std::array<std::string, 3>>{{b, "brc0", "brc1"}, {a, "brc1", "brc0"}}) {
        const std::vector<std::string> step = {"neigh",          "replace", address, "lladdr",
                                               mac_of(ip, peer), "dev",     link,    "nud",
                                               "permanent"};
        if (run(ip, step, log) != std::optional<int>(0))
            return "ip " + joined(step) + " failed: " + read_text(log);
    }
    // Packets arrive bearing one of this host's own addresses as source, which the kernel drops by
    // default. For rp_filter the higher of "all" and the link's value counts, so both are set to
    // 0.
    for (const char* setting :
         {"net.ipv4.conf.all.accept_local=1", "net.ipv4.conf.brc0.accept_local=1",
          "net.ipv4.conf.brc1.accept_local=1", "net.ipv4.conf.all.rp_filter=0",
          "net.ipv4.conf.brc0.rp_filter=0", "net.ipv4.conf.brc1.rp_filter=0"}) {
        if (run(sysctl, {"-q", "-w", setting}, log) != std::optional<int>(0))
            return std::string("sysctl ") + setting + " failed: " + read_text(log);
    }
    const fs::path pidfile = folder_ / "hub.pid";
    const std::vector<std::string> hub_args = {
        "--daemon",  "--hub",         "--tap", "tap0", "--sock", (folder_ / "hub").string(),
        "--pidfile", pidfile.string()};
    if (run(hub, hub_args, folder_ / "hub.log", "/dev/null") != std::optional<int>(0))
        return "vde_switch failed: " + read_text(folder_ / "hub.log");
    // Waits up to 50 times 20 ms, about a second, for the daemon to write its pid; a failed read
    // leaves the value at or below 0, so the loop goes on.
    for (int wait = 0; wait < 50 && switch_pid_ <= 0; ++wait) {
        std::ifstream in(pidfile);
        if (!(in >> switch_pid_))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (switch_pid_ <= 0)
        return "vde_switch gave no pid";
    return plain();
}

void WireLink::stop_filter() {
    if (filter_pid_ > 0) {
        kill(filter_pid_, SIGTERM);
        // Blocks until the old filter is gone, so it has let go of tap1 before the next one opens
        // it.
        waitpid(filter_pid_, nullptr, 0);
        filter_pid_ = -1;
    }
    if (filter_input_ >= 0) {
        close(filter_input_);
        filter_input_ = -1;
    }
}

std::string WireLink::start(std::chrono::milliseconds delay, double loss, double rate) {
    if (!built())
        return "no wire";
    stop_filter();
    std::vector<std::string> args = {"wirefilter", "-v",
                                     (folder_ / "hub").string() + ":tap://tap1"};
    if (delay.count() > 0) {
        args.push_back("-d");
        args.push_back(std::to_string(delay.count()));
    }
    if (loss > 0) {
        args.push_back("-l");
        // wirefilter takes a percentage: a loss of 0.02 becomes "2.000000".
        args.push_back(std::to_string(loss * 100));
    }
    if (rate > 0) {
        args.push_back("-b");
        args.push_back(std::to_string(static_cast<long long>(rate)));
    }
    int input[2];
    // Close-on-exec keeps the write end out of every program started from here; a copy held
    // elsewhere would keep wirefilter's input open after this side closes it. The dup2 copy on
    // descriptor 0 does not inherit the flag.
    if (pipe2(input, O_CLOEXEC) != 0)
        return "no pipe";
    const fs::path log = folder_ / "wirefilter.log";
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(input[0], 0);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const fs::path filter = program("wirefilter");
        execv(filter.c_str(), argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent. The parent then finds the child ended in its check below.
        _exit(127);
    }
    close(input[0]);
    if (pid < 0) {
        close(input[1]);
        return "fork failed";
    }
    filter_pid_ = pid;
    filter_input_ = input[1];
    // Its plugs take a moment; a wirefilter that ended at once says why in its log.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // WNOHANG gives 0 while the filter runs. If it gives the pid, the child is already reaped, so
    // the field is cleared lest stop_filter signal a number the system may have reused.
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
        filter_pid_ = -1;
        return "wirefilter ended: " + read_text(log);
    }
    return {};
}

}  // namespace brindlecap::testing
