// The transfer benchmark (printed, not a test): two real instances in the whole-system tests'
// private network, in one run:
//   (a) the raw ceiling: the transfer's message pattern over a data channel between the two
//       pages, memory to memory;
//   (b) the real road: runFileTransfer from a prepared 1 GiB file to a stored item, hashed on
//       both sides, the chunks over the byte lane;
//   (a') and (b') the same over a link that delays every packet 10 ms each way (256 MiB);
//   (c) the whole road as a person sees it: "Send" pressed in the page's composer until "Sent ·
//       SHA-256 verified", for a 256 MiB text file, preparation and connection set-up included;
// every ratio, each process's resident memory during (b) and its peak over the run (all web
// processes included), and the page's incremental SHA-256 against `openssl dgst -sha256` on the
// same bytes.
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

#include "private_network.hpp"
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
constexpr std::uint64_t kDelayedBytes = 256ULL << 20;
constexpr std::uint64_t kWholeBytes = 256ULL << 20;
constexpr auto kDelay = std::chrono::milliseconds(10);

// Turns the delayed link on and off when the sending page asks; says why when it cannot.
class LinkDelay {
  public:
    explicit LinkDelay(fs::path log) : log_(std::move(log)) {
#ifdef BRINDLECAP_BENCH_DELAYED_LINK
        // Tried once before the pages start, so they know whether to run the delayed phases.
        why_not_ = link_.start(kDelay, log_);
        link_.stop();
#else
        why_not_ = "built without libnetfilter-queue-dev";
#endif
    }
    const std::string& why_not() const {
        return why_not_;
    }
    void set(bool on) {
#ifdef BRINDLECAP_BENCH_DELAYED_LINK
        if (!on) {
            link_.stop();
            return;
        }
        if (const auto why = link_.start(kDelay, log_); !why.empty()) {
            std::cout << "delayed link failed: " << why << "\n";
        } else {
            std::cout << "delayed link on\n";
        }
#else
        (void)on;
#endif
    }

  private:
    fs::path log_;
    std::string why_not_;
#ifdef BRINDLECAP_BENCH_DELAYED_LINK
    DelayedLink link_;
#endif
};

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
    const fs::path file = home() / "large.txt";
    const fs::path whole = home() / "whole.txt";
    const fs::path prefix = home() / "prefix.txt";
    // Outbound plain files must be UTF-8 text.
    write_text_file(file, kFileBytes, 16);
    write_text_file(whole, kWholeBytes, 17);
    {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> head(kHashBytes);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(prefix, std::ios::binary).write(head.data(), in.gcount());
    }
    LinkDelay delay(home() / "delay.log");
    const bool delayed = delay.why_not().empty();
    const auto delay_ms = delayed ? static_cast<int>(kDelay.count()) : 0;

    InstanceOptions receiving;
    receiving.own_keyring = true;
    start_app("../../bench/transfer/bench_transfer.js",
              {{"username", kReceiver},
               {"role", "receiver"},
               {"peer", kSender},
               {"rawBytes", kFileBytes},
               {"delayMs", delay_ms},
               {"delayedBytes", kDelayedBytes}},
              receiving, kReceiver);
    InstanceOptions sending;
    sending.own_keyring = true;
    // One pick for each road: the plain one, the delayed one, and "＋" in the composer.
    const std::string large_pick = json{{"paths", {file.string()}}}.dump();
    const std::string whole_pick = json{{"paths", {whole.string()}}}.dump();
    sending.dialogs = {large_pick};
    if (delayed)
        sending.dialogs.push_back(whole_pick);
    sending.dialogs.push_back(whole_pick);
    start_app("../../bench/transfer/bench_transfer.js",
              {{"username", kSender},
               {"role", "sender"},
               {"peer", kReceiver},
               {"rawBytes", kFileBytes},
               {"hashBytes", kHashBytes},
               {"delayMs", delay_ms},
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
    // Both pages' lines as they come, in one order; the sender's turn the delay on and off.
    std::mutex lines;
    const auto take_line = [&](const std::string& who, const std::string& line) {
        std::lock_guard lock(lines);
        std::cout << who << ": " << line << "\n";
        std::istringstream words(line);
        std::string tag, name;
        words >> tag >> name;
        double first = 0, second = 0;
        if (tag == "bench-phase" && name == "road") {
            words >> name;
            memory.window(name == "start");
        } else if (tag == "bench-delay" && who == kSender) {
            delay.set(name == "on");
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
    delay.set(false);
    const auto processes = memory.processes();
    receiver.join();
    ASSERT_TRUE(report.done) << app_stderr(kSender);
    ASSERT_TRUE(received.done) << app_stderr(kReceiver);
    std::vector<std::string> sent_checks = {"activated", "peer-online",    "raw-open",
                                            "raw-link",  "raw-guard-held", "road-picked",
                                            "road-sent", "whole-sent"};
    std::vector<std::string> received_checks = {"activated", "peer-online", "raw-received",
                                                "road-received", "whole-received"};
    if (delayed) {
        sent_checks.insert(sent_checks.end(), {"raw-delayed-link", "raw-delayed-guard-held",
                                               "road-delayed-sent", "probe-link"});
        received_checks.insert(received_checks.end(),
                               {"raw-delayed-received", "road-delayed-received"});
    }
    expect_passed(report, sent_checks);
    expect_passed(received, received_checks);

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
    std::printf("\ntransfer benchmark, two instances in the private network\n");
    const double raw_rate = rate_of("raw");
    const double road_rate = rate_of("road");
    std::printf("  plain link (round trip %.2f ms), 1 GiB:\n", round_trips["raw"]);
    std::printf("  (a) raw ceiling, data channel memory to memory      %8.1f MB/s\n", raw_rate);
    std::printf("  (b) real road, runFileTransfer file to item         %8.1f MB/s\n", road_rate);
    ratio("(b)/(a)", road_rate, raw_rate, ">= 0.90");
    per_chunk("road");
    if (delayed) {
        const double raw_delayed = rate_of("raw-delayed");
        const double road_delayed = rate_of("road-delayed");
        std::printf("  link delayed %lld ms each way (round trip %.2f ms), %llu MiB:\n",
                    static_cast<long long>(kDelay.count()), round_trips["raw-delayed"],
                    static_cast<unsigned long long>(kDelayedBytes >> 20));
        std::printf("  (a') raw ceiling over the delayed link             %8.1f MB/s\n",
                    raw_delayed);
        std::printf("  (b') real road over the delayed link               %8.1f MB/s\n",
                    road_delayed);
        ratio("(b')/(a')", road_delayed, raw_delayed, ">= 0.90");
        ratio("(a')/(a)", raw_delayed, raw_rate, "none");
        per_chunk("road-delayed");
    } else {
        std::printf("  delayed link: not run (%s)\n", delay.why_not().c_str());
    }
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
    std::printf(
        "  one batch of 8 chunks, mean ms:  sender: turnaround, sending, waiting for "
        "\"written:\" | receiver: arriving, storing, away\n");
    for (const char* phase : {"raw", "road", "raw-delayed", "road-delayed"}) {
        const auto sending_side = batch_times.find(std::string(phase) + "-sender");
        const auto receiver_side = batch_times.find(std::string(phase) + "-receiver");
        if (sending_side == batch_times.end() || sending_side->second.size() != 4 ||
            receiver_side == batch_times.end() || receiver_side->second.size() != 4) {
            continue;
        }
        const auto& a = sending_side->second;
        const auto& b = receiver_side->second;
        std::printf("    %-14s %8.3f %8.3f %8.3f | %8.3f %8.3f %8.3f   (%.0f batches)\n", phase,
                    a[1], a[2], a[3], b[1], b[2], b[3], a[0]);
    }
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
