/*
 * Runs the conversion of selected images, GIFs and videos through the application's commands,
 * first with the system's FFmpeg and then with shell scripts in its place. A test selects a file,
 * prepares it, and judges the outcome from three sides: the reply, the "send-" files left in the
 * media-preview folder, and the progress events recorded by the test application. The real runs
 * check formats, permissions and clean-up. The scripts produce what a real run cannot give on
 * demand: a run that hangs until it is cancelled or timed out, a crash, an oversized report, and
 * progress lines in a chosen order.
 */
#include <chrono>
#include <future>
#include <thread>

#include "backend/outbound/prepare.hpp"
#include "outbound_fixture.hpp"

namespace brindlecap {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Tiny media made once by the system's FFmpeg.
class Media {
  public:
    // The files are made on the first call and shared by the tests of this process, so a test must
    // not change them. If the PNG was not made, the copy in the constructor throws, the static
    // stays unbuilt, and the next call tries again.
    static const Media& get() {
        static Media media;
        return media;
    }
    fs::path jpeg, gif, video, png_named_gif;

  private:
    Media() {
        jpeg = folder_.path() / "photo.jpg";
        gif = folder_.path() / "anim.gif";
        video = folder_.path() / "clip.mp4";
        png_named_gif = folder_.path() / "really-a-png.gif";
        const auto png = folder_.path() / "picture.png";
        // The chain stops at the first command that fails. The expectation below is then reported
        // by whichever test asked for the media first.
        bool made =
            testing::run_system_ffmpeg("-f lavfi -i color=c=red:s=64x48 -frames:v 1 " +
                                       jpeg.string()) &&
            testing::run_system_ffmpeg("-f lavfi -i testsrc=s=32x32:r=5:d=1 " + gif.string()) &&
            testing::run_system_ffmpeg(
                "-f lavfi -i testsrc=s=160x120:r=10:d=2 -f lavfi -i sine=d=2 -c:v libx264 "
                "-pix_fmt yuv420p -c:a aac -shortest " +
                video.string()) &&
            testing::run_system_ffmpeg("-f lavfi -i color=c=blue:s=16x16 -frames:v 1 " +
                                       png.string());
        EXPECT_TRUE(made);
        // FFmpeg chooses the output format from the extension, so writing straight to a ".gif"
        // name would give a real GIF. Making a PNG first and copying it keeps PNG bytes under the
        // wrong name.
        fs::copy_file(png, png_named_gif);
    }
    testing::TempDir folder_;
};

// Writes a byte to the output (the last argument) as FFmpeg would, then waits to be stopped.
constexpr const char* kSleepingStandIn = R"(for last; do :; done
printf x > "$last"
exec sleep 30)";

// Adds the real FFmpeg to the outbound fixture, with helpers that look at the events sent and at
// the first bytes of what was prepared.
class Conversion : public OutboundTest {
  protected:
    // The base wires an application without this FFmpeg folder; the second start() replaces it. A
    // selection made before a start() belongs to the old application, so tests select afterwards.
    void SetUp() override {
        OutboundTest::SetUp();
        start(testing::real_ffmpeg_folder(dir.path()));
    }

    // Collects the payloads in the order they were recorded, since the last start(), because the
    // recorder belongs to the application that start() replaces.
    std::vector<nlohmann::ordered_json> progress_events() {
        std::vector<nlohmann::ordered_json> found;
        for (const auto& [name, payload] : t->events.events()) {
            if (name == "outbound-progress")
                found.push_back(payload);
        }
        return found;
    }
    // Reads through the chunk command, as the page would, so the selection must be prepared and
    // hold at least n bytes; a shorter file makes the read fail.
    std::string head_of(const std::string& id, std::size_t n) {
        auto reply = chunk(id, 0, n);
        EXPECT_FALSE(reply.rejected()) << reply.text();
        return std::string(reply.body().begin(), reply.body().end());
    }
};

TEST_F(Conversion, AnImageBecomesAPngFileThatTheChunksRead) {
    const std::string id = select(Media::get().jpeg);
    auto reply = prepare(id);
    ASSERT_FALSE(reply.rejected()) << reply.text();
    auto outputs = temp_files_named("send-");
    ASSERT_EQ(outputs.size(), 1U);
    EXPECT_EQ(reply.text(), std::to_string(fs::file_size(outputs[0])));
    // A size unlike the source's shows that the number in the reply belongs to the converted file
    // and not to the JPEG.
    EXPECT_NE(fs::file_size(outputs[0]), fs::file_size(Media::get().jpeg));
    // This user's only, whatever FFmpeg's umask made of it.
    EXPECT_EQ(fs::status(outputs[0]).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // The folder is closed to other users too, so they cannot even list the names in it.
    EXPECT_EQ(fs::status(outputs[0].parent_path()).permissions(), fs::perms::owner_all);
    // These eight bytes are the PNG signature, read through the chunk command: the chunks come
    // from the converted file, not from the selected one.
    EXPECT_EQ(head_of(id, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(rejection_of(prepare(id)), "Attachment already in use.");

    // The release deletes the converted copy; preparing again makes a new one.
    EXPECT_EQ(release(id).text(), "null");
    EXPECT_TRUE(temp_files_named("send-").empty());
    // This time with compact set, which for an image changes the PNG compression but not the kind
    // of output.
    ASSERT_FALSE(prepare(id, true).rejected());
    EXPECT_EQ(temp_files_named("send-").size(), 1U);
    // Clearing the selection while it is prepared must delete the copy as a release does, or the
    // file would stay behind with nothing left that refers to it.
    EXPECT_EQ(t->call("clear_source_selection", {{"selectionId", id}}).text(), "null");
    EXPECT_TRUE(temp_files_named("send-").empty());
}

TEST_F(Conversion, AGifStaysAGif) {
    const std::string id = select(Media::get().gif);
    ASSERT_FALSE(prepare(id).rejected());
    EXPECT_EQ(head_of(id, 6), "GIF89a");
}

TEST_F(Conversion, ACompactVideoBecomesMp4AndReportsItsProgress) {
    const std::string id = select(Media::get().video);
    auto reply = prepare(id, true);
    ASSERT_FALSE(reply.rejected()) << reply.text();
    // An MP4 file opens with a box: four bytes of size, then its type. The size may vary, so only
    // the type is compared.
    EXPECT_EQ(head_of(id, 8).substr(4), "ftyp");
    auto events = progress_events();
    ASSERT_FALSE(events.empty());
    for (const auto& event : events) {
        EXPECT_EQ(event["selectionId"], id);
        // The clip was made with d=2, so each report carries a total of 2 seconds.
        EXPECT_EQ(event["duration"], 2);
    }
    // Reported time is cut down to whole seconds, so a last report of 1.9 s counts as 1; asking
    // for 2 here could fail on a good run.
    EXPECT_GE(events.back()["seconds"].get<std::uint64_t>(), 1U);

    // Without compact the same video is sent as it is, and nothing is reported.
    const std::string plain = select(Media::get().video);
    EXPECT_EQ(prepare(plain).text(), std::to_string(fs::file_size(Media::get().video)));
    // The recorder still holds the events of the first run, so an unchanged count means that the
    // second preparation added none.
    EXPECT_EQ(progress_events().size(), events.size());
}

// The extension "gif" selects FFmpeg's GIF demuxer, which refuses the PNG bytes. Left to probe the
// content itself, FFmpeg would recognise the PNG and convert it. The failure must also leave no
// output and no running entry.
TEST_F(Conversion, TheForcedInputFormatRefusesAMisnamedFile) {
    const std::string id = select(Media::get().png_named_gif);
    EXPECT_EQ(rejection_of(prepare(id)), "Media conversion failed. The original was not sent.");
    EXPECT_TRUE(temp_files_named("send-").empty());
    std::lock_guard lock(t->selected->mutex);
    EXPECT_TRUE(t->selected->running.empty());
}

// The folder given to start() holds no FFmpeg. The second attempt must give the same sentence:
// "Attachment already in use." would mean that the first failure had left its entry behind.
TEST_F(Conversion, WithoutFfmpegNothingIsPrepared) {
    testing::TempDir empty;
    start(empty.path());
    const std::string id = select(Media::get().jpeg);
    EXPECT_EQ(rejection_of(prepare(id)), "Could not prepare this attachment.");
    EXPECT_EQ(rejection_of(prepare(id)), "Could not prepare this attachment.");
}

// Puts a shell script where FFmpeg is looked for, so that a test decides when the output appears,
// what is reported and how the process ends.
class StandInConversion : public Conversion {
  protected:
    // Replaces the whole application, so it must come before select().
    void use(std::string_view script) {
        start(testing::stand_in_ffmpeg_folder(dir.path(), script));
    }

    // Starts a preparation and waits until FFmpeg has made its output.
    std::future<fw::CommandReply> prepare_running(const std::string& id) {
        // The async policy forces a thread of its own; a deferred call would not start until
        // get(), and the wait below would run out. The id is captured by copy because the thread
        // can go on after this function returns.
        auto running = std::async(std::launch::async, [this, id] { return prepare(id); });
        // Waits at most 500 x 10 ms = 5 s. The output file is the sign that the script has
        // started, so a cancel sent after this meets a live process.
        for (int i = 0; i < 500 && temp_files_named("send-").empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(temp_files_named("send-").size(), 1U);
        return running;
    }
};

// Covers the three calls that can meet a running preparation: a second prepare is refused, while a
// cancel and a clear both end it. The output is checked after get(), when the run has finished its
// clean-up.
TEST_F(StandInConversion, ACancelStopsFfmpegAndLeavesNoOutput) {
    use(kSleepingStandIn);
    const std::string id = select(Media::get().jpeg);
    auto running = prepare_running(id);
    EXPECT_EQ(rejection_of(prepare(id)), "Attachment already in use.");

    const auto cancelled_at = Clock::now();
    EXPECT_EQ(t->call("cancel_outbound", {{"selectionId", id}}).text(), "null");
    EXPECT_EQ(rejection_of(running.get()), "Preparation cancelled.");
    // Well under FFmpeg's own 30 s: the flag is polled every 200 ms.
    EXPECT_LT(Clock::now() - cancelled_at, std::chrono::seconds(3));
    EXPECT_TRUE(temp_files_named("send-").empty());

    // The same selection can be prepared again; clearing it stops that run too.
    auto again = prepare_running(id);
    EXPECT_EQ(t->call("clear_source_selection", {{"selectionId", id}}).text(), "null");
    EXPECT_EQ(rejection_of(again.get()), "Preparation cancelled.");
    EXPECT_TRUE(temp_files_named("send-").empty());
    std::lock_guard lock(t->selected->mutex);
    EXPECT_TRUE(t->selected->running.empty());
}

TEST_F(StandInConversion, ARunPastItsTimeLimitIsStopped) {
    use(kSleepingStandIn);
    const std::string id = select(Media::get().jpeg);
    outbound::ConversionLimits limits;
    limits.run = std::chrono::milliseconds(400);
    // Called directly because the command takes only the selection and the compact flag, not the
    // limits. 400 ms runs out long before the script's 30 s sleep.
    auto answer = outbound::prepare_outbound(*t->app, t->store, *t->selected, id, false, limits);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Media preparation timed out.");
    EXPECT_TRUE(temp_files_named("send-").empty());
}

// Each script writes its output before it ends, so the check for leftover files means something in
// each case. In the last case the file holds one byte: the refusal rests on the reported
// total_size. 8589934592 is exactly 8 GiB and is let through; one byte more stops the run, and
// both reports still send an event.
TEST_F(StandInConversion, OutcomesOfFfmpegRunsThatEndByThemselves) {
    struct Case {
        const char* what;
        const char* script;
        const char* sentence;
        std::size_t events;
    };
    const std::vector<Case> cases = {
        {"exit code 1", "for last; do :; done\nprintf x > \"$last\"\nexit 1",
         "Media conversion failed. The original was not sent.", 0},
        {"killed by a signal", "for last; do :; done\nprintf x > \"$last\"\nkill -9 $$",
         "Media conversion failed. The original was not sent.", 0},
        {"empty output", "for last; do :; done\n: > \"$last\"\nexit 0",
         "Select nonempty files up to 8 GiB.", 0},
        {"output over 8 GiB",
         "for last; do :; done\nprintf x > \"$last\"\n"
         "printf 'total_size=8589934592\\nprogress=continue\\n'\n"
         "printf 'total_size=8589934593\\nprogress=continue\\n'\nexec sleep 30",
         "Prepared file exceeds 8 GiB.", 2},
    };
    for (const auto& c : cases) {
        testing::TempDir folder;
        // A new application for each case also starts an empty event record, so the counts do not
        // add up from case to case.
        start(testing::stand_in_ffmpeg_folder(folder.path(), c.script));
        const std::string id = select(Media::get().jpeg);
        EXPECT_EQ(rejection_of(prepare(id)), c.sentence) << c.what;
        EXPECT_TRUE(temp_files_named("send-").empty()) << c.what;
        EXPECT_EQ(progress_events().size(), c.events) << c.what;
    }
}

TEST_F(StandInConversion, ProgressEventsCarryTheReportedValues) {
    // The first report comes before any usable duration, so it gives 0 seconds and null. Then 3.50
    // s is rounded up to 4, and the later 9.00 s does not replace it. 1500000 microseconds are cut
    // down to 1 second. Durations arrive on stderr and reports on stdout, two separate streams;
    // the sleeps keep them from being read in another order.
    use(R"(for last; do :; done
printf x > "$last"
echo '  Duration: N/A, bitrate: N/A' >&2
printf 'out_time_us=N/A\nprogress=continue\n'
sleep 0.5
echo '  Duration: 00:00:03.50, start: 0.000000, bitrate: 9 kb/s' >&2
echo '  Duration: 00:00:09.00, start: 0.000000, bitrate: 9 kb/s' >&2
sleep 0.5
printf 'out_time_us=1500000\ntotal_size=1\nprogress=end\n'
exit 0)");
    const std::string id = select(Media::get().jpeg);
    auto reply = prepare(id);
    ASSERT_FALSE(reply.rejected()) << reply.text();
    // The single "x" written by the script is the whole output, so the size in the reply is 1.
    EXPECT_EQ(reply.text(), "1");
    auto events = progress_events();
    ASSERT_EQ(events.size(), 2U);
    // The page reads the keys in this order.
    EXPECT_EQ(events[0].dump(), R"({"selectionId":")" + id + R"(","seconds":0,"duration":null})");
    EXPECT_EQ(events[1].dump(), R"({"selectionId":")" + id + R"(","seconds":1,"duration":4})");
}

}  // namespace
}  // namespace brindlecap
