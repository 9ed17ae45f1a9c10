// The transfer benchmark (printed, not a test): two real instances in the whole-system tests'
// private network, in one run:
//   (a) the raw ceiling: the transfer's message pattern over a data channel between the two
//       pages, memory to memory;
//   (b) the real road: runFileTransfer from a prepared 1 GiB file to a stored item, hashed on
//       both sides, the chunks over the byte lane;
// the ratio (b)/(a), each process's resident memory during (b) (all web processes included),
// and the page's incremental SHA-256 against `openssl dgst -sha256` on the same bytes.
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

namespace brindlecap::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kSender = "alice";
constexpr const char* kReceiver = "bob";
constexpr std::uint64_t kFileBytes = 1ULL << 30;
constexpr std::uint64_t kHashBytes = 128ULL << 20;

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

TEST_F(TransferBench, RawCeilingRealRoadAndHashing) {
    start_service();
    make_friends(kSender, kReceiver);
    ASSERT_FALSE(HasFailure());
    const fs::path file = home() / "large.txt";
    const fs::path prefix = home() / "prefix.txt";
    // Outbound plain files must be UTF-8 text.
    write_text_file(file, kFileBytes, 16);
    {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> head(kHashBytes);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(prefix, std::ios::binary).write(head.data(), in.gcount());
    }

    InstanceOptions receiving;
    receiving.own_keyring = true;
    start_app("../../bench/transfer/bench_transfer.js",
              {{"username", kReceiver},
               {"role", "receiver"},
               {"peer", kSender},
               {"rawBytes", kFileBytes}},
              receiving, kReceiver);
    InstanceOptions sending;
    sending.own_keyring = true;
    sending.dialogs = {json{{"paths", {file.string()}}}.dump()};
    start_app("../../bench/transfer/bench_transfer.js",
              {{"username", kSender},
               {"role", "sender"},
               {"peer", kReceiver},
               {"rawBytes", kFileBytes},
               {"hashBytes", kHashBytes}},
              sending, kSender);

    MemorySampler memory({{app(kSender).pid(), kSender}, {app(kReceiver).pid(), kReceiver}});
    std::map<std::string, std::pair<double, double>> rates;   // name: bytes, ms
    std::map<std::string, std::pair<double, double>> splits;  // name: calls, ms
    std::string page_digest;
    double page_hash_ms = 0;
    const auto report = read_page_report(app(kSender), Clock::now() + std::chrono::minutes(40),
                                         [&](const std::string& line) {
                                             std::cout << kSender << ": " << line << "\n";
                                             std::istringstream words(line);
                                             std::string tag, name, what;
                                             words >> tag >> name;
                                             if (tag == "bench-phase" && name == "road") {
                                                 words >> what;
                                                 memory.window(what == "start");
                                             } else if (tag == "bench-rate") {
                                                 double bytes = 0, ms = 0;
                                                 words >> bytes >> ms;
                                                 rates[name] = {bytes, ms};
                                             } else if (tag == "bench-split") {
                                                 double calls = 0, ms = 0;
                                                 words >> calls >> ms;
                                                 splits[name] = {calls, ms};
                                             } else if (tag == "bench-sha256") {
                                                 page_hash_ms = 0;
                                                 words >> page_hash_ms >> page_digest;
                                             }
                                         });
    ASSERT_TRUE(report.done) << app_stderr(kSender);
    const auto processes = memory.processes();
    const auto received = read_page_report(app(kReceiver), Clock::now() + std::chrono::seconds(60),
                                           [&](const std::string& line) {
                                               std::cout << kReceiver << ": " << line << "\n";
                                               std::istringstream words(line);
                                               std::string tag, name;
                                               double calls = 0, ms = 0;
                                               words >> tag >> name >> calls >> ms;
                                               if (tag == "bench-split")
                                                   splits[name] = {calls, ms};
                                           });
    ASSERT_TRUE(received.done) << app_stderr(kReceiver);
    expect_passed(
        report, {"activated", "peer-online", "raw-open", "raw-guard-held", "picked", "road-sent"});
    expect_passed(received, {"activated", "peer-online", "raw-received", "road-received"});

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

    const auto mb_per_s = [](double bytes, double ms) { return bytes / 1e6 / (ms / 1000.0); };
    std::printf("\ntransfer benchmark, 1 GiB, two instances in the private network\n");
    double raw_rate = 0, road_rate = 0;
    if (rates.count("raw"))
        raw_rate = mb_per_s(rates["raw"].first, rates["raw"].second);
    if (rates.count("road"))
        road_rate = mb_per_s(rates["road"].first, rates["road"].second);
    std::printf("  (a) raw ceiling, data channel memory to memory  %8.1f MB/s\n", raw_rate);
    std::printf("  (b) real road, runFileTransfer file to item     %8.1f MB/s\n", road_rate);
    if (raw_rate > 0)
        std::printf("  (b)/(a)                                          %8.2f   (goal >= 0.80)\n",
                    road_rate / raw_rate);
    if (rates.count("road")) {
        const double chunks = std::ceil(rates["road"].first / 32768.0);
        std::printf("  (b) per chunk: %.3f ms in all", rates["road"].second / chunks);
        for (const auto& [name, split] : splits) {
            if (split.first > 0)
                std::printf(", %s %.3f ms (%.0f%%)", name.c_str(), split.second / split.first,
                            100.0 * split.second / rates["road"].second);
        }
        std::printf("\n");
    }
    const double page_hash = mb_per_s(static_cast<double>(kHashBytes), page_hash_ms);
    const double openssl_hash = static_cast<double>(kHashBytes) / 1e6 / openssl_s;
    std::printf("  SHA-256 in the page (@noble/hashes, 32 KiB updates) %8.1f MB/s\n", page_hash);
    std::printf(
        "  SHA-256 by openssl dgst -sha256, same %llu MiB       %8.1f MB/s  (page/openssl %.2f)\n",
        static_cast<unsigned long long>(kHashBytes >> 20), openssl_hash, page_hash / openssl_hash);
    std::printf("  same digest: %s\n", page_digest == openssl_digest ? "yes" : "NO");
    if (road_rate > 0)
        std::printf("  page SHA-256 / (b)                               %8.2f   (goal >= 3)\n",
                    page_hash / road_rate);
    std::printf("  resident memory during (b), MiB (goal: growth <= 256):\n");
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
                    p.peak_window > p.before + (256u << 20) ? "  ABOVE GOAL" : "");
    }
    std::fflush(stdout);
    expect_clean_exit(kSender);
    expect_clean_exit(kReceiver);
}

}  // namespace
}  // namespace brindlecap::testing
