// The transfer benchmark (printed, not a test): two real instances in the whole-system tests'
// private network, in one run:
//   (a) the raw ceiling: the transfer's message pattern over a data channel between the two
//       pages, memory to memory;
//   (b) the real road: runFileTransfer from a prepared 1 GiB file to a stored item, hashed on
//       both sides, the chunks over the byte lane;
//   over links that delay every packet 10 and 25 ms each way, 10 ms with 1 % of the packets
//   lost, and 10 ms through a 400 Mbit/s bottleneck: a plain TCP stream (the link itself), the
//   free-flowing data channel (no acknowledgements), (a') and (b') as (a) and (b), the window bound
//   the wire allows (one batch of 256 KiB a round trip), the engine's own figures, a trace of the
//   packets on the link and the timeline of one batch; (c) the whole road as a person sees it:
//   "Send" pressed in the page's composer until "Sent ·
//       SHA-256 verified", for a 256 MiB text file, preparation and connection set-up included;
// every ratio, each process's resident memory during (b) and its peak over the run (all web
// processes included), and the page's incremental SHA-256 against `openssl dgst -sha256` on the
// same bytes.
// The delay is this process's netfilter queue, or with BRINDLECAP_BENCH_LINK=wire a wirefilter
// wire (Debian packages vde-switch and vde2); BRINDLECAP_BENCH_QUICK=1 runs the delayed links
// alone. Each phase's packet trace goes to e2e-logs/bench-transfer/ in the build folder, where
// batch_timeline.py lays one batch of both pages and the link side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "private_network.hpp"
#include "wire_link.hpp"
#ifdef BRINDLECAP_BENCH_DELAYED_LINK
#include "delayed_link.hpp"
#endif

namespace brindlecap::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kSender = "alice";
constexpr const char* kReceiver = "bob";
constexpr std::uint64_t kFileBytes = 1ULL << 30;
constexpr std::uint64_t kHashBytes = 128ULL << 20;
constexpr std::uint64_t kDelayedBytes = 32ULL << 20;
constexpr std::uint64_t kFlowBytes = 64ULL << 20;
constexpr std::uint64_t kStreamBytes = 32ULL << 20;
constexpr std::uint64_t kWholeBytes = 256ULL << 20;
constexpr double kBatchBytes = 8 * 32768.0;

struct LinkSetting {
    const char* name;
    std::chrono::milliseconds delay;  // each way
    double loss;                      // share of packets dropped, each way
    double rate = 0;                  // bytes a second, both ways in one line; 0 for no limit
};
// The last spaces the packets as a 400 Mbit/s bottleneck would: the engines' bursts spread.
constexpr LinkSetting kLinks[] = {
    {"10ms", std::chrono::milliseconds(10), 0},
    {"25ms", std::chrono::milliseconds(25), 0},
    {"10ms-1%", std::chrono::milliseconds(10), 0.01},
    {"10ms-400M", std::chrono::milliseconds(10), 0, 50e6},
};

const LinkSetting* link_named(const std::string& name) {
    for (const auto& link : kLinks) {
        if (name == link.name)
            return &link;
    }
    return nullptr;
}

#ifdef BRINDLECAP_BENCH_DELAYED_LINK
using Packet = DelayedLink::Packet;
#else
struct Packet {
    double at_ms = 0;
    std::uint16_t from_port = 0, to_port = 0, bytes = 0;
    bool dropped = false;
};
#endif

// Turns the delayed link on and off when the sending page asks, keeps the trace of each phase;
// says why when it cannot. Two kinds of delay: the netfilter queue of this process (DelayedLink)
// or a wire through wirefilter (WireLink, BRINDLECAP_BENCH_LINK=wire), where the queue only
// keeps the trace (no delay) as the packets come off the wire.
class LinkDelay {
  public:
    LinkDelay(fs::path log, bool wire) : log_(std::move(log)), wire_(wire) {
#ifdef BRINDLECAP_BENCH_DELAYED_LINK
        // Tried once before the pages start, so they know whether to run the delayed phases.
        why_not_ = queue_.start(kLinks[0].delay, log_);
        queue_.stop();
#else
        why_not_ = "built without libnetfilter-queue-dev";
#endif
        if (wire_ && why_not_.empty())
            why_not_ = wire_link_.build(log_.parent_path() / "wire");
    }
    const std::string& why_not() const {
        return why_not_;
    }
    bool wire() const {
        return wire_;
    }
    const char* tool() const {
        return wire_ ? "wirefilter on a VDE wire" : "netfilter queue";
    }
    // nullptr for the plain link.
    void set(const LinkSetting* setting) {
#ifdef BRINDLECAP_BENCH_DELAYED_LINK
        queue_.stop();
        std::string why;
        if (wire_) {
            why = setting ? wire_link_.start(setting->delay, setting->loss, setting->rate)
                          : wire_link_.plain();
            if (why.empty() && setting)
                why = queue_.start(std::chrono::microseconds(0), log_);
        } else if (setting) {
            why = queue_.start(setting->delay, log_, setting->loss, setting->rate);
        }
        if (!why.empty())
            std::cout << "delayed link failed: " << why << "\n";
        else if (setting)
            std::cout << "delayed link on: " << setting->name << " (" << tool() << ")\n";
#else
        (void)setting;
#endif
    }
    void trace(bool on) {
#ifdef BRINDLECAP_BENCH_DELAYED_LINK
        queue_.trace(on);
#else
        (void)on;
#endif
    }
    std::vector<Packet> take_trace() {
#ifdef BRINDLECAP_BENCH_DELAYED_LINK
        return queue_.take_trace();
#else
        return {};
#endif
    }

  private:
    fs::path log_;
    bool wire_;
    std::string why_not_;
    WireLink wire_link_;
#ifdef BRINDLECAP_BENCH_DELAYED_LINK
    DelayedLink queue_;
#endif
};

// The kernel's UDP drops in this namespace: {receive buffer full, send buffer full}.
std::pair<long, long> udp_drops() {
    std::ifstream in("/proc/thread-self/net/snmp");
    std::string line, names;
    while (std::getline(in, line)) {
        if (line.rfind("Udp:", 0) != 0)
            continue;
        if (names.empty()) {
            names = line;
            continue;
        }
        std::istringstream keys(names), values(line);
        std::string key, value;
        long receive = 0, send = 0;
        while (keys >> key && values >> value) {
            if (key == "RcvbufErrors")
                receive = std::stol(value);
            else if (key == "SndbufErrors")
                send = std::stol(value);
        }
        return {receive, send};
    }
    return {0, 0};
}

// A plain TCP stream of `bytes` from the pair's first address to its second, through the
// delayed link's stream port: MB/s from connecting until the last byte is in, or 0.
double tcp_stream_rate(std::uint64_t bytes) {
#ifdef BRINDLECAP_BENCH_DELAYED_LINK
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(DelayedLink::kStreamPort);
    inet_pton(AF_INET, PrivateNetwork::kAddressB, &address.sin_addr);
    if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(server, 1) != 0) {
        close(server);
        return 0;
    }
    std::atomic<bool> got_all{false};
    Clock::time_point last{};
    std::thread reader([&] {
        const int peer = accept(server, nullptr, nullptr);
        std::vector<char> buffer(1 << 16);
        std::uint64_t total = 0;
        for (ssize_t got; (got = read(peer, buffer.data(), buffer.size())) > 0;)
            total += static_cast<std::uint64_t>(got);
        last = Clock::now();
        got_all = total == bytes;
        close(peer);
    });
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, PrivateNetwork::kAddressA, &from.sin_addr);
    (void)bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from);
    const auto start = Clock::now();
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::vector<char> block(1 << 16, 'x');
        for (std::uint64_t sent = 0; sent < bytes;) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - sent));
            const ssize_t put = write(client, block.data(), want);
            if (put <= 0)
                break;
            sent += static_cast<std::uint64_t>(put);
        }
    }
    shutdown(client, SHUT_WR);
    close(client);
    reader.join();
    close(server);
    if (!got_all)
        return 0;
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(last - start).count();
#else
    (void)bytes;
    return 0;
#endif
}

// How the engines' transport filled the link during one phase, from its packet trace.
struct TraceSummary {
    std::size_t data_packets = 0, other_packets = 0, dropped = 0;
    double data_bytes = 0, other_bytes = 0;
    std::vector<std::size_t> flights;  // data packets per flight, in order
    double first_ms = 0;
};

// Data go the way most bytes go; a flight is a run of data packets with no gap longer than
// `gap_ms` (a fraction of the one-way delay: the sender waits for acknowledgements between).
TraceSummary summarize(const std::vector<Packet>& packets, double gap_ms) {
    TraceSummary summary;
    std::map<std::uint16_t, double> by_port;
    for (const auto& packet : packets)
        by_port[packet.from_port] += packet.bytes;
    std::uint16_t data_port = 0;
    double most = -1;
    for (const auto& [port, bytes] : by_port) {
        if (bytes > most) {
            most = bytes;
            data_port = port;
        }
    }
    double last = -1e9;
    for (const auto& packet : packets) {
        if (packet.dropped)
            ++summary.dropped;
        if (packet.from_port != data_port || packet.bytes < 1000) {
            ++summary.other_packets;
            summary.other_bytes += packet.bytes;
            continue;
        }
        if (summary.data_packets == 0)
            summary.first_ms = packet.at_ms;
        ++summary.data_packets;
        summary.data_bytes += packet.bytes;
        if (packet.at_ms - last > gap_ms || summary.flights.empty())
            summary.flights.push_back(0);
        ++summary.flights.back();
        last = packet.at_ms;
    }
    return summary;
}

void save_trace(const fs::path& path, const std::vector<Packet>& packets) {
    std::ofstream out(path);
    out << "at_ms,from_port,to_port,bytes,dropped\n";
    out.precision(15);
    for (const auto& packet : packets) {
        out << packet.at_ms << ',' << packet.from_port << ',' << packet.to_port << ','
            << packet.bytes << ',' << (packet.dropped ? 1 : 0) << '\n';
    }
}

std::string first_line_of(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Resident memory of every process under the instances' first processes, sampled.
class MemorySampler {
  public:
    struct Process {
        std::string who, name;
        std::uint64_t before = 0;       // at the start of the window
        std::uint64_t peak_window = 0;  // highest during the window
        std::uint64_t peak = 0;         // highest seen at all
        bool in_window = false;
    };

    explicit MemorySampler(std::map<pid_t, std::string> roots) : roots_(std::move(roots)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~MemorySampler() {
        stop_ = true;
        thread_.join();
    }
    void window(bool open) {
        std::lock_guard lock(mutex_);
        window_ = open;
        if (open) {
            for (auto& [pid, p] : processes_) {
                p.before = rss(pid);
                p.peak_window = p.before;
                p.in_window = p.before > 0;
            }
        }
    }
    std::map<pid_t, Process> processes() {
        std::lock_guard lock(mutex_);
        return processes_;
    }

  private:
    static std::uint64_t rss(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string key;
        while (in >> key) {
            if (key == "VmRSS:") {
                std::uint64_t kib = 0;
                in >> kib;
                return kib * 1024;
            }
            in.ignore(4096, '\n');
        }
        return 0;
    }

    // "brindlecap", or "QtWebEngineProc renderer" and the like. Processes the zygote starts
    // rewrite their command line into one space-separated title.
    static std::string name_of(pid_t pid) {
        const std::string base = "/proc/" + std::to_string(pid);
        std::string name = first_line_of(base + "/comm");
        std::ifstream in(base + "/cmdline", std::ios::binary);
        std::string line(4096, '\0');
        in.read(line.data(), static_cast<std::streamsize>(line.size()));
        line.resize(static_cast<std::size_t>(in.gcount()));
        if (const auto at = line.find("--type="); at != std::string::npos) {
            const auto from = at + 7;
            name += " " + line.substr(from, line.find_first_of(std::string(" \0", 2), from) - from);
        }
        return name;
    }

    void sample() {
        std::map<pid_t, pid_t> parent;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string file = entry.path().filename();
            if (file.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::istringstream stat(first_line_of(entry.path() / "stat"));
            std::string pid, comm, state;
            pid_t ppid = 0;
            // The name may hold spaces; it ends at the last ')'.
            std::string line = stat.str();
            const auto close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(line.substr(close + 2));
            rest >> state >> ppid;
            parent[static_cast<pid_t>(std::stol(file))] = ppid;
        }
        std::lock_guard lock(mutex_);
        for (const auto& [pid, ppid] : parent) {
            std::string who;
            for (pid_t at = pid; at > 1 && who.empty();) {
                if (auto root = roots_.find(at); root != roots_.end())
                    who = root->second;
                auto up = parent.find(at);
                at = up == parent.end() ? 0 : up->second;
            }
            if (who.empty())
                continue;
            auto& p = processes_[pid];
            if (p.name.empty()) {
                p.who = who;
                p.name = name_of(pid);
            }
            const std::uint64_t now = rss(pid);
            p.peak = std::max(p.peak, now);
            if (window_) {
                if (!p.in_window) {
                    p.in_window = true;  // started during the window
                    p.before = 0;
                }
                p.peak_window = std::max(p.peak_window, now);
            }
        }
    }

    std::map<pid_t, std::string> roots_;
    std::mutex mutex_;
    std::map<pid_t, Process> processes_;
    bool window_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double seconds_of(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class TransferBench : public PrivateNetworkRun {};

TEST_F(TransferBench, RawCeilingRealRoadsAndHashing) {
    // Each page line as it comes, for a run that is watched.
    std::cout << std::unitbuf;
    start_service();
    make_friends(kSender, kReceiver);
    ASSERT_FALSE(HasFailure());
    // BRINDLECAP_BENCH_QUICK=1: only the delayed links (no 1 GiB plain phases, no whole road).
    const bool quick = std::getenv("BRINDLECAP_BENCH_QUICK") != nullptr;
    const std::uint64_t raw_bytes = quick ? 0 : kFileBytes;
    const fs::path file = home() / "large.txt";
    const fs::path whole = home() / "whole.txt";
    const fs::path delayed_file = home() / "delayed.txt";
    const fs::path prefix = home() / "prefix.txt";
    // Outbound plain files must be UTF-8 text.
    if (!quick) {
        write_text_file(file, kFileBytes, 16);
        write_text_file(whole, kWholeBytes, 17);
        std::ifstream in(file, std::ios::binary);
        std::vector<char> head(kHashBytes);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(prefix, std::ios::binary).write(head.data(), in.gcount());
    }
    write_text_file(delayed_file, kDelayedBytes, 18);
    const char* link_kind = std::getenv("BRINDLECAP_BENCH_LINK");
    LinkDelay delay(home() / "delay.log", link_kind && std::string(link_kind) == "wire");
    const bool delayed = delay.why_not().empty();
    json links = json::array();
    std::map<std::string, double> tcp_rates;  // link: MB/s
    if (delayed) {
        for (const auto& setting : kLinks) {
            links.push_back({{"name", setting.name},
                             {"delayMs", setting.delay.count()},
                             {"loss", setting.loss}});
            // The link itself, before any engine runs on it: twice, the better one kept.
            delay.set(&setting);
            tcp_rates[setting.name] =
                std::max(tcp_stream_rate(kStreamBytes), tcp_stream_rate(kStreamBytes));
            delay.set(nullptr);
        }
    }
    const fs::path traces =
        fs::path(BRINDLECAP_E2E_LOGS) / "bench-transfer" / (delay.wire() ? "wire" : "queue");
    fs::create_directories(traces);

    InstanceOptions receiving;
    receiving.own_keyring = true;
    start_app("../../bench/transfer/bench_transfer.js",
              {{"username", kReceiver},
               {"role", "receiver"},
               {"peer", kSender},
               {"rawBytes", raw_bytes},
               {"links", links},
               {"flowBytes", kFlowBytes},
               {"delayedBytes", kDelayedBytes}},
              receiving, kReceiver);
    InstanceOptions sending;
    sending.own_keyring = true;
    // One pick for each road: the plain one, one per delayed link, and "＋" in the composer.
    const std::string large_pick = json{{"paths", {file.string()}}}.dump();
    const std::string whole_pick = json{{"paths", {whole.string()}}}.dump();
    const std::string delayed_pick = json{{"paths", {delayed_file.string()}}}.dump();
    if (!quick)
        sending.dialogs = {large_pick};
    for (std::size_t k = 0; k < links.size(); ++k)
        sending.dialogs.push_back(delayed_pick);
    if (!quick)
        sending.dialogs.push_back(whole_pick);
    start_app("../../bench/transfer/bench_transfer.js",
              {{"username", kSender},
               {"role", "sender"},
               {"peer", kReceiver},
               {"rawBytes", raw_bytes},
               {"hashBytes", kHashBytes},
               {"links", links},
               {"flowBytes", kFlowBytes},
               {"delayedBytes", kDelayedBytes},
               {"wholeBytes", kWholeBytes}},
              sending, kSender);

    MemorySampler memory({{app(kSender).pid(), kSender}, {app(kReceiver).pid(), kReceiver}});
    std::map<std::string, std::pair<double, double>> rates;   // name: bytes, ms
    std::map<std::string, std::pair<double, double>> splits;  // name: calls, ms
    std::map<std::string, double> round_trips;                // name: ms
    std::map<std::string, std::vector<double>> batch_times;   // name-side: count, three means
    std::vector<double> whole_road;  // bytes, total, preparing, setting up, sending, verifying
    std::string page_digest;
    double page_hash_ms = 0;
    const LinkSetting* current_link = nullptr;
    std::map<std::string, TraceSummary> summaries;  // phase: its trace
    std::pair<long, long> drops_at_start;
    std::map<std::string, std::pair<long, long>> kernel_drops;  // phase: UDP drops
    // Both pages' lines as they come, in one order; the sender's turn the delay on and off.
    std::mutex lines;
    const auto take_line = [&](const std::string& who, const std::string& line) {
        std::lock_guard lock(lines);
        std::cout << who << ": " << line << "\n";
        std::istringstream words(line);
        std::string tag, name;
        words >> tag >> name;
        double first = 0, second = 0;
        if (tag == "bench-phase" && who == kSender) {
            std::string edge;
            words >> edge;
            if (name == "road")
                memory.window(edge == "start");
            if (current_link) {
                if (edge == "start") {
                    delay.trace(true);
                    drops_at_start = udp_drops();
                } else {
                    const auto drops = udp_drops();
                    kernel_drops[name] = {drops.first - drops_at_start.first,
                                          drops.second - drops_at_start.second};
                    delay.trace(false);
                    auto packets = delay.take_trace();
                    save_trace(traces / (name + ".csv"), packets);
                    summaries[name] =
                        summarize(packets, std::max(2.0, current_link->delay.count() / 2.0));
                }
            }
        } else if (tag == "bench-link" && who == kSender) {
            std::string edge;
            words >> edge;
            current_link = edge == "on" ? link_named(name) : nullptr;
            delay.set(current_link);
        } else if (tag == "bench-rate" && words >> first >> second) {
            rates[name] = {first, second};
        } else if (tag == "bench-split" && words >> first >> second) {
            splits[name] = {first, second};
        } else if (tag == "bench-batches") {
            auto& times = batch_times[name];
            for (double value = 0; words >> value;)
                times.push_back(value);
        } else if (tag == "bench-rtt" && words >> first) {
            round_trips[name] = first;
        } else if (tag == "bench-whole") {
            whole_road = {std::stod(name)};
            for (double value = 0; words >> value;)
                whole_road.push_back(value);
        } else if (tag == "bench-sha256") {
            page_hash_ms = 0;
            words.clear();
            words.str(line);
            words >> tag >> name >> page_hash_ms >> page_digest;
        }
    };
    const auto limit = Clock::now() + std::chrono::minutes(60);
    PageReport received;
    std::thread receiver([&] {
        received = read_page_report(app(kReceiver), limit,
                                    [&](const std::string& line) { take_line(kReceiver, line); });
    });
    // The delay is set from this thread, which is in the private network.
    const auto report = read_page_report(
        app(kSender), limit, [&](const std::string& line) { take_line(kSender, line); });
    delay.set(nullptr);
    const auto processes = memory.processes();
    receiver.join();
    ASSERT_TRUE(report.done) << app_stderr(kSender);
    ASSERT_TRUE(received.done) << app_stderr(kReceiver);
    const auto rate_of = [&](const std::string& name) {
        const auto found = rates.find(name);
        if (found == rates.end() || found->second.second <= 0)
            return 0.0;
        return found->second.first / 1e6 / (found->second.second / 1000.0);
    };
    const auto ratio = [](const char* label, double ours, double base, const char* goal) {
        if (ours > 0 && base > 0)
            std::printf("  %-52s %8.2f   (goal %s)\n", label, ours / base, goal);
    };
    const auto per_chunk = [&](const std::string& road) {
        if (!rates.count(road))
            return;
        const double chunks = std::ceil(rates[road].first / 32768.0);
        std::printf("  %s per chunk: %.3f ms in all", road.c_str(), rates[road].second / chunks);
        for (const char* what : {"read", "write"}) {
            const auto split = splits.find(road + "-" + what);
            if (split != splits.end() && split->second.first > 0)
                std::printf(", %s %.3f ms a call (%.0f calls, under way together)", what,
                            split->second.second / split->second.first, split->second.first);
        }
        std::printf("\n");
    };
    const auto batch_line = [&](const std::string& phase) {
        const auto sending_side = batch_times.find(phase + "-sender");
        const auto receiver_side = batch_times.find(phase + "-receiver");
        if (sending_side == batch_times.end() || sending_side->second.size() != 4 ||
            receiver_side == batch_times.end() || receiver_side->second.size() != 4) {
            return;
        }
        const auto& a = sending_side->second;
        const auto& b = receiver_side->second;
        std::printf("    %-14s %8.3f %8.3f %8.3f | %8.3f %8.3f %8.3f   (%.0f batches)\n",
                    phase.c_str(), a[1], a[2], a[3], b[1], b[2], b[3], a[0]);
    };
    const char* batch_heading =
        "  one batch of 8 chunks, mean ms:  sender: turnaround, sending, waiting for "
        "\"written:\" | receiver: arriving, storing, away\n";
    // Per delayed link: the link, the channel, the pattern, the road against the window bound;
    // then how the transport filled the link (from the trace) and one batch's timeline lines.
    const auto print_links = [&](bool ran) {
        if (!ran) {
            std::printf("  delayed links: not run (%s)\n", delay.why_not().c_str());
            return;
        }
        std::printf(
            "\n  delayed links (%s; %llu MiB pattern and road, %llu MiB free flow, %llu "
            "MiB TCP), MB/s:\n",
            delay.tool(), static_cast<unsigned long long>(kDelayedBytes >> 20),
            static_cast<unsigned long long>(kFlowBytes >> 20),
            static_cast<unsigned long long>(kStreamBytes >> 20));
        std::printf("    %-9s %7s %7s %7s %7s %7s %7s %7s %10s %10s\n", "link", "rtt ms", "bound",
                    "tcp", "flow", "pattern", "road", "rd/pat", "pat/bound", "road/bound");
        for (const auto& setting : kLinks) {
            const std::string name = setting.name;
            const double rtt = round_trips["raw-" + name];
            const double bound = rtt > 0 ? kBatchBytes / 1e6 / (rtt / 1000.0) : 0;
            const double pattern = rate_of("raw-" + name);
            const double road = rate_of("road-" + name);
            std::printf("    %-9s %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %10.2f %10.2f\n",
                        name.c_str(), rtt, bound, tcp_rates[name], rate_of("flow-" + name), pattern,
                        road, pattern > 0 ? road / pattern : 0, bound > 0 ? pattern / bound : 0,
                        bound > 0 ? road / bound : 0);
        }
        std::printf(
            "    goals: road/pattern >= 0.90 everywhere; pattern/bound and road/bound "
            ">= 0.80 at 10 and 25 ms\n");
        std::printf(
            "  the link as the engines filled it (trace): data packets a batch, flights a "
            "batch, packets per flight (12 in a row from the middle), dropped by the link, "
            "UDP drops in the kernel (receive/send buffer)\n");
        for (const auto& setting : kLinks) {
            for (const char* kind : {"flow-", "raw-", "road-"}) {
                const std::string phase = kind + std::string(setting.name);
                const auto found = summaries.find(phase);
                if (found == summaries.end())
                    continue;
                const auto& t = found->second;
                const double batches_in = rates[phase].first / kBatchBytes;
                std::printf(
                    "    %-16s %7.1f %6.2f  [", phase.c_str(),
                    batches_in > 0 ? static_cast<double>(t.data_packets) / batches_in : 0,
                    batches_in > 0 ? static_cast<double>(t.flights.size()) / batches_in : 0);
                const std::size_t from = t.flights.size() / 2;
                for (std::size_t k = from; k < std::min(t.flights.size(), from + 12); ++k)
                    std::printf(" %zu", t.flights[k]);
                std::printf(" ]  %zu of %zu, %ld/%ld\n", t.dropped,
                            t.data_packets + t.other_packets, kernel_drops[phase].first,
                            kernel_drops[phase].second);
            }
        }
        std::printf("%s", batch_heading);
        for (const auto& setting : kLinks) {
            batch_line("raw-" + std::string(setting.name));
            batch_line("road-" + std::string(setting.name));
        }
        std::printf("  traces: %s\n", traces.c_str());
    };
    std::vector<std::string> sent_checks = {"activated", "peer-online"};
    std::vector<std::string> received_checks = {"activated", "peer-online"};
    if (!quick) {
        sent_checks.insert(sent_checks.end(), {"raw-open", "raw-link", "raw-guard-held",
                                               "road-picked", "road-sent", "whole-sent"});
        received_checks.insert(received_checks.end(),
                               {"raw-received", "road-received", "whole-received"});
    }
    for (const auto& setting : kLinks) {
        if (!delayed)
            break;
        const std::string name = setting.name;
        sent_checks.insert(sent_checks.end(),
                           {"flow-" + name + "-flowed", "raw-" + name + "-link",
                            "raw-" + name + "-guard-held", "road-" + name + "-sent"});
        received_checks.insert(received_checks.end(),
                               {"flow-" + name + "-received", "raw-" + name + "-received",
                                "road-" + name + "-received"});
    }
    if (delayed)
        sent_checks.push_back("probe-link");
    expect_passed(report, sent_checks);
    expect_passed(received, received_checks);
    if (quick) {
        print_links(delayed);
        return;
    }

    // openssl on the same bytes the page hashed, best of three.
    double openssl_s = 1e9;
    std::string openssl_digest;
    for (int run = 0; run < 3; ++run) {
        const fs::path out = home() / "openssl.txt";
        const std::string command =
            "openssl dgst -sha256 -r '" + prefix.string() + "' > '" + out.string() + "'";
        openssl_s = std::min(openssl_s, seconds_of([&] { (void)std::system(command.c_str()); }));
        openssl_digest = first_line_of(out).substr(0, 64);
    }

    std::printf("\ntransfer benchmark, two instances in the private network\n");
    const double raw_rate = rate_of("raw");
    const double road_rate = rate_of("road");
    std::printf("  plain link (round trip %.2f ms), 1 GiB:\n", round_trips["raw"]);
    std::printf("  (a) raw ceiling, data channel memory to memory      %8.1f MB/s\n", raw_rate);
    std::printf("  (b) real road, runFileTransfer file to item         %8.1f MB/s\n", road_rate);
    ratio("(b)/(a)", road_rate, raw_rate, ">= 0.90");
    per_chunk("road");
    if (whole_road.size() == 6 && whole_road[1] > 0) {
        const double whole_rate = whole_road[0] / 1e6 / (whole_road[1] / 1000.0);
        std::printf(
            "  (c) whole road through the page, %llu MiB, \"Send\" to \"Sent · SHA-256 "
            "verified\": %.2f s, %.1f MB/s\n",
            static_cast<unsigned long long>(kWholeBytes >> 20), whole_road[1] / 1000.0, whole_rate);
        std::printf(
            "      preparing %.0f ms, setting up the connection %.0f ms, sending %.0f ms "
            "(%.1f MB/s), verifying %.0f ms\n",
            whole_road[2], whole_road[3], whole_road[4],
            whole_road[0] / 1e6 / (whole_road[4] / 1000.0), whole_road[5]);
        ratio("(c)/(a)", whole_rate, raw_rate, ">= 0.80");
    }
    // Where a batch's time goes, as each side saw it.
    std::printf("%s", batch_heading);
    batch_line("raw");
    batch_line("road");
    print_links(delayed);
    const double page_hash = static_cast<double>(kHashBytes) / 1e6 / (page_hash_ms / 1000.0);
    const double openssl_hash = static_cast<double>(kHashBytes) / 1e6 / openssl_s;
    std::printf("  SHA-256 in the page (@noble/hashes, 32 KiB updates) %8.1f MB/s\n", page_hash);
    std::printf(
        "  SHA-256 by openssl dgst -sha256, same %llu MiB       %8.1f MB/s  (page/openssl %.2f)\n",
        static_cast<unsigned long long>(kHashBytes >> 20), openssl_hash, page_hash / openssl_hash);
    std::printf("  same digest: %s\n", page_digest == openssl_digest ? "yes" : "NO");
    ratio("page SHA-256 / (b)", page_hash, road_rate, ">= 3");
    std::printf(
        "  resident memory, MiB: during (b) (goal: growth <= 50) and the peak over the run\n");
    std::printf("    %-6s %-7s %-32s %9s %9s %9s %9s\n", "who", "pid", "process", "start", "peak",
                "growth", "peak-all");
    for (const auto& [pid, p] : processes) {
        if (p.peak < (8u << 20))
            continue;  // shells and the like
        const double mib = 1024.0 * 1024.0;
        std::printf("    %-6s %-7d %-32s %9.1f %9.1f %9.1f %9.1f%s\n", p.who.c_str(), pid,
                    p.name.c_str(), static_cast<double>(p.before) / mib,
                    static_cast<double>(p.peak_window) / mib,
                    (static_cast<double>(p.peak_window) - static_cast<double>(p.before)) / mib,
                    static_cast<double>(p.peak) / mib,
                    p.peak_window > p.before + (50u << 20) ? "  ABOVE GOAL" : "");
    }
    std::fflush(stdout);
    expect_clean_exit(kSender);
    expect_clean_exit(kReceiver);
}

}  // namespace
}  // namespace brindlecap::testing
