// Reading a prepared 1 GiB selection in 32 KiB chunks through the command dispatcher, against
// pread(2) of the same file in the same run. The bridge to the page is not part of this figure.
// And preparing a 256 MiB text file (its whole content checked before anything is sent), against
// reading the same file once in 64 KiB steps.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend/commands.hpp"
#include "backend/selection/selected_sources.hpp"
#include "backend/storage/receives.hpp"
#include "backend/storage/selection_chunk.hpp"
#include "desktop_api/app.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brindlecap;

constexpr std::uint64_t kFileBytes = 1ULL << 30;
constexpr std::uint64_t kChunk = 32 * 1024;
// 2^30 / 2^15 = 32768 chunks.
constexpr std::int64_t kChunksPerFile = static_cast<std::int64_t>(kFileBytes / kChunk);
constexpr std::uint64_t kTextBytes = 256ULL << 20;

// Never calls back, so a command that waits for a pick would not finish; the selections here are
// made from paths instead.
class NoDialogs : public fw::Dialogs {
  public:
    void pick_files(fw::FilePickRequest, std::function<void(fw::PickOutcome)>) override {}
    void pick_folder(fw::FolderPickRequest, std::function<void(fw::PickOutcome)>) override {}
};
class NoEvents : public fw::EventSink {
  public:
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
};
class MainWindow : public fw::Windows {
  public:
    // The same label that Wiring::call() puts in each CommandCall.
    bool has_window(std::string_view label) const override { return label == "main"; }
    void request_exit(int) override {}
};

// The application's facilities, both shared states, the dispatcher and one prepared selection.
struct Wiring {
    // Members are built in the order they are declared, so what app and dispatcher are made from
    // has to stand above them.
    NoDialogs dialogs;
    NoEvents events;
    MainWindow windows;
    fw::FileScope file_scope;
    fw::Sidecars sidecars{fs::path("/nonexistent")};
    fw::Runtime runtime;
    fw::App app{
        dialogs, events, windows, file_scope, sidecars, runtime, "http://asset.localhost:1/k"};
    storage::Receives store;
    std::shared_ptr<SelectedSources> selected = std::make_shared<SelectedSources>();
    CommandSet commands = all_commands();
    Dispatcher dispatcher{commands, app, store, selected};
    fs::path folder;
    fs::path file;
    std::string selection_id;
    fs::path text;
    std::string text_selection_id;

    // Leaves the video file selected and prepared, and the text file only selected, since
    // BM_PrepareText does that preparation itself. Any failed step ends the process through
    // fail().
    Wiring() {
        char pattern[] = "/tmp/brindlecap-bench-XXXXXX";
        // mkdtemp writes the final name into its argument, so the pattern has to be a writable
        // array.
        folder = ::mkdtemp(pattern);
        ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
        file = folder / "large.mp4";
        write_large_file();
        {
            // Held only for the profile change; the block ends before the store is handed to
            // add_selected_path.
            std::lock_guard lock(store.mutex);
            (void)storage::set_active_profile(store, std::string("bench"));
        }
        auto record = add_selected_path(app, store, *selected, file.string(), 0);
        if (!record)
            fail("select: " + record.error());
        selection_id = record->selection_id;
        auto prepared =
            call("prepare_outbound", {{"selectionId", selection_id}, {"compact", false}});
        if (prepared.rejected())
            fail("prepare: " + prepared.text());
        text = folder / "large.txt";
        write_text_file();
        auto text_record = add_selected_path(app, store, *selected, text.string(), 0);
        if (!text_record)
            fail("select the text: " + text_record.error());
        text_selection_id = text_record->selection_id;
    }
    // Runs when the static instance in wiring() is destroyed, after main returns. The selections
    // are dropped before their files are deleted, and the error code keeps a failed removal from
    // throwing out of a destructor.
    ~Wiring() {
        clear_all_selections(app, *selected);
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    [[noreturn]] static void fail(const std::string& what) {
        std::fprintf(stderr, "benchmark set-up failed: %s\n", what.c_str());
        std::exit(1);
    }

    // An MP4 header, so the file passes the content check of a video sent unchanged.
    void write_large_file() {
        std::vector<unsigned char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<unsigned char>(i * 31);
        const unsigned char header[24] = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
                                          0, 0, 2, 0,  'i', 's', 'o', 'm', 'm', 'p', '4', '1'};
        std::copy(std::begin(header), std::end(header), block.begin());
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            fail("create the file");
        // 1024 writes of 1 MiB. The file size has to be a multiple of the block, or the last write
        // would overshoot it and the offsets of the benchmarks would no longer cover the whole
        // file.
        for (std::uint64_t done = 0; done < kFileBytes; done += block.size()) {
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
                fail("write the file");
            }
            block[0] = 1;  // only the first block carries the header
        }
        ::close(fd);
    }

    // Lines of ASCII text with a two-byte character in each, as most text is.
    void write_text_file() {
        // One block of 1 MiB is built once and written 256 times, so line numbers start again at 0
        // in each block.
        std::string block;
        for (unsigned line = 0; block.size() < (1U << 20); ++line)
            block +=
                "line " + std::to_string(line) + " of plain text, caf\xc3\xa9 and more words\n";
        block.resize(1U << 20);
        block.back() = '\n';
        int fd = ::open(text.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            fail("create the text file");
        for (std::uint64_t done = 0; done < kTextBytes; done += block.size()) {
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                fail("write the text file");
        }
        ::close(fd);
    }

    // Turns the asynchronous command into a blocking call. The responder holds a reference to the
    // promise on this stack frame, which works because the frame waits for the reply. It has to be
    // called exactly once: without a call get() blocks forever, and a second set_value throws.
    fw::CommandReply call(const std::string& name, const nlohmann::json& args) {
        std::promise<fw::CommandReply> answer;
        auto done = answer.get_future();
        invoke_handler(dispatcher, CommandCall{name, args, "main", [&answer](fw::CommandReply r) {
                                                   answer.set_value(std::move(r));
                                               }});
        return done.get();
    }
};

// Built on the first call and shared by all benchmarks; main makes that call so that the set-up
// falls outside the timed loops.
Wiring& wiring() {
    static Wiring instance;
    return instance;
}

void BM_ReadSelectionChunkThroughDispatcher(benchmark::State& state) {
    Wiring& w = wiring();
    std::uint64_t offset = 0;
    for (auto _ : state) {
        auto reply =
            w.call("read_selection_chunk",
                   {{"selectionId", w.selection_id}, {"offset", offset}, {"length", kChunk}});
        // Compares the body size alone, so a reply of any other length ends the run with an error
        // instead of counting as a fast read.
        if (reply.body().size() != kChunk) {
            state.SkipWithError("short chunk");
            break;
        }
        benchmark::DoNotOptimize(reply.body().data());
        // Walks the file in order and wraps: 1073709120 + 32768 equals the file size, so the next
        // offset is 0.
        offset = (offset + kChunk) % kFileBytes;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kChunk));
}

// The command's own work, without the dispatcher's hand-off to a worker thread.
void BM_ReadSelectionChunkDirect(benchmark::State& state) {
    Wiring& w = wiring();
    std::uint64_t offset = 0;
    for (auto _ : state) {
        // Same offsets and length as the dispatcher case, so the gap between the two is the cost
        // of the JSON arguments, the dispatch and the wait in call().
        auto chunk =
            storage::read_selection_chunk(w.store, *w.selected, w.selection_id, offset, kChunk);
        if (!chunk || chunk->size() != kChunk) {
            state.SkipWithError("short chunk");
            break;
        }
        benchmark::DoNotOptimize(chunk->data());
        offset = (offset + kChunk) % kFileBytes;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kChunk));
}

void BM_PreadBaseline(benchmark::State& state) {
    Wiring& w = wiring();
    int fd = ::open(w.file.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<unsigned char> buffer(kChunk);
    std::uint64_t offset = 0;
    for (auto _ : state) {
        // Takes its offset as an argument and reuses one buffer, so the loop has no seek and no
        // allocation. A failed open also ends here, since pread on descriptor -1 returns -1.
        if (::pread(fd, buffer.data(), kChunk, static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(kChunk)) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
        offset = (offset + kChunk) % kFileBytes;
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kChunk));
}

// `prepare_outbound` of the text file, its release included.
void BM_PrepareText(benchmark::State& state) {
    Wiring& w = wiring();
    for (auto _ : state) {
        auto reply =
            w.call("prepare_outbound", {{"selectionId", w.text_selection_id}, {"compact", false}});
        if (reply.rejected()) {
            state.SkipWithError(reply.text().c_str());
            break;
        }
        // Undoes the preparation, so that the next iteration starts again from a selection that is
        // not prepared.
        w.call("release_outbound", {{"selectionId", w.text_selection_id}});
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTextBytes));
}

void BM_ReadTextBaseline(benchmark::State& state) {
    Wiring& w = wiring();
    std::vector<unsigned char> buffer(65536);
    for (auto _ : state) {
        // Opened anew in each iteration to start at offset 0. The 256 MiB take 4096 full reads,
        // and one more that returns 0 ends the loop.
        int fd = ::open(w.text.c_str(), O_RDONLY | O_CLOEXEC);
        while (::read(fd, buffer.data(), buffer.size()) > 0)
            benchmark::DoNotOptimize(buffer.data());
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTextBytes));
}

// The repetitions are needed for more than steadiness: the library reports a mean aggregate only
// for repeated runs, and RatioReporter reads nothing else.
BENCHMARK(BM_ReadTextBaseline)->Iterations(3)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_PrepareText)->Iterations(3)->Repetitions(3)->UseRealTime();

// One pass over the whole file per run.
BENCHMARK(BM_PreadBaseline)->Iterations(kChunksPerFile)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_ReadSelectionChunkDirect)->Iterations(kChunksPerFile)->Repetitions(3)->UseRealTime();
// Real time matters most here: the command runs on a worker thread, whose work the CPU time of the
// calling thread would leave out.
BENCHMARK(BM_ReadSelectionChunkThroughDispatcher)
    ->Iterations(kChunksPerFile)
    ->Repetitions(3)
    ->UseRealTime();

// Remembers the mean time per chunk of each benchmark, to print their ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const auto& run : reports) {
            // Repeated runs also bring single results and other aggregates such as the median and
            // the standard deviation; these are printed but not kept.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean") {
                // The function name comes without the suffixes for iterations, repeats and real
                // time, so main can look it up by the plain name. The value is time per iteration
                // in the unit of the run, nanoseconds by default.
                means[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(reports);
    }
    std::map<std::string, double> means;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    wiring();  // the 1 GiB file is written and prepared before anything is timed
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark left out by a command-line filter has no entry, so each lookup is checked, and a
    // base of zero is never divided by.
    auto base = reporter.means.find("BM_PreadBaseline");
    if (base != reporter.means.end() && base->second > 0) {
        for (const char* name :
             {"BM_ReadSelectionChunkDirect", "BM_ReadSelectionChunkThroughDispatcher"}) {
            auto ours = reporter.means.find(name);
            if (ours == reporter.means.end())
                continue;
            // Nanoseconds to microseconds: means of 6000 and 2400 print as 2.50 (6.00 us against
            // 2.40 us).
            std::printf("%s / pread per 32 KiB chunk: %.2f (%.2f us against %.2f us)\n", name,
                        ours->second / base->second, ours->second / 1000.0, base->second / 1000.0);
        }
    }
    auto read_text = reporter.means.find("BM_ReadTextBaseline");
    auto prepare_text = reporter.means.find("BM_PrepareText");
    if (read_text != reporter.means.end() && prepare_text != reporter.means.end() &&
        read_text->second > 0) {
        // An iteration here covers the whole file, hence milliseconds: the nanoseconds are divided
        // by 1e6.
        std::printf(
            "BM_PrepareText / one read of the 256 MiB text: %.2f (%.1f ms against %.1f ms)\n",
            prepare_text->second / read_text->second, prepare_text->second / 1e6,
            read_text->second / 1e6);
    }
    benchmark::Shutdown();
    return 0;
}
