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
#include <thread>
#include <vector>

#include "system_run.hpp"

namespace brindlecap::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint16_t kQueue = 24;
// Every UDP packet but those of the STUN server and of mDNS: whichever addresses the two
// engines pair, their packets are delayed.
const std::vector<std::string> kRule = {
    "OUTPUT",        "-p",         "udp", "-m",      "multiport",   "!",
    "--ports",       "5353,19302", "-j",  "NFQUEUE", "--queue-num", std::to_string(kQueue),
    "--queue-bypass"};

fs::path iptables() {
    for (const char* path : {"/usr/sbin/iptables", "/sbin/iptables", "/usr/bin/iptables"}) {
        if (access(path, X_OK) == 0)
            return path;
    }
    return {};
}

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
    // Packet ids in the order queued, with the time each may go.
    std::deque<std::pair<std::uint32_t, Clock::time_point>> due;
    std::uint32_t last_id = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
    fs::path rule_log;
    bool rule = false;

    static int on_packet(nfq_q_handle*, nfgenmsg*, nfq_data* data, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        if (const auto* header = nfq_get_msg_packet_hdr(data)) {
            impl.last_id = ntohl(header->packet_id);
            impl.due.emplace_back(impl.last_id, Clock::now() + impl.delay);
        }
        return 0;
    }

    // One verdict lets through every packet up to the newest id that is due.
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
            auto wait = std::chrono::milliseconds(50);
            if (!due.empty()) {
                wait = std::chrono::duration_cast<std::chrono::milliseconds>(due.front().second -
                                                                             Clock::now());
            }
            pollfd poll_fd{fd, POLLIN, 0};
            const auto wait_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::max(wait, std::chrono::milliseconds(0)));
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

std::string DelayedLink::start(std::chrono::microseconds delay, const fs::path& log) {
    if (running())
        return {};
    const fs::path program = iptables();
    if (program.empty())
        return "no iptables(8) to queue the packets (install iptables)";
    auto& impl = *impl_;
    impl.delay = delay;
    impl.rule_log = log;
    impl.handle = nfq_open();
    if (!impl.handle)
        return "no netfilter queue (nfq_open failed; needs root or CAP_NET_ADMIN)";
    nfq_bind_pf(impl.handle, AF_INET);
    impl.queue = nfq_create_queue(impl.handle, kQueue, &Impl::on_packet, &impl);
    if (!impl.queue || nfq_set_mode(impl.queue, NFQNL_COPY_META, 0) < 0) {
        stop();
        return "the netfilter queue could not be set up";
    }
    nfq_set_queue_maxlen(impl.queue, 1 << 16);
    impl.fd = nfq_fd(impl.handle);
    nfnl_rcvbufsiz(nfq_nfnlh(impl.handle), 32U << 20);
    const int on = 1;
    setsockopt(impl.fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &on, sizeof on);
    if (run(program, with("-A", kRule), log) != std::optional<int>(0)) {
        stop();
        return "iptables could not add the queue rule: " + read_text(log);
    }
    impl.rule = true;
    impl.stopping = false;
    impl.thread = std::thread([&impl] { impl.run(); });
    return {};
}

void DelayedLink::stop() {
    auto& impl = *impl_;
    if (impl.rule) {
        if (const fs::path program = iptables(); !program.empty())
            (void)run(program, with("-D", kRule), impl.rule_log);
        impl.rule = false;
    }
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

}  // namespace brindlecap::testing
