// Receiving 1 GiB in 32 KiB chunks against plain write(2) + fsync of the same bytes, and the
// storage summary of 10,000 items against a bare loop that opens each item and reads its
// header. Each pair runs in the same process; the ratios are printed at the end.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "backend/storage/listings.hpp"
#include "backend/storage/receives.hpp"
#include "backend/storage/receiving.hpp"
#include "backend/storage/stored_item.hpp"

namespace fs = std::filesystem;
namespace storage = brindlecap::storage;

namespace {

constexpr std::size_t kChunk = 32 * 1024;
constexpr std::size_t kChunks = 32768;  // 1 GiB
constexpr int kSummaryItems = 10000;

// Filled by record() and read at the end of main. A missing key means that the benchmark did not
// run.
std::map<std::string, double> g_seconds;  // mean seconds per iteration, by benchmark

struct Workspace {
    fs::path base;
    fs::path folder;
    storage::Receives state;

    Workspace() {
        // mkdtemp replaces the X characters in place, so it needs a writable string; afterwards
        // pattern holds the real path.
        std::string pattern = (fs::temp_directory_path() / "brindlecap-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        base = fs::canonical(pattern);
        std::lock_guard lock(state.mutex);
        if (!storage::activate_profile_folder(state, state.generation, base, "bench")) {
            std::abort();
        }
        folder = *storage::resolve_profile_folder(state, "bench");
    }
    ~Workspace() { fs::remove_all(base); }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

// One chunk with a repeating pattern (0, 31, 62, ...; index 9 gives 279 - 256 = 23). The receive
// and the plain write send the same bytes, which keeps their ratio fair.
std::vector<std::uint8_t> chunk_bytes() {
    std::vector<std::uint8_t> bytes(kChunk);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31);
    return bytes;
}

// A later run under the same name replaces the earlier figure.
void record(benchmark::State& state, const std::string& name, double total_seconds) {
    g_seconds[name] = total_seconds / static_cast<double>(state.iterations());
}

void BM_ReceiveOneGiB(benchmark::State& state) {
    auto& w = workspace();
    auto bytes = chunk_bytes();
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // The announced size is the exact sum of the chunks sent below: 32 KiB * 32768.
        storage::ReceiveRequest request{"bench", "peer_1", kChunk * kChunks, "video", {}, {}, {}};
        auto id = storage::receive_begin(w.state, request);
        if (!id)
            std::abort();
        // Chunks go in order and without gaps, chunk i at offset i * 32 KiB.
        for (std::size_t i = 0; i < kChunks; ++i) {
            if (!storage::receive_chunk(w.state, "bench", *id, i * kChunk, bytes))
                std::abort();
        }
        // Finishing is part of the measured time, just as fsync is in the baseline.
        if (!storage::receive_finish(w.state, "bench", *id))
            std::abort();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Deleted after the clock is read, so the cost is missing from the ratio but present in
        // the library's own figure. It also keeps the 1 GiB items from piling up.
        fs::remove(w.folder / (*id + ".blc"));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk * kChunks));
    record(state, "receive", total);
}

void BM_WriteAndFsyncOneGiB(benchmark::State& state) {
    auto& w = workspace();
    auto bytes = chunk_bytes();
    auto path = w.folder / "baseline.bin";
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // O_EXCL fails if the file exists, so the removal at the end of each iteration is
        // required.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            std::abort();
        for (std::size_t i = 0; i < kChunks; ++i) {
            // A short write counts as a failure and is not continued.
            if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
                std::abort();
            }
        }
        // Without fsync the time could cover little more than copying into the page cache.
        if (::fsync(fd) != 0)
            std::abort();
        ::close(fd);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        fs::remove(path);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk * kChunks));
    record(state, "write", total);
}

// Builds the 10,000 items once, on the first call, and returns the same folder afterwards. It
// switches the active profile from "bench" to "items"; the receive benchmark, which works under
// "bench", is registered before the two that call this.
fs::path& summary_folder() {
    static fs::path folder = [] {
        auto& w = workspace();
        std::lock_guard lock(w.state.mutex);
        if (!storage::set_active_profile(w.state, std::string("items")))
            std::abort();
        // Set before the folder is resolved, so that "items" lies under the same temporary base.
        w.state.storage_base = w.base;
        auto resolved = storage::resolve_profile_folder(w.state, "items");
        if (!resolved)
            std::abort();
        std::string payload(1024, 'x');
        for (int i = 0; i < kSummaryItems; ++i) {
            char id[33];
            // 32 hex digits and the final zero fill the 33 bytes. The ids are distinct, and the
            // largest product, 9999 * 7919 = 79,182,081, fits an int. Item 1 ends in 1eef.
            std::snprintf(id, sizeof id, "%032x", i * 7919);
            // Peer names repeat every 50 items, so 50 peers have 200 items each; the number in the
            // third field rises by one per item.
            storage::Receipt r{id,
                               payload.size(),
                               1700000000000ULL + static_cast<unsigned>(i),
                               "peer_" + std::to_string(i % 50),
                               std::nullopt,
                               "image",
                               "a caption for item " + std::to_string(i),
                               "bundle-1"};
            std::string header;
            storage::write_receipt_json(r, header);
            std::string bytes = "BLCFILE1";
            auto h = static_cast<std::uint32_t>(header.size());
            // Length of the header, lowest byte first; the bare loop below puts it together again.
            for (int k = 0; k < 4; ++k)
                bytes += static_cast<char>((h >> (8 * k)) & 0xFF);
            bytes += header + payload;
            auto file =
                brindlecap::platform::File::create_new(*resolved / (std::string(id) + ".blc"));
            if (!file || !file->write_all(bytes.data(), bytes.size()))
                std::abort();
        }
        return *resolved;
    }();
    return folder;
}

void BM_StorageSummary(benchmark::State& state) {
    auto& w = workspace();
    // Called for its effect only: the items have to exist before the clock starts.
    summary_folder();
    // Runs the work directly on the calling thread, so no hand-over between threads is measured.
    storage::BlockingRunner inline_runner = [](const std::function<void()>& work) { work(); };
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto summary = storage::storage_summary(w.state, inline_runner, "items");
        if (!summary)
            std::abort();
        benchmark::DoNotOptimize(summary->data());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    record(state, "summary", total);
}

void BM_BareHeaderReads(benchmark::State& state) {
    const auto& folder = summary_folder();
    double total = 0;
    std::array<char, 16384> header{};
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr)
            std::abort();
        std::size_t count = 0;
        // Skips "." and ".." and other names without the ending. The length is tested first
        // because size() - 4 would wrap around for shorter names.
        while (const dirent* entry = ::readdir(dir)) {
            std::string_view name(entry->d_name);
            if (name.size() < 4 || name.substr(name.size() - 4) != ".blc")
                continue;
            int fd = ::open((folder / entry->d_name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                std::abort();
            // 8 bytes of marker and 4 of header length. The next read continues right behind them,
            // and the payload is not read.
            unsigned char prefix[12];
            if (::read(fd, prefix, sizeof prefix) != 12)
                std::abort();
            // Bytes 2C 01 00 00 give 44 + 256 = 300. The last byte is made unsigned before the
            // shift, since 128 or more shifted by 24 does not fit an int.
            std::uint32_t h = prefix[8] | (prefix[9] << 8) | (prefix[10] << 16) |
                              (static_cast<std::uint32_t>(prefix[11]) << 24);
            if (::read(fd, header.data(), h) != static_cast<ssize_t>(h))
                std::abort();
            ::close(fd);
            ++count;
        }
        ::closedir(dir);
        // The comparison only makes sense if this loop saw the same 10,000 items as the summary.
        if (count != kSummaryItems)
            std::abort();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    record(state, "bare", total);
}

}  // namespace

// Fixed at two iterations because each one moves 1 GiB; the library would otherwise choose the
// number itself.
BENCHMARK(BM_WriteAndFsyncOneGiB)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiveOneGiB)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareHeaderReads)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StorageSummary)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_seconds.count("receive") && g_seconds.count("write")) {
        // Both move the same bytes, so the throughput ratio is the inverse time ratio: 2.0 s for
        // write and 2.5 s for receive give 0.80.
        std::printf("receive throughput / write+fsync throughput: %.2f (goal >= 0.70)\n",
                    g_seconds["write"] / g_seconds["receive"]);
    }
    if (g_seconds.count("summary") && g_seconds.count("bare")) {
        // Here the times are divided directly, so lower is better: 60 ms against 40 ms gives 1.50.
        std::printf("storage_summary time / bare header reads: %.2f (goal <= 2.00)\n",
                    g_seconds["summary"] / g_seconds["bare"]);
    }
    return 0;
}
