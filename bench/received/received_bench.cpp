// Throughput of the batch export (copy, then read back and compare) and of the receipt host's
// range answers, against a plain block copy of the same bytes measured in the same run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include "backend/storage/receipt_host.hpp"
#include "backend/storage/received_export.hpp"
#include "backend/storage/receives.hpp"
#include "backend/storage/stored_item.hpp"
#include "platform/file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brindlecap;

constexpr std::size_t kPayload = 64 * 1024 * 1024;
constexpr const char* kId = "0123456789abcdef0123456789abcdef";
constexpr const char* kVideoId = "abcdef0123456789abcdef0123456789";

struct Fixture {
    fs::path base;
    fs::path target;
    storage::Receives store;
    fs::path folder;

    Fixture() {
        std::random_device rd;
        base = fs::temp_directory_path() / ("brindlecap-bench-" + std::to_string(rd()));
        fs::create_directories(base / "out");
        // canonical() needs an existing path, so the folders are created first. The result has no
        // symbolic links left in it.
        base = fs::canonical(base);
        target = base / "out";
        std::lock_guard lock(store.mutex);
        (void)storage::activate_profile_folder(store, store.generation, base, "alice");
        folder = *storage::resolve_profile_folder(store, "alice");
        write_item(kId, "file", std::string(kPayload, 'a'));
        // The first literal stops after \x18 because the escape would otherwise take the f of
        // "ftyp" as one more hex digit. The length is passed because the bytes contain zeros: 24
        // is also the 0x18 that the MP4 ftyp box gives as its own size.
        std::string video(
            "\x00\x00\x00\x18"
            "ftypisom\x00\x00\x02\x00isommp41",
            24);
        video.resize(kPayload, 'v');
        write_item(kVideoId, "video", video);
    }
    ~Fixture() {
        // With an error_code a failed clean-up is ignored; a throw from this destructor would end
        // the program.
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    void write_item(const std::string& id, const std::string& kind, const std::string& payload) {
        storage::Receipt receipt;
        receipt.id = id;
        receipt.size_bytes = payload.size();
        receipt.peer = "bob";
        receipt.kind = kind;
        std::string header;
        storage::write_receipt_json(receipt, header);
        std::string prefix = "BLCFILE1";
        // The header length goes out in four bytes, lowest first: 300 (0x12C) becomes 2C 01 00 00.
        // The payload therefore starts at 12 + h.
        auto h = static_cast<std::uint32_t>(header.size());
        for (int i = 0; i < 4; ++i)
            prefix.push_back(static_cast<char>((h >> (8 * i)) & 0xFF));
        std::ofstream out(folder / (id + ".blc"), std::ios::binary);
        out << prefix << header << payload;
    }

    void clear_target() {
        for (const auto& entry : fs::directory_iterator(target))
            fs::remove(entry.path());
    }
};

// Built on the first call and shared by the benchmarks, so writing the two 64 MiB items stays
// outside their timed loops.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_PlainBlockCopy(benchmark::State& state) {
    auto& f = fixture();
    std::vector<char> buffer(65'536);
    for (auto _ : state) {
        auto in = platform::File::open_read(f.folder / (std::string(kId) + ".blc"));
        auto out = platform::File::create_new(f.target / "baseline");
        for (;;) {
            auto got = in->read_some_full(buffer.data(), buffer.size());
            if (!got || *got == 0)
                break;
            out->write_all(buffer.data(), *got);
        }
        out->sync();
        out->close();
        // The deletion is inside the timed loop here and in the export benchmark, so both carry
        // its cost.
        f.clear_target();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}
// Wall time is used because CPU time would leave out the waits for the disk.
BENCHMARK(BM_PlainBlockCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BatchExportTextItem(benchmark::State& state) {
    auto& f = fixture();
    const std::uint64_t generation = f.store.generation;
    for (auto _ : state) {
        auto result =
            storage::export_items_blocking(f.store, "alice", generation, {kId}, false, f.target);
        // One id is requested, so a count other than 1 marks the run as an error.
        if (result.exported != 1)
            state.SkipWithError("export failed");
        f.clear_target();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_BatchExportTextItem)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReceiptVideoRange(benchmark::State& state) {
    auto& f = fixture();
    fw::ResourceRequest request;
    request.scheme = "receipt";
    request.host = "localhost";
    request.method = "GET";
    request.path = std::string("/alice/") + kVideoId;
    // An open range from 32 MiB, the middle of the 64 MiB payload.
    request.headers = {{"Origin", "brindlecap://localhost"}, {"Range", "bytes=33554432-"}};
    for (auto _ : state) {
        // The callback writes to this local, which is read as soon as serve_receipt returns, so
        // the answer has to arrive during the call. If it does not, the status stays 0 and the run
        // is marked as an error.
        int status = 0;
        storage::serve_receipt(f.store, true, request,
                               [&](fw::ResourceResponse response) { status = response.status; });
        if (status != 206)
            state.SkipWithError("range failed");
    }
    // 32 MiB remain after the range start, but 2 MiB per request are counted: the rate holds for
    // answers cut to that size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2'097'152));
}
BENCHMARK(BM_ReceiptVideoRange)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
