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

std::string fnv1a_hex(const std::string& bytes) {
    std::uint32_t h = 2166136261U;
    for (unsigned char b : bytes)
        h = (h ^ b) * 16777619U;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", h);
    return text;
}

TEST_F(SystemRun, SignsInActivatesAndKeepsTheSession) {
    start_service();
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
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
    const std::string make_movie =
        "ffmpeg " + quiet +
        "color=c=gray:s=640x360:r=25,noise=alls=100:allf=t+u -t 3 -c:v libvpx-vp9 -deadline "
        "realtime -cpu-used 8 -b:v 16M -minrate 16M -maxrate 16M -bufsize 16M -pix_fmt yuv420p "
        "-movflags +faststart '" +
        movie.string() + "'";
    if (std::system(make_picture.c_str()) != 0 || std::system(make_movie.c_str()) != 0)
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    const std::string movie_bytes = read_text(movie);
    ASSERT_GT(movie_bytes.size(), 5u * 1024 * 1024);

    start_service();
    const json paths = {{"paths", {picture.string(), movie.string()}}};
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

TEST_F(SystemRun, InstallsAPublishedUpdate) {
    const fs::path key_dir = BRINDLECAP_E2E_UPDATE_KEY_DIR;
    const std::string compiled_key = BRINDLECAP_E2E_UPDATE_PUBKEY;
    if (compiled_key.empty() || !fs::exists(key_dir / "key.sec"))
        GTEST_SKIP() << "this build has no development update key (build with scripts/build.sh)";
    start_service();

    // The compiled key must be the one whose secret half signs here.
    const fs::path encoded = home() / "key.pub.b64";
    ASSERT_EQ(std::system(("base64 -w0 '" + (key_dir / "key.pub").string() + "' > '" +
                           encoded.string() + "'")
                              .c_str()),
              0);
    if (read_text(encoded) != compiled_key)
        GTEST_SKIP() << "the compiled update key is not the one in " << key_dir;

    // The stand-in installer records its arguments, one a line.
    const fs::path record = home() / "installer-args.txt";
    const std::string name = "Brindlecap_0.2.0_x64-setup.run";
    const fs::path installer = updates_ / name;
    write_text(installer, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() +
                              ".part' && mv '" + record.string() + ".part' '" + record.string() +
                              "'\n");
    const fs::path signature = home() / (name + ".minisig");
    const std::string sign = "minisign -S -s '" + (key_dir / "key.sec").string() + "' -m '" +
                             installer.string() + "' -x '" + signature.string() +
                             "' -t 'version:0.2.0' > /dev/null";
    ASSERT_EQ(std::system(sign.c_str()), 0);
    const json manifest = {
        {"version", "0.2.0"},
        {"notes", "end-to-end test release"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", "https://" + std::string(BRINDLECAP_E2E_SERVICE_HOST) + "/updates/" + name},
            {"signature", read_text(signature)}}}}}};
    write_text(updates_ / "latest.json", manifest.dump());

    start_app("page_update.js", {{"version", "0.2.0"}});
    const auto report = read_report();
    for (const auto& failure : report.failed)
        ADD_FAILURE() << failure;
    ASSERT_FALSE(report.done) << "the install did not end the program: " << app_stderr();
    expect_passed(report, {"check-update", "download-update"});
    expect_clean_exit();

    // The installer runs detached; give it a moment to write its record.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!fs::exists(record) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(record)) << "the installer did not run";
    EXPECT_EQ(read_text(record), "--passive\n--update\n");
}

}  // namespace
}  // namespace brindlecap::testing
