// The whole system: the real program, headless, against the reference service on the compiled
// service host, with a locally made CA and the development update key. Each test starts its own
// service with a fresh database and its own program with a private home.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "system_run.hpp"

namespace brindlecap::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// 32-bit FNV-1a: each byte is mixed in by XOR, then multiplied, with overflow wrapping at 32 bits.
// The page must compute the same digest for the comparison to hold. Empty input gives "811c9dc5".
std::string fnv1a_hex(const std::string& bytes) {
    std::uint32_t h = 2166136261U;
    // Unsigned, because a plain char above 127 could be negative and would flip the upper bits of
    // the hash.
    for (unsigned char b : bytes)
        h = (h ^ b) * 16777619U;
    // Eight digits, padded with zeros, and the terminator.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", h);
    return text;
}

TEST_F(SystemRun, SignsInActivatesAndKeepsTheSession) {
    start_service();
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An unset and an empty bus address both mean no keyring; the same test further down decides
    // whether the session checks are expected.
    start_app("page_session.js", {{"keyring", bus != nullptr && *bus != '\0'}});
    const auto report = read_report();
    ASSERT_TRUE(report.done) << app_stderr();
    expect_passed(report,
                  {"signed-in", "activate-answers-user", "activate-refuses-unknown-token",
                   "activate-refuses-short-token", "activate-refuses-long-token",
                   "activate-refuses-not-hex-token", "no-profile-after-refusal", "activate-again"});
    if (bus && *bus) {
        expect_passed(report,
                      {"save-session", "load-session", "clear-session", "load-after-clear"});
    }
    expect_clean_exit();
}

TEST_F(SystemRun, ReceivedMediaShowsFromTheReceiptHost) {
    // A 64x48 picture, and a video of noise well over three 2 MiB range answers.
    const fs::path picture = home() / "picture.png";
    const fs::path movie = home() / "movie.mp4";
    const std::string quiet = "-v error -y -f lavfi -i ";
    const std::string make_picture =
        "ffmpeg " + quiet + "testsrc=s=64x48 -frames:v 1 '" + picture.string() + "'";
    // Noise hardly compresses, so the encoder can hold the fixed 16 Mbit/s: three seconds give
    // about 6 MB. A plain picture could come out far smaller.
    const std::string make_movie =
        "ffmpeg " + quiet +
        "color=c=gray:s=640x360:r=25,noise=alls=100:allf=t+u -t 3 -c:v libvpx-vp9 -deadline "
        "realtime -cpu-used 8 -b:v 16M -minrate 16M -maxrate 16M -bufsize 16M -pix_fmt yuv420p "
        "-movflags +faststart '" +
        movie.string() + "'";
    if (std::system(make_picture.c_str()) != 0 || std::system(make_movie.c_str()) != 0)
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    const std::string movie_bytes = read_text(movie);
    // More than 5 MiB needs at least three answers of 2 MiB (2 + 2 + 1), which
    // "movie-needs-several-ranges" depends on.
    ASSERT_GT(movie_bytes.size(), 5u * 1024 * 1024);

    start_service();
    const json paths = {{"paths", {picture.string(), movie.string()}}};
    // Size and digest are taken from the file on disk, so the page can tell whether the stored
    // movie is unchanged without having the original at hand.
    start_app("page_received.js",
              {{"peer", "e2e_friend"},
               {"imageWidth", 64},
               {"videoSize", movie_bytes.size()},
               {"videoDigest", fnv1a_hex(movie_bytes)},
               {"videoType", "video/mp4; codecs=\"vp09.00.10.08\""}},
              {paths.dump()});
    const auto report = read_report();
    ASSERT_TRUE(report.done) << app_stderr();
    expect_passed(report,
                  {"host-bases", "activated", "picked", "picture-chunks-are-array-buffers",
                   "picture-stored", "picture-bytes-are-png", "movie-chunks-are-array-buffers",
                   "movie-stored", "movie-bytes-unchanged", "image-shows",
                   "movie-needs-several-ranges", "video-plays-to-the-end"});
    expect_clean_exit();
}

}  // namespace
}  // namespace brindlecap::testing
