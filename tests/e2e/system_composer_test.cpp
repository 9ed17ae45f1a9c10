// Sending and receiving through the conversation, end to end: the reference service and several
// instances of the program in a private network namespace, each page driven as a person would
// (page_composer.js), files chosen through the scripted dialogs.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "private_network.hpp"

namespace brindlecap::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using std::chrono::seconds;

// Input comes from /dev/null because ffmpeg otherwise reads commands from the terminal. The file
// must exist as well as the exit status being zero.
bool make_with_ffmpeg(const std::string& args, const fs::path& out) {
    const std::string command =
        "ffmpeg -v error -y " + args + " '" + out.string() + "' < /dev/null";
    return std::system(command.c_str()) == 0 && fs::exists(out);
}

// A UTF-8 text file of about `bytes` bytes.
void make_text(const fs::path& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::string line;
    // 63 letters and the newline make a line of 64 bytes.
    for (int i = 0; i < 63; ++i)
        line += static_cast<char>('a' + i % 26);
    line += "\n";
    // Writes whole lines, so the size is rounded up to a multiple of 64: 100 gives 128 bytes,
    // while 4096 is met exactly. Zero gives an empty file.
    for (std::size_t written = 0; written < bytes; written += line.size())
        out << line;
}

// Stored items and partial receives of every profile of an instance.
std::vector<fs::path> stored_files(const fs::path& home, const std::string& extension) {
    std::vector<fs::path> found;
    const fs::path data = home / ".local/share";
    // The directory iterator throws on a missing folder, and an instance that has stored nothing
    // may not have one.
    if (!fs::exists(data))
        return found;
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
        // The extension includes its dot and is only the last one, so "a.blc.part" counts as
        // ".part" and not as ".blc".
        if (entry.is_regular_file() && entry.path().extension() == extension)
            found.push_back(entry.path());
    }
    return found;
}

// Drives several instances at once, with all state kept by name; the same name serves as account
// and instance. Accounts go through add_user() first, since befriend() needs their tokens. Output
// is consumed as it is read, so until() and finish() on one instance carry on from where the last
// call stopped.
class ComposerRun : public PrivateNetworkRun {
  protected:
    // Reads an instance's report line by line, keeping the results, up to "e2e-mark NAME", the
    // end of the report, or the limit. Answers whether the mark came.
    bool until(const std::string& who, const std::string& mark, seconds limit) {
        // One deadline for the whole call, so an instance that keeps printing cannot stretch the
        // limit.
        const auto deadline = Clock::now() + limit;
        // The entry lives on between calls, so results read while waiting for a mark still count
        // in finish().
        auto& report = reports_[who];
        while (auto line = app(who).next_line(deadline)) {
            std::cout << who << ": " << *line << "\n";
            std::istringstream words(*line);
            std::string tag, status, name, detail;
            // "e2e fail drag-moves no change" splits into tag "e2e", status "fail", name
            // "drag-moves" and detail " no change". The detail keeps its leading space, so the
            // failure reads "drag-moves: no change".
            words >> tag >> status >> name;
            std::getline(words, detail);
            if (tag == "e2e-mark" && status == mark)
                return true;
            // Both kinds share one list in order of arrival and keep two words: "e2e-digest image
            // ab12" is stored as "image ab12". Tests take these apart again at the first space.
            if (tag == "e2e-digest" || tag == "e2e-saved")
                extras_[who].push_back(status + " " + name);
            if (tag != "e2e")
                continue;
            if (status == "pass")
                report.passed.push_back(name);
            if (status == "fail")
                report.failed.push_back(name + ":" + detail);
            if (status == "done") {
                // The answer is false because the mark did not come; whether the run finished is
                // told by this flag.
                report.done = true;
                return false;
            }
        }
        return false;
    }
    // The whole report of an instance.
    const PageReport& finish(const std::string& who, seconds limit = seconds(240)) {
        // No named mark equals the empty one, so this reads on to the "done" line or the limit.
        until(who, "", limit);
        EXPECT_TRUE(reports_[who].done) << who << " did not finish: " << app_stderr(who);
        // A reference into the map, which stays valid while other instances add entries, so a test
        // can hold the sender's report while it finishes the receiver's. Erasing the entry ends
        // it.
        return reports_[who];
    }

    void befriend(const std::string& a, const std::string& b) {
        // Uses at() for the tokens, so a name that never went through add_user() throws instead of
        // sending an empty token.
        EXPECT_EQ(service_request("POST", "friends", {{"username", b}, {"action", "request"}},
                                  tokens_.at(a))
                      .first,
                  204);
        EXPECT_EQ(service_request("POST", "friends", {{"username", a}, {"action", "accept"}},
                                  tokens_.at(b))
                      .first,
                  204);
    }
    void add_user(const std::string& name) {
        add_approved_user(name, kPassword);
        tokens_[name] = login(name, kPassword);
    }

    AppProcess& start(const std::string& who, json settings,
                      std::vector<std::string> dialogs = {}) {
        // Set after the caller's settings, so these two values replace any given there.
        settings["username"] = who;
        settings["password"] = kPassword;
        InstanceOptions options;
        options.dialogs = std::move(dialogs);
        // Several instances run side by side, and a shared keyring would mix up their saved
        // sessions.
        options.own_keyring = true;
        return start_app("page_composer.js", std::move(settings), options, who);
    }

    std::map<std::string, PageReport> reports_;
    std::map<std::string, std::vector<std::string>> extras_;
    std::map<std::string, std::string> tokens_;
};

// Received bundles in the feed without a transfer: stored through the receive commands, then
// shown as posts and saved to Downloads.
TEST_F(ComposerRun, ReceivedBundlesShowAsPostsAndSaveToDownloads) {
    const fs::path image = home() / "picture.png";
    const fs::path notes = home() / "notes.txt";
    const fs::path more = home() / "more.txt";
    if (!make_with_ffmpeg("-f lavfi -i testsrc=s=320x240 -frames:v 1", image))
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    make_text(notes, 4096);
    make_text(more, 100);

    start_service();
    add_user("bob_h");
    add_user("alice_h");
    befriend("alice_h", "bob_h");
    const json paths = {{"paths", {image.string(), notes.string(), more.string()}}};
    // Only bob's program runs; alice_h is just an account, so no transfer can take place.
    start("bob_h",
          {{"role", "received-history"}, {"friend", "alice_h"}, {"caption", "Holiday\npictures"}},
          {paths.dump()});
    const auto& report = finish("bob_h", seconds(120));
    expect_passed(report, {"signed-in", "fixtures-picked", "two-posts", "bundle-tiles",
                           "post-caption", "post-without-caption", "post-time", "post-sender",
                           "post-avatar", "file-placeholder", "file-tile-compact"});
    // Stops the test here, since the next lines index both entries.
    ASSERT_EQ(extras_["bob_h"].size(), 2u);
    const fs::path downloads = instance_home("bob_h") / "Downloads";
    // Each entry starts with the saved file's name, so the part before the first space is the
    // name. The order is image first, then text.
    const std::string saved_image = extras_["bob_h"][0].substr(0, extras_["bob_h"][0].find(' '));
    const std::string saved_text = extras_["bob_h"][1].substr(0, extras_["bob_h"][1].find(' '));
    // A PNG file starts with the byte 0x89 followed by the letters "PNG", hence the three
    // characters from position 1.
    EXPECT_EQ(read_text(downloads / saved_image).substr(1, 3), "PNG");
    EXPECT_EQ(file_sha256(downloads / saved_text), file_sha256(notes));
    expect_clean_exit("bob_h");
}

TEST_F(ComposerRun, ThreeFilesWaitForTheFriendArriveWholeAndStayAfterARestart) {
    const fs::path image = home() / "picture.png";
    const fs::path video = home() / "clip.mp4";
    const fs::path text = home() / "notes.txt";
    if (!make_with_ffmpeg("-f lavfi -i testsrc=s=320x240 -frames:v 1", image) ||
        !make_with_ffmpeg("-f lavfi -i testsrc=s=320x240:r=25 -t 4 -pix_fmt yuv420p -c:v libx264",
                          video))
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    // Large enough that the send is seen in progress.
    make_text(text, 48u << 20);

    start_service();
    add_user("alice_s");
    add_user("bob_r");
    befriend("alice_s", "bob_r");
    const std::string caption = "Three files\nfrom the beach";
    const json paths = {{"paths", {image.string(), video.string(), text.string()}}};
    start("alice_s", {{"role", "send-three"}, {"friend", "bob_r"}, {"caption", caption}},
          {paths.dump()});
    // Bob must not be started before this mark: it shows that alice's send is waiting for a friend
    // who is not there.
    ASSERT_TRUE(until("alice_s", "pending", seconds(120))) << app_stderr("alice_s");

    start("bob_r", {{"role", "receive-three"}, {"friend", "alice_s"}, {"caption", caption}});
    const auto& sender = finish("alice_s", seconds(280));
    expect_passed(sender, {"signed-in", "send-when-online", "attached-three", "attached-status",
                           "pending", "pending-cancel-shown", "sending-by-itself", "sent",
                           "prepared-in-order", "draft-dropped", "own-post", "own-image-tile"});
    const auto& receiver = finish("bob_r", seconds(120));
    expect_passed(receiver, {"signed-in", "received-post", "received-caption", "received-sender",
                             "received-time", "received-status"});

    // What bob saved to Downloads is what alice sent: the text and video unchanged, the image as
    // alice's side prepared it.
    std::string image_digest;
    // The digest follows the six characters of "image ". If no such line came, the digest stays
    // empty and the comparison below fails.
    for (const auto& line : extras_["alice_s"])
        if (line.rfind("image ", 0) == 0)
            image_digest = line.substr(6);
    std::vector<std::string> saved;
    for (const auto& line : extras_["bob_r"])
        saved.push_back(line.substr(0, line.find(' ')));
    // Guards the indexing below, which relies on the files being saved in the order they were
    // attached: image, video, text.
    ASSERT_EQ(saved.size(), 3u);
    const fs::path downloads = instance_home("bob_r") / "Downloads";
    EXPECT_EQ(file_sha256(downloads / saved[0]), image_digest);
    EXPECT_EQ(saved[0].substr(saved[0].size() - 4), ".png");
    EXPECT_EQ(file_sha256(downloads / saved[1]), file_sha256(video));
    EXPECT_EQ(file_sha256(downloads / saved[2]), file_sha256(text));
    EXPECT_TRUE(stored_files(instance_home("bob_r"), ".part").empty());
    expect_clean_exit("alice_s");
    expect_clean_exit("bob_r");

    // The sender's post comes back after a restart, from the sent history.
    reports_.erase("alice_s");
    start("alice_s",
          {{"role", "sent-history"}, {"friend", "bob_r"}, {"caption", caption}, {"restore", true}});
    expect_passed(finish("alice_s", seconds(120)), {"sent-post-restored", "sent-post-tiles"});
    expect_clean_exit("alice_s");
}

TEST_F(ComposerRun, CompressedVideoArrivesAsMp4AndALostServiceKeepsTheDraft) {
    const fs::path video = home() / "clip.webm";
    const fs::path large = home() / "large.txt";
    if (!make_with_ffmpeg("-f lavfi -i testsrc=s=640x360:r=25 -t 8 -c:v libvpx-vp9 -deadline "
                          "realtime -cpu-used 8 -b:v 1M",
                          video))
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    // 384 MiB, large enough for the service to be stopped while the file is still being sent.
    make_text(large, 384u << 20);

    start_service();
    add_user("alice_c");
    add_user("bob_c");
    befriend("alice_c", "bob_c");
    start("alice_c", {{"role", "send-compressed"}, {"friend", "bob_c"}},
          {json{{"paths", {video.string()}}}.dump(), json{{"paths", {large.string()}}}.dump()});
    start("bob_c", {{"role", "receive-compressed"}, {"friend", "alice_c"}});
    // The page cannot stop the service itself, so it prints this mark at the right moment and the
    // test does it. The lines that follow are left for finish().
    ASSERT_TRUE(until("alice_c", "stop-service", seconds(280))) << app_stderr("alice_c");
    stop_service();
    const auto& sender = finish("alice_c", seconds(120));
    expect_passed(sender,
                  {"attached-video", "privacy-note-shown", "privacy-note-hidden", "sent-compressed",
                   "compaction-progress", "attached-large", "sending-large", "busy-offer-declined",
                   "send-goes-on", "disconnected", "draft-stays"});
    const auto& receiver = finish("bob_c", seconds(120));
    expect_passed(receiver, {"received-video", "arrives-as-mp4", "receiver-stopped"});
    // The compressed video is stored; nothing of the interrupted file is.
    EXPECT_EQ(stored_files(instance_home("bob_c"), ".blc").size(), 1u);
    EXPECT_TRUE(stored_files(instance_home("bob_c"), ".part").empty());
}

TEST_F(ComposerRun, GroupSendSummarisesDeliveryAndACancelKeepsNothing) {
    const fs::path small = home() / "small.txt";
    const fs::path large = home() / "large.txt";
    make_text(small, 4096);
    make_text(large, 384u << 20);

    start_service();
    // Four accounts but only three programs: dave_g is never started, so the group is never fully
    // online.
    for (const auto* name : {"alice_g", "bob_g", "carol_g", "dave_g"})
        add_user(name);
    for (const auto* name : {"bob_g", "carol_g", "dave_g"})
        befriend("alice_g", name);
    // The member list leaves out alice_g, whose token makes the request.
    const auto made = service_request(
        "POST", "groups", {{"members", {"bob_g", "carol_g", "dave_g"}}}, tokens_["alice_g"]);
    ASSERT_EQ(made.first, 200) << made.second.dump();
    // The page is given the group's name as its own user sees it: the other members, joined by
    // commas. It therefore differs for each instance, as bob's and carol's settings below show.
    const std::string group = "bob_g, carol_g, dave_g";
    const json members = {"bob_g", "carol_g", "dave_g"};

    start("alice_g", {{"role", "group-send"}, {"group", group}, {"members", members}},
          {json{{"paths", {small.string()}}}.dump(), json{{"paths", {large.string()}}}.dump()});
    start("bob_g",
          {{"role", "group-receive"}, {"group", "alice_g, carol_g, dave_g"}, {"first", true}});
    // Carol starts only after the summary of the first send, so that send can reach bob alone. The
    // "first" setting tells each page whether to expect it, which is why only bob's checks include
    // "group-post".
    ASSERT_TRUE(until("alice_g", "group-summary", seconds(280))) << app_stderr("alice_g");
    start("carol_g",
          {{"role", "group-receive"}, {"group", "alice_g, bob_g, dave_g"}, {"first", false}});
    const auto& sender = finish("alice_g", seconds(280));
    expect_passed(sender, {"one-of-three-online", "group-summary", "group-draft-dropped",
                           "two-of-three-online", "group-both-connected", "group-sending",
                           "group-cancelled", "group-draft-kept"});
    expect_passed(finish("bob_g", seconds(120)), {"group-post", "group-stopped"});
    expect_passed(finish("carol_g", seconds(120)), {"group-stopped"});
    // The first send reached bob only; the cancelled one left nothing with either receiver.
    EXPECT_EQ(stored_files(instance_home("bob_g"), ".blc").size(), 1u);
    EXPECT_TRUE(stored_files(instance_home("carol_g"), ".blc").empty());
    EXPECT_TRUE(stored_files(instance_home("bob_g"), ".part").empty());
    EXPECT_TRUE(stored_files(instance_home("carol_g"), ".part").empty());
}

}  // namespace
}  // namespace brindlecap::testing
