// The page's media functions over real media: files made by FFmpeg, picked through the
// scripted dialog into real selections of an activated profile, then shown in grids and the
// gallery viewer of the real web view. The run saves pictures of the feed and the gallery.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "system_run.hpp"

namespace brindlecap::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The on-disk HTTP caches in a tree: the web engine's disk cache keeps an index file of this
// name. The code and GPU caches hold only the page's own scripts and shaders.
std::vector<fs::path> http_disk_caches(const fs::path& root) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        // Newer engines also keep an index for compression dictionaries ("Shared Dictionary"),
        // which holds only what a server marks as a dictionary and none of the previews.
        if (it->path().filename() == "the-real-index" &&
            path.find("/Code Cache/") == std::string::npos &&
            path.find("/GPUCache/") == std::string::npos &&
            path.find("/Shared Dictionary/") == std::string::npos)
            found.push_back(it->path());
    }
    return found;
}

// Runs one FFmpeg command line quietly; whether it succeeded.
bool ffmpeg(const std::string& args) {
    return std::system(("ffmpeg -v error -y " + args + " < /dev/null").c_str()) == 0;
}

TEST_F(SystemRun, MediaGridsGalleryAndPreviewFallbacks) {
    const fs::path media = home() / "media";
    fs::create_directories(media);
    const auto at = [&](const std::string& name) { return "'" + (media / name).string() + "'"; };
    const std::string lavfi = "-f lavfi -i ";
    const std::string webm = " -t 2 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 1M ";
    // Ten media files of every media kind, in the order of the pick.
    const std::vector<std::pair<std::string, std::string>> ten = {
        {"meadow.png", lavfi + "testsrc2=s=640x480 -frames:v 1 "},
        {"life.gif", lavfi + "life=s=160x120:mold=10:r=10:ratio=0.5 -t 2 "},
        {"bars.jpg", lavfi + "smptehdbars=s=640x360 -frames:v 1 "},
        {"clock.webm", lavfi + "testsrc=s=640x360:r=25" + webm},
        {"fractal.png", lavfi + "mandelbrot=s=480x480 -frames:v 1 "},
        {"cells.gif", lavfi + "cellauto=s=160x160:r=10:rule=110 -t 2 "},
        {"colours.bmp", lavfi + "rgbtestsrc=s=320x240 -frames:v 1 "},
        {"sweep.webm", lavfi + "testsrc2=s=480x480:r=25" + webm},
        {"tall.png", lavfi + "testsrc=s=360x640 -frames:v 1 "},
        {"grey.jpg", lavfi + "color=c=0x556677:s=640x480,drawgrid=w=64:h=64:c=white -frames:v 1 "},
    };
    json paths = json::array();
    for (const auto& [name, args] : ten) {
        if (!ffmpeg(args + at(name)))
            GTEST_SKIP() << "ffmpeg could not make " << name;
        paths.push_back((media / name).string());
    }
    // A picture the engine cannot decode (TIFF under a PNG name) that FFmpeg converts, noise
    // under a PNG name that nothing decodes, and a clip in a codec the engine cannot play.
    const fs::path noise = media / "noise.png";
    if (!ffmpeg(lavfi + "testsrc=s=64x48 -frames:v 1 -c:v tiff -f image2 " + at("photo.png")) ||
        !ffmpeg(lavfi + "testsrc=s=320x240:r=25 -t 1 -c:v mpeg4 " + at("clip.mov")))
        GTEST_SKIP() << "ffmpeg could not make the failing files";
    std::string garbage(3000, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
    write_text(noise, garbage);
    const json failing = {(media / "photo.png").string(), noise.string(),
                          (media / "clip.mov").string()};

    start_service();
    InstanceOptions options;
    options.dialogs = {json{{"paths", paths}}.dump(), json{{"paths", failing}}.dump()};
    start_app("page_index_media.js",
              {{"kinds", "image gif image video image gif image video image image"},
               {"convertedWidth", 4096}},
              options);
    const auto report = read_report(std::chrono::seconds(200));
    ASSERT_TRUE(report.done) << app_stderr();
    expect_passed(report, {"accounts-loaded",
                           "picked-ten",
                           "grid-classes",
                           "grid-tiles",
                           "tile-images-get-sources",
                           "local-tile-videos-poster-only",
                           "gif-surfaces",
                           "video-posters",
                           "one-poster-request-each",
                           "tile-opens-gallery",
                           "gallery-holds-the-ten",
                           "gallery-thumbnails",
                           "gallery-header-one-line",
                           "arrow-right-steps",
                           "steps-wrap-forward",
                           "arrows-from-a-video-do-not-step",
                           "viewer-local-video",
                           "close-empties-viewer",
                           "enter-on-tile-opens",
                           "outside-click-closes",
                           "callback-gallery",
                           "close-drops-callback",
                           "gallery-of-one",
                           "draft-delete-buttons",
                           "draft-tiles-86",
                           "delete-calls-back",
                           "blur-freezes-gifs",
                           "blur-pauses-videos",
                           "focus-resumes-gifs",
                           "click-on-media-keeps-open",
                           "failed-image-converted",
                           "failed-conversion-placeholder",
                           "one-image-request-each",
                           "video-fallback-plays",
                           "remote-video-placeholder",
                           "remote-video-waits",
                           "remote-video-loads-when-visible",
                           "remote-videos-ask-nothing",
                           "left-video-observer-ends",
                           "save-disables-while-saving",
                           "null-url-video-placeholder",
                           "release-all",
                           "release-failure",
                           "only-the-two-warnings",
                           "no-other-console-output"});
    expect_clean_exit();
    // Previews went through the engine, and none of them (nor their per-run URLs) is on disk;
    // the web view's folder is this user's only.
    EXPECT_EQ(http_disk_caches(instance_home("app")), std::vector<fs::path>{});
    const fs::path webview = instance_home("app") / ".local/share/app.brindlecap.net/webview";
    EXPECT_EQ(fs::status(webview).permissions(), fs::perms::owner_all);
}

}  // namespace
}  // namespace brindlecap::testing
