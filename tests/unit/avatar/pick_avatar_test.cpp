/*
 * Tests the pick_avatar command from the dialog to the finished pixels. A test queues or holds the
 * dialog's answer, the chosen file goes through the FFmpeg found in a sidecar folder, and the
 * reply is width and height as two little-endian bytes each, followed by RGB pixels. Picture tests
 * use the real FFmpeg. Tests of timing and failures put shell scripts in its place, some of them
 * calling convert_avatar directly to set the time limit.
 */
#include "backend/avatar/pick_avatar.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "backend/avatar/avatar_source.hpp"
#include "support/test_app.hpp"

namespace brindlecap::avatar {
namespace {

using brindlecap::testing::TempDir;
using brindlecap::testing::TestApp;
using namespace std::chrono_literals;

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// write_file has closed its stream by the time it returns. That matters because Linux refuses to
// execute a file that is still open for writing.
void write_script(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// A folder with the real FFmpeg next to nothing else, as the program finds it.
class AvatarImport : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(sidecar());
        // A link to the installed program, so these tests need FFmpeg at exactly this path.
        // make_picture finds its own through PATH.
        std::filesystem::create_symlink("/usr/bin/ffmpeg", sidecar() / "ffmpeg");
        std::filesystem::create_directories(pictures());
    }
    std::filesystem::path sidecar() const { return dir.path() / "sidecar"; }
    std::filesystem::path pictures() const { return dir.path() / "pictures"; }

    // Makes a picture with FFmpeg's lavfi sources.
    std::filesystem::path make_picture(const std::string& name, const std::string& source,
                                       const std::string& extra = "") {
        auto path = pictures() / name;
        // The single quotes keep the shell away from the filter text, so source and name must not
        // contain one themselves. The colour source has no end, and "-frames:v 1" stops it after
        // one picture.
        std::string command = "ffmpeg -v error -y -f lavfi -i '" + source + "' " + extra +
                              " -frames:v 1 '" + path.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    // The outcome is queued before the call because the command asks for it while it runs. The
    // first field of PickOutcome says whether the user cancelled.
    fw::CommandReply pick(TestApp& app, const std::filesystem::path& path) {
        app.dialogs.push(fw::PickOutcome{false, {path.string()}});
        return app.call("pick_avatar");
    }

    // Bytes 0 and 4 give 0 | (4 << 8) = 1024. A body too short for the header gives -1, -1, which
    // equals no expected size.
    static std::pair<int, int> size_of(const fw::CommandReply& reply) {
        const auto& b = reply.body();
        if (b.size() < 4)
            return {-1, -1};
        return {b[0] | (b[1] << 8), b[2] | (b[3] << 8)};
    }

    TempDir dir;
};

TEST_F(AvatarImport, ShrinksToAtMost1024PerSideAndNeverEnlarges) {
    TestApp app(sidecar());
    struct Case {
        const char* name;
        const char* size;
        int width, height;
    };
    // The longer side is brought down to 1024 and the other follows: 2000x1000 becomes 1024x512.
    // For 5000x2 the short side would come to 0.4, so it is held at 1. The 300x200 picture keeps
    // its size.
    const Case cases[] = {
        {"wide.png", "2000x1000", 1024, 512},     {"small.JPG", "300x200", 300, 200},
        {"strip.png", "5000x2", 1024, 1},         {"tall.png", "2x8192", 1, 1024},
        {"square.jpeg", "1024x1024", 1024, 1024},
    };
    for (const auto& c : cases) {
        auto path = make_picture(c.name, std::string("color=c=red:s=") + c.size);
        auto reply = pick(app, path);
        ASSERT_FALSE(reply.rejected()) << c.name << ": " << reply.text();
        ASSERT_EQ(reply.kind(), fw::CommandReply::Kind::bytes);
        EXPECT_EQ(size_of(reply), std::make_pair(c.width, c.height)) << c.name;
        // Four header bytes and three per pixel: 1024x512 gives 4 + 1572864 = 1572868.
        EXPECT_EQ(reply.body().size(), 4u + std::size_t(c.width) * c.height * 3) << c.name;
    }
}

TEST_F(AvatarImport, TransparentPixelsComeOutBlack) {
    TestApp app(sidecar());
    // Both pixels are white, and alpha is 0 at X = 0 and 255 at X = 1. Simply dropping the alpha
    // channel would leave the first one white, so black shows that it was laid over black. The
    // backslash keeps the filter parser from taking the comma as the start of a new filter.
    auto path = make_picture(
        "alpha.png", "color=c=white:s=2x1,format=rgba,geq=r=255:g=255:b=255:a=255*gt(X\\,0)");
    auto reply = pick(app, path);
    ASSERT_FALSE(reply.rejected()) << reply.text();
    // Width 2, height 1, then one black and one white pixel. PNG is lossless, so exact values can
    // be compared.
    const std::vector<std::uint8_t> expected = {2, 0, 1, 0, 0, 0, 0, 255, 255, 255};
    EXPECT_EQ(reply.body(), expected);
}

TEST_F(AvatarImport, RefusesWhatFfmpegCannotOrMayNotDecode) {
    TestApp app(sidecar());
    auto jpeg = make_picture("real.jpg", "color=c=blue:s=16x16");
    // JPEG data under a .png name: the decoder is chosen by the extension, so the content doesn't
    // fit it.
    std::filesystem::copy_file(jpeg, pictures() / "photo.png");
    // One pixel wider than the 8192 that tall.png is allowed in the size test.
    auto too_wide = make_picture("wide.png", "color=c=red:s=8193x1,format=rgb24");
    for (const auto& path : {pictures() / "photo.png", too_wide}) {
        auto reply = pick(app, path);
        ASSERT_TRUE(reply.rejected()) << path;
        // The reply text is JSON, so the quotation marks are part of the expected string.
        EXPECT_EQ(reply.text(), R"("Could not prepare this profile picture.")") << path;
    }
    // The extension decides before FFmpeg runs.
    std::filesystem::copy_file(jpeg, pictures() / "photo.gif");
    auto reply = pick(app, pictures() / "photo.gif");
    EXPECT_EQ(reply.text(), nlohmann::json(kInvalidFileMessage).dump());
}

TEST_F(AvatarImport, DialogAsksForOneProfilePictureAndCancelIsAnEmptyBody) {
    TestApp app(sidecar());
    app.dialogs.push(fw::PickOutcome{true, {}});
    auto reply = app.call("pick_avatar");
    // Cancelling is a normal answer with an empty body, not a rejection.
    ASSERT_EQ(reply.kind(), fw::CommandReply::Kind::bytes);
    EXPECT_TRUE(reply.body().empty());

    auto requests = app.dialogs.file_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].multiple);
    EXPECT_TRUE(requests[0].title.empty());
    EXPECT_FALSE(requests[0].parent);
    ASSERT_EQ(requests[0].filters.size(), 1u);
    EXPECT_EQ(requests[0].filters[0].name, "Profile picture");
    EXPECT_EQ(requests[0].filters[0].extensions, (std::vector<std::string>{"png", "jpg", "jpeg"}));

    // No answer at all (the dialog could not be shown).
    reply = app.call("pick_avatar");
    EXPECT_EQ(reply.text(), R"("Could not prepare this profile picture.")");
}

// A dialog that stays open until the test answers it.
class HeldDialogs : public fw::Dialogs {
  public:
    // Only stores the callback, so the command that asked keeps waiting until answer() is called.
    void pick_files(fw::FilePickRequest, std::function<void(fw::PickOutcome)> deliver) override {
        std::lock_guard lock(mutex_);
        deliver_ = std::move(deliver);
        cv_.notify_all();
    }
    void pick_folder(fw::FolderPickRequest, std::function<void(fw::PickOutcome)>) override {}
    void wait_open() {
        std::unique_lock lock(mutex_);
        // The predicate covers a dialog that opened before the wait began.
        cv_.wait(lock, [&] { return bool(deliver_); });
    }
    // Call it after wait_open(), since an empty callback would throw. The callback is taken out
    // under the lock but run outside it, so it may open another dialog without deadlock. Clearing
    // deliver_ lets wait_open() wait for the next dialog.
    void answer(fw::PickOutcome outcome) {
        std::function<void(fw::PickOutcome)> deliver;
        {
            std::lock_guard lock(mutex_);
            deliver = std::move(deliver_);
            deliver_ = nullptr;
        }
        deliver(std::move(outcome));
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::function<void(fw::PickOutcome)> deliver_;
};

TEST_F(AvatarImport, OnePickAtATime) {
    TestApp app(sidecar());
    HeldDialogs held;
    fw::App held_app{held, app.events, app.windows, app.file_scope, *app.sidecars, app.runtime, ""};

    // pick_avatar blocks until the dialog is answered, so it runs on another thread while the test
    // tries a second pick.
    auto first = std::async(std::launch::async, [&] { return pick_avatar(held_app); });
    held.wait_open();
    // This call goes through a different fw::App than held_app, so the refusal has to reach beyond
    // a single App object.
    auto second = app.call("pick_avatar");
    EXPECT_EQ(second.text(), R"("Profile picture picker already open.")");
    EXPECT_TRUE(app.dialogs.file_requests().empty());  // no second dialog

    // Still held while FFmpeg runs: a stand-in that marks its start and takes a while.
    TempDir slow_dir;
    auto marker = slow_dir.path() / "started";
    // The marker shows that the conversion has begun, and the one-second sleep leaves time to try
    // another pick before the 1x1 picture is printed.
    write_script(slow_dir.path() / "ffmpeg",
                 "touch '" + marker.string() + "'\nsleep 1\nprintf 'P6\\n1 1\\n255\\nabc'\n");
    fw::Sidecars slow(slow_dir.path());
    fw::App slow_app{held, app.events, app.windows, app.file_scope, slow, app.runtime, ""};
    held.answer(fw::PickOutcome{true, {}});
    // Waiting for the first pick to return matters: the next one would be refused while it is
    // still going on.
    EXPECT_TRUE(first.get().body().empty());

    auto picture = pictures() / "p.png";
    write_file(picture, "not decoded by the stand-in");
    auto converting = std::async(std::launch::async, [&] { return pick_avatar(slow_app); });
    held.wait_open();
    held.answer(fw::PickOutcome{false, {picture.string()}});
    while (!std::filesystem::exists(marker))
        std::this_thread::sleep_for(10ms);
    // The dialog has been answered by now, so this shows that the picker stays taken during the
    // conversion too.
    EXPECT_EQ(app.call("pick_avatar").text(), R"("Profile picture picker already open.")");
    auto done = converting.get();
    ASSERT_FALSE(done.rejected()) << done.text();
    EXPECT_EQ(done.body(), (std::vector<std::uint8_t>{1, 0, 1, 0, 'a', 'b', 'c'}));

    // Free again once answered.
    app.dialogs.push(fw::PickOutcome{true, {}});
    EXPECT_FALSE(app.call("pick_avatar").rejected());
}

// FFmpeg stand-ins for the ways a run can go wrong.
TEST_F(AvatarImport, CollectionFailsOnErrorsOverflowAndTimeLimit) {
    TestApp app;
    auto with = [&](fw::Sidecars& sidecars) {
        return fw::App{app.dialogs, app.events,  app.windows, app.file_scope,
                       sidecars,    app.runtime, ""};
    };
    TempDir fake;
    auto picture = pictures() / "p.png";
    // The content is irrelevant because the scripts don't read it; only the name has to pass the
    // extension check.
    write_file(picture, "x");
    const std::string ppm = "printf 'P6\\n1 1\\n255\\nabc'\n";
    struct Case {
        const char* what;
        std::string script;
        bool ok;
    };
    // The error, exit code and signal cases print a valid picture first, so the picture itself
    // can't be the reason they fail. A 1x1 picture has three pixel bytes, which makes "abcd" one
    // too many. The oversized output is 33 bytes more than the 1024 x 1024 x 3 = 3145728 pixel
    // bytes of the largest picture.
    const Case cases[] = {
        {"valid output", ppm, true},
        {"text on standard error", ppm + "echo oops >&2\n", false},
        {"exit code 1", ppm + "exit 1\n", false},
        {"killed by a signal", ppm + "kill -9 $$\n", false},
        {"more than the bound", "head -c 3145761 /dev/zero\n", false},
        {"bytes after the pixels", "printf 'P6\\n1 1\\n255\\nabcd'\n", false},
    };
    for (const auto& c : cases) {
        write_script(fake.path() / "ffmpeg", c.script);
        fw::Sidecars sidecars(fake.path());
        auto fake_app = with(sidecars);
        auto image = convert_avatar(fake_app, picture.string(), kConversionLimit);
        EXPECT_EQ(image.ok(), c.ok) << c.what;
        if (!image.ok()) {
            EXPECT_EQ(image.error(), kPrepareFailedMessage) << c.what;
        }
    }

    // Still running at the limit: failed, and the process is gone soon after.
    auto pid_file = fake.path() / "pid";
    // exec replaces the shell with sleep under the same process number, so the number written is
    // that of the process still running at the limit.
    write_script(fake.path() / "ffmpeg", "echo $$ > '" + pid_file.string() + "'\nexec sleep 30\n");
    fw::Sidecars sidecars(fake.path());
    auto fake_app = with(sidecars);
    auto started = std::chrono::steady_clock::now();
    auto image = convert_avatar(fake_app, picture.string(), 500ms);
    EXPECT_FALSE(image.ok());
    // Five seconds leaves room for a slow machine but is far below the 30 of the sleep, so it was
    // the limit that ended the run.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    std::ifstream in(pid_file);
    pid_t pid = 0;
    in >> pid;
    // Needed before kill(), where 0 would mean the test's own process group.
    ASSERT_GT(pid, 0);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        // Signal 0 only asks whether the process exists. A zombie still counts as existing, so
        // this waits, for about two seconds at most, until it has been reaped as well.
        gone = ::kill(pid, 0) != 0;
        if (!gone)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);

    // No FFmpeg at all.
    fw::Sidecars empty(dir.path() / "nowhere");
    auto empty_app = with(empty);
    EXPECT_EQ(convert_avatar(empty_app, picture.string(), kConversionLimit).error(),
              kPrepareFailedMessage);
}

}  // namespace
}  // namespace brindlecap::avatar
