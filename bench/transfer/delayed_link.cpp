/*
 * Holds matching packets in a netfilter queue and gives each a verdict, drop or accept, once its
 * due time has come. `start()` sets up the queue and its socket, adds the iptables rules and then
 * starts one thread. That thread reads packet notices, `on_packet()` drops each packet or files it
 * with a due time, and `release()` accepts those whose time is up. Only the trace is shared while
 * the thread runs, under `trace_mutex`; the other state is set before the thread starts or touched
 * after it is joined. `stop()` undoes the steps and also cleans up after a `start()` that failed
 * halfway.
 */
#include "delayed_link.hpp"

#include <arpa/inet.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "system_run.hpp"

namespace brindlecap::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint16_t kQueue = 24;
// Only the IP and UDP or TCP headers are copied to this process: ports and length.
constexpr std::uint32_t kCopiedBytes = 60 + 4;
// Every UDP packet but those of the STUN server and of mDNS: whichever addresses the two
// engines pair, their packets are delayed. And the link-measuring TCP stream.
const std::vector<std::vector<std::string>> kRules = {
    {"INPUT", "-p", "udp", "-m", "multiport", "!", "--ports", "5353,19302", "-j", "NFQUEUE",
     "--queue-num", std::to_string(kQueue), "--queue-bypass"},
    {"INPUT", "-p", "tcp", "-m", "multiport", "--ports", std::to_string(DelayedLink::kStreamPort),
     "-j", "NFQUEUE", "--queue-num", std::to_string(kQueue), "--queue-bypass"},
};

fs::path iptables() {
    for (const char* path : {"/usr/sbin/iptables", "/sbin/iptables", "/usr/bin/iptables"}) {
        if (access(path, X_OK) == 0)
            return path;
    }
    return {};
}

// iptables wants the verb ahead of the chain name, so both words go in front: "-w -A INPUT -p udp
// ...". "-w" waits for the xtables lock instead of failing when another iptables holds it.
std::vector<std::string> with(const char* verb, std::vector<std::string> rule) {
    rule.insert(rule.begin(), {"-w", verb});
    return rule;
}

}  // namespace

struct DelayedLink::Impl {
    nfq_handle* handle = nullptr;
    nfq_q_handle* queue = nullptr;
    int fd = -1;
    Clock::duration delay{};
    double loss = 0;
    double rate = 0;  // bytes a second; 0 for no limit
    Clock::time_point last_due{};
    // The fixed seed makes the order of drops repeatable from run to run. `start()` does not
    // reseed, so a restarted link goes on in the same sequence.
    std::mt19937_64 random{24};
    std::uniform_real_distribution<double> uniform{0.0, 1.0};
    std::mutex trace_mutex;
    bool tracing = false;
    std::vector<Packet> traced;
    // Packet ids in the order queued, with the time each may go.
    std::deque<std::pair<std::uint32_t, Clock::time_point>> due;
    std::uint32_t last_id = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
    fs::path rule_log;
    // How many of `kRules` are in place, counted from the first, so that `stop()` deletes just
    // those.
    std::size_t rules = 0;

    static Packet describe(nfq_data* data) {
        Packet packet;
        unsigned char* bytes = nullptr;
        const int length = nfq_get_payload(data, &bytes);
        if (length < 20 || !bytes)
            return packet;
        // The length comes from the IP header, not from what was copied: 0x05 0xdc gives 1500
        // though at most 64 bytes are here.
        packet.bytes = static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]);
        // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20, so the ports are bytes 20
        // to 23. The longest header is 60 bytes, which still leaves the ports within the copied
        // part.
        const int header = (bytes[0] & 0x0f) * 4;
        if (length >= header + 4) {
            packet.from_port = static_cast<std::uint16_t>((bytes[header] << 8) | bytes[header + 1]);
            packet.to_port =
                static_cast<std::uint16_t>((bytes[header + 2] << 8) | bytes[header + 3]);
        }
        return packet;
    }

    // Runs on the link's thread, inside `nfq_handle_packet()`. A packet that is not dropped gets
    // no verdict here, and so stays in the kernel until `release()`.
    static int on_packet(nfq_q_handle*, nfgenmsg*, nfq_data* data, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        const auto* header = nfq_get_msg_packet_hdr(data);
        if (!header)
            return 0;
        const auto now = Clock::now();
        const std::uint32_t id = ntohl(header->packet_id);
        impl.last_id = id;
        const bool drop = impl.loss > 0 && impl.uniform(impl.random) < impl.loss;
        {
            std::lock_guard lock(impl.trace_mutex);
            if (impl.tracing) {
                Packet packet = describe(data);
                // Wall-clock time, to match other logs; due times use the steady clock, which
                // never jumps.
                packet.at_ms = std::chrono::duration<double, std::milli>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
                packet.dropped = drop;
                impl.traced.push_back(packet);
            }
        }
        // A dropped packet leaves `last_due` alone, so it takes up no time on the limited link.
        if (drop) {
            nfq_set_verdict(impl.queue, id, NF_DROP, 0, nullptr);
            return 0;
        }
        auto at = now + impl.delay;
        if (impl.rate > 0) {
            // One packet after the other at the link's rate, as a bottleneck spaces them.
            const auto on_wire = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(describe(data).bytes / impl.rate));
            // At 50e6 bytes a second 1500 bytes take 30 µs: three such packets arriving together
            // with a 10 ms delay are due after 10, 10.03 and 10.06 ms. After a pause the plain
            // delay is the later time and wins. Due times thus never go backwards, which
            // `release()` relies on when it looks only at the front.
            at = std::max(at, impl.last_due + on_wire);
        }
        impl.last_due = at;
        impl.due.emplace_back(id, at);
        return 0;
    }

    // One verdict lets through every packet up to the newest id that is due (a dropped one has
    // had its verdict already).
    void release(Clock::time_point now) {
        std::optional<std::uint32_t> through;
        while (!due.empty() && due.front().second <= now) {
            through = due.front().first;
            due.pop_front();
        }
        if (through)
            nfq_set_verdict_batch(queue, *through, NF_ACCEPT);
    }

    void run() {
        std::vector<char> buffer(1 << 16);
        while (!stopping) {
            // With nothing queued, this bounds how long `stop()` waits for the thread to notice
            // `stopping`.
            std::chrono::nanoseconds wait = std::chrono::milliseconds(50);
            if (!due.empty())
                wait = due.front().second - Clock::now();
            pollfd poll_fd{fd, POLLIN, 0};
            // The front packet may be overdue already, and `ppoll()` rejects a negative timeout.
            // Its nanoseconds matter too: whole milliseconds could not keep packets 30 µs apart.
            const auto wait_ns = std::max(wait, std::chrono::nanoseconds(0));
            timespec timeout{static_cast<time_t>(wait_ns.count() / 1'000'000'000),
                             static_cast<long>(wait_ns.count() % 1'000'000'000)};
            if (ppoll(&poll_fd, 1, &timeout, nullptr) > 0) {
                for (;;) {
                    const auto got = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                    if (got <= 0)
                        break;  // drained, or a notice lost to a full buffer: a later verdict
                                // lets its packet through too
                    nfq_handle_packet(handle, buffer.data(), static_cast<int>(got));
                }
            }
            release(Clock::now());
        }
    }
};

DelayedLink::DelayedLink() : impl_(std::make_unique<Impl>()) {}

DelayedLink::~DelayedLink() {
    stop();
}

bool DelayedLink::running() const {
    return impl_->thread.joinable();
}

std::string DelayedLink::start(std::chrono::microseconds delay, const fs::path& log, double loss,
                               double rate) {
    // A running link keeps its old delay, loss and rate, and the call still reports success; call
    // `stop()` first to change them.
    if (running())
        return {};
    const fs::path program = iptables();
    if (program.empty())
        return "no iptables(8) to queue the packets (install iptables)";
    auto& impl = *impl_;
    impl.delay = delay;
    impl.loss = loss;
    impl.rate = rate;
    // A due time left from an earlier run could lie ahead and hold back the first packets of this
    // one.
    impl.last_due = {};
    impl.rule_log = log;
    impl.handle = nfq_open();
    if (!impl.handle)
        return "no netfilter queue (nfq_open failed; needs root or CAP_NET_ADMIN)";
    nfq_bind_pf(impl.handle, AF_INET);
    impl.queue = nfq_create_queue(impl.handle, kQueue, &Impl::on_packet, &impl);
    if (!impl.queue || nfq_set_mode(impl.queue, NFQNL_COPY_PACKET, kCopiedBytes) < 0) {
        stop();
        return "the netfilter queue could not be set up";
    }
    // Packets wait in the kernel for the whole delay, so the queue must hold all that arrive
    // meanwhile: 10 ms at 50e6 bytes a second is about 333 packets of 1500 bytes.
    nfq_set_queue_maxlen(impl.queue, 1 << 16);
    impl.fd = nfq_fd(impl.handle);
    nfnl_rcvbufsiz(nfq_nfnlh(impl.handle), 32U << 20);
    const int on = 1;
    setsockopt(impl.fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &on, sizeof on);
    // The rules come after the queue is bound. Each is counted only once added, so if the second
    // fails, `stop()` removes the first alone.
    for (const auto& rule : kRules) {
        if (run(program, with("-A", rule), log) != std::optional<int>(0)) {
            stop();
            return "iptables could not add the queue rule: " + read_text(log);
        }
        ++impl.rules;
    }
    impl.stopping = false;
    impl.thread = std::thread([&impl] { impl.run(); });
    return {};
}

void DelayedLink::stop() {
    auto& impl = *impl_;
    // The rules go first, so that no new packets are queued during the teardown. The thread is
    // joined next, because `due` and the queue have no lock.
    if (const fs::path program = iptables(); !program.empty()) {
        for (std::size_t rule = 0; rule < impl.rules; ++rule)
            (void)run(program, with("-D", kRules[rule]), impl.rule_log);
    }
    impl.rules = 0;
    impl.stopping = true;
    if (impl.thread.joinable())
        impl.thread.join();
    if (impl.queue) {
        // Whatever is still queued goes now.
        impl.release(Clock::time_point::max());
        nfq_set_verdict_batch(impl.queue, impl.last_id, NF_ACCEPT);
        nfq_destroy_queue(impl.queue);
        impl.queue = nullptr;
    }
    if (impl.handle) {
        nfq_close(impl.handle);
        impl.handle = nullptr;
    }
    impl.due.clear();
}

void DelayedLink::trace(bool on) {
    auto& impl = *impl_;
    std::lock_guard lock(impl.trace_mutex);
    // Switching on twice keeps what was gathered; switching off keeps it until it is taken or a
    // new trace begins.
    if (on && !impl.tracing)
        impl.traced.clear();
    impl.tracing = on;
}

std::vector<DelayedLink::Packet> DelayedLink::take_trace() {
    auto& impl = *impl_;
    std::lock_guard lock(impl.trace_mutex);
    return std::exchange(impl.traced, {});
}

}  // namespace brindlecap::testing
