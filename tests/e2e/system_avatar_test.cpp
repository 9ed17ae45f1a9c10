// Profile pictures between two accounts of the reference service: one picks, crops and uploads a
// picture in the editor; the other sees it, keeps it in its cache across a restart, and refuses
// wrong copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "system_run.hpp"

namespace brindlecap::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kAlice = "alice_pictures";
constexpr const char* kBob = "bob_pictures";

// Three runs that build on each other: alice's edit leaves a picture uploaded, bob's first view
// fills his cache, and his restart reads from it. Their order cannot change.
TEST_F(SystemRun, ProfilePicturesTravelBetweenFriendsAndStayCached) {
    // 480 x 320: blue, a yellow stripe on the left (x < 140) and a white box in the middle.
    const fs::path portrait = home() / "portrait.png";
    // The box covers 200 to 280 across and 120 to 200 down, so its middle is (240, 160), the exact
    // centre of the picture. The stripe is on one side only, so a crop that has moved sideways
    // differs from a centred one.
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i "
        "'color=c=0x3366cc:s=480x320,drawbox=x=0:y=0:w=140:h=320:color=0xffcc00:t=fill,"
        "drawbox=x=200:y=120:w=80:h=80:color=white:t=fill' -frames:v 1 '" +
        portrait.string() + "'";
    // The shell also answers nonzero when ffmpeg is not installed, so such a machine skips the
    // test instead of failing it.
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "ffmpeg could not make the picture";
    const fs::path refused = home() / "portrait.gif";
    // Only the six signature bytes, with no image data behind them, to serve as the bad pick.
    write_text(refused, "GIF89a");

    start_service();
    add_approved_user(kAlice, kPassword);
    add_approved_user(kBob, kPassword);
    const auto [requested, r] = service_request(
        "POST", "friends", {{"username", kBob}, {"action", "request"}}, login(kAlice, kPassword));
    // Integer division keeps the class of the status, so 200 and 204 both give 2. The test stops
    // here on failure because the later runs need the friendship.
    ASSERT_EQ(requested / 100, 2) << r.dump();
    const auto [accepted, a] = service_request(
        "POST", "friends", {{"username", kAlice}, {"action", "accept"}}, login(kBob, kPassword));
    ASSERT_EQ(accepted / 100, 2) << a.dump();

    InstanceOptions picker;
    picker.own_keyring = true;
    // One answer for each time the dialog opens, in this order: a cancel, the bad file, then the
    // portrait twice, as the page uploads a picture, removes it and uploads again. Adding a pick
    // to the page script means adding an answer here.
    picker.dialogs = {json{{"cancelled", true}}.dump(), json{{"paths", {refused.string()}}}.dump(),
                      json{{"paths", {portrait.string()}}}.dump(),
                      json{{"paths", {portrait.string()}}}.dump()};
    // The last argument names the instance, not the account; the report, the error output and the
    // exit check are looked up by it.
    start_app("page_avatar.js", {{"phase", "edit"}, {"username", kAlice}}, picker, "alice");
    auto report = read_report(std::chrono::seconds(90), "alice");
    // Checked before the single results, so that a run that broke off shows its error output and
    // not just a list of missing names.
    ASSERT_TRUE(report.done) << app_stderr("alice");
    expect_passed(report, {"signed-in",
                           "picture-buttons-enabled",
                           "own-letter",
                           "editor-opens",
                           "preview-letter",
                           "remove-disabled-without-picture",
                           "choose-busy",
                           "cancel-changes-nothing",
                           "bad-pick-text",
                           "picked-shows-crop",
                           "crop-canvas-reachable",
                           "crop-canvas-not-inside-an-image",
                           "crop-at-zoom-1",
                           "zoom-redraws",
                           "arrow-keys-move",
                           "drag-moves",
                           "reset-centres",
                           "saving-text",
                           "preview-an-image-again",
                           "saved-and-shown",
                           "uploaded-picture",
                           "uploaded-corners-black",
                           "uploaded-centre-kept",
                           "own-picture-shown",
                           "own-picture-cached",
                           "preview-shows-own-picture",
                           "remove-pending",
                           "removed",
                           "own-cache-pruned",
                           "remove-disabled-after-removal",
                           "save-failure-text",
                           "uploaded-again"});
    expect_clean_exit("alice");

    // The settings both of bob's runs share; each run copies them and adds its own phase.
    const json viewer = {{"username", kBob}, {"friend", kAlice}};
    json first = viewer;
    first["phase"] = "view";
    InstanceOptions keyring;
    keyring.own_keyring = true;
    start_app("page_avatar.js", first, keyring, "bob");
    report = read_report(std::chrono::seconds(60), "bob");
    ASSERT_TRUE(report.done) << app_stderr("bob");
    expect_passed(report,
                  {"friend-has-picture", "letter-first", "signed-in", "friend-picture-in-chat-list",
                   "post-picture-shown", "downloaded-once", "cached"});
    expect_clean_exit("bob");

    // The same home again: the saved session and the cache survived the restart.
    json again = viewer;
    again["phase"] = "restart";
    // The instance name must stay "bob" and the keyring option must stay the same, or the run
    // would not find the session and cache left by the first one.
    start_app("page_avatar.js", again, keyring, "bob");
    report = read_report(std::chrono::seconds(60), "bob");
    ASSERT_TRUE(report.done) << app_stderr("bob");
    expect_passed(report,
                  {"session-restored", "restart-from-cache", "wrong-cache-ignored", "cache-mended",
                   "oversized-leaves-letter", "next-paint-tries-again", "cache-evicts-oldest"});
    expect_clean_exit("bob");
}

}  // namespace
}  // namespace brindlecap::testing
