#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "backend/media/media_preview.hpp"
#include "support/media_fixture.hpp"
#include "support/test_app.hpp"

namespace brindlecap {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string rejection(const fw::CommandReply& reply) {
    EXPECT_TRUE(reply.rejected()) << reply.text();
    return reply.rejected() ? json::parse(reply.text()).get<std::string>() : std::string();
}

std::string head(const fs::path& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// A stand-in that leaves a mark when it runs, then behaves as `rest` says.
std::string marking(const fs::path& mark, std::string_view rest) {
    return "echo ran >> '" + mark.string() + "'\nfor last; do :; done\n" + std::string(rest);
}

class Previews : public ::testing::Test {
  protected:
    void SetUp() override {
        static testing::TempDir media;
        static const bool made =
            testing::run_system_ffmpeg("-f lavfi -i color=c=green:s=48x32 -frames:v 1 " +
                                       (media.path() / "picture.png").string()) &&
            testing::run_system_ffmpeg(
                "-f lavfi -i testsrc=s=160x120:r=10:d=1 -c:v libx264 -pix_fmt yuv420p " +
                (media.path() / "clip.mp4").string());
        ASSERT_TRUE(made);
        image_path = media.path() / "picture.png";
        video_path = media.path() / "clip.mp4";
        testing::write_file(dir.path() / "anim.gif", "GIF89a...");
        start(testing::real_ffmpeg_folder(dir.path()));
    }

    void start(const fs::path& sidecars) {
        t = std::make_unique<testing::TestApp>(sidecars);
        testing::activate_test_profile(t->store);
    }

    std::string select(const fs::path& path) {
        auto record = add_selected_path(*t->app, t->store, *t->selected, path.string(), 0);
        EXPECT_TRUE(record.ok());
        return record.ok() ? record->selection_id : std::string();
    }

    fw::CommandReply preview(const std::string& id, const std::string& mode) {
        return t->call("prepare_media_preview", {{"selectionId", id}, {"mode", mode}});
    }

    std::vector<fs::path> preview_files() {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(*media_preview_folder(), ec)) {
            found.push_back(entry.path());
        }
        return found;
    }

    testing::TempHome home;
    testing::TempDir dir;
    fs::path image_path, video_path;
    std::unique_ptr<testing::TestApp> t;
};

TEST_F(Previews, EachModeMakesARecordedFileServedByUrl) {
    const std::string image = select(image_path);
    const std::string video = select(video_path);
    struct Case {
        std::string id, mode, suffix, magic;
    };
    const std::vector<Case> cases = {
        {image, "image", "-image.png", "\x89PNG"},
        {video, "videoThumbnail", "-video.jpg", "\xFF\xD8"},
        {video, "videoPlayback", "-playback.mp4", std::string("\0\0\0", 3)},
    };
    std::vector<fs::path> made;
    for (const auto& c : cases) {
        auto reply = preview(c.id, c.mode);
        ASSERT_FALSE(reply.rejected()) << c.mode << " " << reply.text();
        auto files = preview_files();
        ASSERT_EQ(files.size(), made.size() + 1) << c.mode;
        fs::path finished;
        for (const auto& f : files) {
            if (std::find(made.begin(), made.end(), f) == made.end())
                finished = f;
        }
        made.push_back(finished);
        const std::string name = finished.filename().string();
        EXPECT_EQ(name.rfind("brindlecap-" + std::to_string(::getpid()) + "-", 0), 0U) << name;
        EXPECT_TRUE(name.size() > c.suffix.size() &&
                    name.compare(name.size() - c.suffix.size(), c.suffix.size(), c.suffix) == 0)
            << name;
        EXPECT_EQ(head(finished, c.magic.size()), c.magic) << c.mode;
        // This user's only, whatever FFmpeg's umask made of it.
        EXPECT_EQ(fs::status(finished).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write)
            << c.mode;
        EXPECT_EQ(fs::status(finished.parent_path()).permissions(), fs::perms::owner_all);
        EXPECT_EQ(json::parse(reply.text()), *asset_url(t->app->asset_base, finished));
        EXPECT_TRUE(t->file_scope.allowed(finished));
        std::lock_guard lock(t->selected->mutex);
        EXPECT_EQ(t->selected->temp_files[c.id].back(), finished);
    }
    // The previews go with their selection.
    EXPECT_EQ(t->call("clear_source_selection", {{"selectionId", video}}).text(), "null");
    EXPECT_EQ(preview_files(), std::vector<fs::path>{made[0]});
    EXPECT_FALSE(t->file_scope.allowed(made[1]));
    clear_all_selections(*t->app, *t->selected);
    EXPECT_TRUE(preview_files().empty());
}

TEST_F(Previews, TwoCallsAtOnceMakeTwoFiles) {
    const std::string image = select(image_path);
    auto first = std::async(std::launch::async, [&] { return preview(image, "image"); });
    auto second = preview(image, "image");
    auto other = first.get();
    ASSERT_FALSE(second.rejected());
    ASSERT_FALSE(other.rejected());
    EXPECT_NE(second.text(), other.text());
    EXPECT_EQ(preview_files().size(), 2U);
}

TEST_F(Previews, RefusedBeforeFfmpegStarts) {
    const auto mark = dir.path() / "ran";
    start(testing::stand_in_ffmpeg_folder(dir.path(), marking(mark, "exit 1")));
    const auto doomed = testing::write_file(dir.path() / "gone.png", "x");
    const std::string gone = select(doomed);
    fs::remove(doomed);
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {select(dir.path() / "anim.gif"), "image",
         "This preview is not available for the selected file."},
        {select(video_path), "image", "This preview is not available for the selected file."},
        {select(image_path), "videoThumbnail",
         "This preview is not available for the selected file."},
        {select(image_path), "videoPlayback",
         "This preview is not available for the selected file."},
        {gone, "image", "This preview is not available for the selected file."},
        {"selection-4242", "image", "That file is no longer selected."},
    };
    for (const auto& [id, mode, sentence] : cases) {
        EXPECT_EQ(rejection(preview(id, mode)), sentence) << id << " " << mode;
    }
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_TRUE(preview_files().empty());
    EXPECT_EQ(rejection(preview(gone, "poster")),
              "invalid args `mode` for command `prepare_media_preview`: unknown variant `poster`, "
              "expected one of `image`, `videoThumbnail`, `videoPlayback`");
}

TEST_F(Previews, WithoutFfmpegNoPreviewStarts) {
    testing::TempDir empty;
    start(empty.path());
    EXPECT_EQ(rejection(preview(select(image_path), "image")),
              "Could not start the media preview.");
}

TEST_F(Previews, FailedRunsLeaveNoPartialFile) {
    struct Case {
        const char* what;
        const char* script;
        const char* sentence;
    };
    const std::vector<Case> cases = {
        {"exit code 3", "printf x > \"$last\"\nexit 3",
         "This media format could not be previewed."},
        {"empty file", ": > \"$last\"\nexit 0",
         "The media preview is outside the supported size limit."},
        {"no file", "exit 0", "The media preview could not be created."},
        {"a folder", "mkdir \"$last\"\nexit 0",
         "The media preview is outside the supported size limit."},
    };
    for (const auto& c : cases) {
        testing::TempDir folder;
        start(
            testing::stand_in_ffmpeg_folder(folder.path(), marking(folder.path() / "m", c.script)));
        EXPECT_EQ(rejection(preview(select(image_path), "image")), c.sentence) << c.what;
        EXPECT_TRUE(preview_files().empty()) << c.what;
    }
}

TEST_F(Previews, ARunPastItsTimeLimitIsStopped) {
    start(testing::stand_in_ffmpeg_folder(
        dir.path(), marking(dir.path() / "m", "printf x > \"$last\"\nexec sleep 30")));
    const std::string image = select(image_path);
    PreviewOptions options;
    options.time_limit = std::chrono::milliseconds(300);
    auto answer = prepare_media_preview(*t->app, *t->selected, image, PreviewMode::image, options);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Media preview took too long and was stopped.");
    EXPECT_TRUE(preview_files().empty());
}

TEST_F(Previews, ASelectionClearedDuringTheRunKeepsNoPreview) {
    start(testing::stand_in_ffmpeg_folder(
        dir.path(), marking(dir.path() / "m", "sleep 2\nprintf x > \"$last\"\nexit 0")));
    const std::string image = select(image_path);
    auto running = std::async(std::launch::async, [&] { return preview(image, "image"); });
    for (int i = 0; i < 300 && !fs::exists(dir.path() / "m"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(t->call("clear_source_selection", {{"selectionId", image}}).text(), "null");
    EXPECT_EQ(rejection(running.get()), "That file is no longer selected.");
    EXPECT_TRUE(preview_files().empty());
}

TEST_F(Previews, WithoutTheMainWindowThePreviewStaysRecorded) {
    const std::string image = select(image_path);
    t->windows.main_ = false;
    EXPECT_EQ(rejection(preview(image, "image")), "Could not prepare the media preview.");
    ASSERT_EQ(preview_files().size(), 1U);
    EXPECT_TRUE(t->file_scope.allowed(preview_files()[0]));
    EXPECT_EQ(t->call("clear_source_selection", {{"selectionId", image}}).text(), "null");
    EXPECT_TRUE(preview_files().empty());
}

}  // namespace
}  // namespace brindlecap
