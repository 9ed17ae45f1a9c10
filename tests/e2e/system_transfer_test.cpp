// Direct transfers in the test's private network: connections inside one page, and two real
// instances moving files to each other over WebRTC through the reference service's signalling,
// checked by SHA-256 and device trust.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "private_network.hpp"

namespace brindlecap::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// These two names serve as user names, as the instance names given to start_app, app and
// instance_home, and as the keys looked up in devices_, so the three uses have to agree.
constexpr const char* kSender = "alice";
constexpr const char* kReceiver = "bob";

// Identifies a file by content alone. Names are left out, so a stored item can be matched with its
// source whatever it is called on the receiving side.
struct Payload {
    std::uint64_t size;
    std::string digest;
    bool operator<(const Payload& other) const {
        return std::tie(size, digest) < std::tie(other.size, other.digest);
    }
    bool operator==(const Payload&) const = default;
};

// GoogleTest uses this operator to print the elements when two lists differ; without it a failed
// EXPECT_EQ would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Payload& p) {
    return out << p.size << " " << p.digest;
}

// Every stored item under `root`: the payload's size and SHA-256, read from the container
// ("BLCFILE1", a 32-bit little-endian header length, the JSON header, the payload).
std::vector<Payload> stored_payloads(const fs::path& root) {
    std::vector<Payload> found;
    // The iterator throws when `root` does not exist, so the folder must be there before the call.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".blc")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        char head[12];
        in.read(head, sizeof head);
        // A file shorter than 12 bytes or with another signature is passed over, not reported. In
        // a comparison with payloads() it then shows up as a missing entry.
        if (in.gcount() != 12 || std::string(head, 8) != "BLCFILE1")
            continue;
        std::uint32_t header = 0;
        // Puts the length together from its lowest byte up: the bytes 2C 01 00 00 give 44 + (1 <<
        // 8) = 300. The cast to unsigned char keeps a byte of 0x80 or more from being
        // sign-extended into the higher bits.
        for (int i = 0; i < 4; ++i)
            header |= static_cast<std::uint32_t>(static_cast<unsigned char>(head[8 + i]))
                      << (8 * i);
        const std::uint64_t start = 12 + header;
        // With a 300-byte header the payload starts at 312, so a container of 1312 bytes yields a
        // size of 1000, and the digest covers those bytes only.
        found.push_back({fs::file_size(entry.path()) - start, file_sha256(entry.path(), start)});
    }
    // Directory order is unspecified. Sorting here and in payloads() makes the lists comparable
    // with ==, and since duplicates stay in, a file stored twice is noticed.
    std::sort(found.begin(), found.end());
    return found;
}

// Two friends, each in an instance of its own, one sending and one receiving.
class TransferRun : public PrivateNetworkRun {
  protected:
    void SetUp() override {
        PrivateNetworkRun::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be checked again before anything is started on top of it.
        if (IsSkipped() || HasFatalFailure())
            return;
        start_service();
        make_friends(kSender, kReceiver);
        if (HasFailure())
            return;
        sources_ = home() / "sources";
        fs::create_directories(sources_);
    }

    // Needs the folder made at the end of SetUp. The tests give each generated file a seed of its
    // own.
    fs::path source(const std::string& name, std::uint64_t size, std::uint64_t seed) {
        const fs::path path = sources_ / name;
        write_text_file(path, size, seed);
        return path;
    }

    // Runs both pages to their ends; the receiver last, since it ends when the sender left.
    void run_pair(json sends, json offers, const std::vector<fs::path>& files, int items,
                  std::chrono::seconds limit) {
        // `sends` and `offers` run in step: entry n of `offers` tells the receiver how to treat
        // the nth send. `items` counts only what ends up stored, so three sends of which one is
        // declined make 2.
        InstanceOptions receiving;
        receiving.own_keyring = true;
        start_app("page_transfer_peers.js",
                  {{"username", kReceiver},
                   {"role", "receiver"},
                   {"peer", kSender},
                   {"offers", offers},
                   {"items", items},
                   {"limitMs", std::chrono::milliseconds(limit).count()}},
                  receiving, kReceiver);
        // All the files are handed over in one scripted dialog answer. The "files" numbers in
        // `sends` are positions in this list, so its order matters.
        json paths = json::array();
        for (const auto& file : files)
            paths.push_back(file.string());
        InstanceOptions sending;
        sending.own_keyring = true;
        sending.dialogs = {json{{"paths", paths}}.dump()};
        start_app("page_transfer_peers.js",
                  {{"username", kSender},
                   {"role", "sender"},
                   {"peer", kReceiver},
                   {"files", files.size()},
                   {"sends", sends}},
                  sending, kSender);
        // The ASSERT macros need a function returning void and leave only that function. The
        // reports are therefore kept in members, where the test body reads them afterwards.
        sender_report_ = read(kSender, limit);
        ASSERT_TRUE(sender_report_.done) << app_stderr(kSender);
        expect_clean_exit(kSender);
        // The 40 seconds start only now, after the sender's exit, because read() works out its
        // deadline when it is called. They cover the receiver's ending, not the transfer.
        receiver_report_ = read(kReceiver, std::chrono::seconds(40));
        ASSERT_TRUE(receiver_report_.done) << app_stderr(kReceiver);
        expect_clean_exit(kReceiver);
    }

    // The page's report; its "transfer-device NAME own=FP record=FP,FP" line is kept.
    PageReport read(const std::string& who, std::chrono::seconds limit) {
        return read_page_report(app(who), std::chrono::steady_clock::now() + limit,
                                [this, &who](const std::string& line) {
                                    std::cout << who << ": " << line << "\n";
                                    std::istringstream words(line);
                                    std::string tag, name, own, record;
                                    words >> tag >> name >> own >> record;
                                    // For example, "transfer-device alice own=AB record=AB,CD"
                                    // stores {"AB", "AB,CD"} under "alice". Words missing from a
                                    // line stay empty and fail the prefix tests, and a later line
                                    // for the same name replaces the earlier one.
                                    if (tag == "transfer-device" && own.rfind("own=", 0) == 0 &&
                                        record.rfind("record=", 0) == 0)
                                        devices_[name] = {own.substr(4), record.substr(7)};
                                });
    }

    // Both sides keep the pair of the last trusted transfer, each its own fingerprint first.
    void expect_mirrored_devices() {
        // Checked before the lookups below, because operator[] would add an empty pair for a
        // missing name and the comparisons would then report something misleading.
        ASSERT_EQ(devices_.count(kSender), 1u);
        ASSERT_EQ(devices_.count(kReceiver), 1u);
        const auto& [sender_own, sender_record] = devices_[kSender];
        const auto& [receiver_own, receiver_record] = devices_[kReceiver];
        // If alice's own value is AB and bob's is CD, alice must hold "AB,CD" and bob "CD,AB".
        EXPECT_EQ(sender_record, sender_own + "," + receiver_own);
        EXPECT_EQ(receiver_record, receiver_own + "," + sender_own);
        // Two equal fingerprints would satisfy both comparisons above, so this one shows that the
        // instances really are different devices.
        EXPECT_NE(sender_own, receiver_own);
    }

    // Takes in every container under the receiver's data folder, so an unexpected extra item
    // breaks a comparison just as a missing one does.
    std::vector<Payload> received() const {
        return stored_payloads(instance_home(kReceiver) / ".local/share");
    }

    fs::path sources_;
    // Filled by run_pair; until then they hold no result.
    PageReport sender_report_, receiver_report_;
    // Keyed by user name: first the instance's own fingerprint, then its stored record as a
    // comma-separated pair.
    std::map<std::string, std::pair<std::string, std::string>> devices_;
};

// Built on the base fixture, not on TransferRun: a single page plays both ends, so no friends and
// no second instance are set up.
TEST_F(PrivateNetworkRun, ConnectionsAndDeviceTrustInOnePage) {
    start_service();
    InstanceOptions options;
    options.own_keyring = true;
    start_app("page_transfer_single.js", json::object(), options, "single");
    const auto report = read_report(std::chrono::seconds(200), "single");
    ASSERT_TRUE(report.done) << app_stderr("single");
    // The two checks with 59 and 75 seconds left place the point at which a certificate is
    // replaced between those values.
    expect_passed(report, {"real-offer-has-candidates",
                           "real-offer-passes",
                           "relay-candidate-fails",
                           "relay-candidate-in-upper-case-fails",
                           "no-fingerprint-fails",
                           "two-m-lines-fail",
                           "audio-section-fails",
                           "unacceptable-offer-makes-no-connection",
                           "stop-during-certificate-makes-no-connection",
                           "first-transfer-completes",
                           "first-transfer-shows-no-dialog",
                           "again-transfer-completes",
                           "again-transfer-shows-no-dialog",
                           "first-contact-stored-as-mirror-images",
                           "second-channel-refused",
                           "wrong-label-refused",
                           "unordered-channel-refused",
                           "certificate-with-59s-left-replaced",
                           "certificate-with-75s-left-reused",
                           "connections-share-one-new-certificate",
                           "group-connections-share-one-certificate",
                           "first-contact-sender",
                           "first-contact-receiver",
                           "dialog-shows-both-codes",
                           "codes-wrap-and-can-be-selected",
                           "cancel-declines-and-keeps-the-record",
                           "confirm-stores-the-new-pair",
                           "receiver-shows-the-sender-first",
                           "closing-otherwise-declines",
                           "abort-closes-the-dialog",
                           "a-third-value-meanwhile-makes-confirming-false",
                           "aborted-compare-and-set-writes-nothing",
                           "malformed-pair-refused",
                           "sha256-matches-web-crypto"});
    expect_clean_exit("single");
}

// The expected side of the comparison: the source files have no container header, so they are
// hashed from their first byte.
std::vector<Payload> payloads(const std::vector<fs::path>& files) {
    std::vector<Payload> all;
    for (const auto& file : files)
        all.push_back({fs::file_size(file), file_sha256(file)});
    std::sort(all.begin(), all.end());
    return all;
}

// Fits runs with exactly one send that succeeds without a dialog. Runs with several sends or
// another ending list their own checks.
const std::vector<std::string> kSenderChecks = {"activated",       "picked",
                                                "prepared",        "peer-online",
                                                "send-1-ends",     "send-1-shows-no-dialog",
                                                "send-1-progress", "socket-stayed-open"};
// The receiver's counterpart for one accepted offer; "offer-1" here belongs to "send-1" above.
const std::vector<std::string> kReceiverChecks = {"activated",
                                                  "peer-online",
                                                  "offers",
                                                  "offer-1-ends",
                                                  "offer-1-shows-no-dialog",
                                                  "offer-1-completed",
                                                  "received-items",
                                                  "socket-stayed-open"};

TEST_F(TransferRun, MovesFilesAndAVideoBetweenTwoInstances) {
    const fs::path video = sources_ / "noise.mp4";
    // Noise hardly compresses, and the equal minimum and maximum rates hold the encoder to 26500
    // kbit/s. Over 20 seconds that is about 26,500,000 * 20 / 8 = 66,250,000 bytes; a plain gray
    // picture would give a tiny file.
    const std::string make_video =
        "ffmpeg -v error -y -f lavfi -i 'color=c=gray:s=640x360:r=25,noise=alls=100:allf=t+u' -t "
        "20 -c:v libx264 -preset ultrafast -b:v 26500k -minrate 26500k -maxrate 26500k -bufsize "
        "26500k -pix_fmt yuv420p -movflags +faststart '" +
        video.string() + "'";
    // A machine where the command fails, for instance for want of ffmpeg or its encoder, skips the
    // test instead of failing it.
    if (std::system(make_video.c_str()) != 0)
        GTEST_SKIP() << "ffmpeg could not make the video";
    // The bound is 62,914,560 bytes, a little under the expected size, so the test cannot pass
    // with a video too small to be a real load.
    ASSERT_GT(fs::file_size(video), 60u << 20);
    // The sizes sit on edges: a single byte, exactly 32 KiB, and 262145 = 8 * 32768 + 1, one byte
    // more than eight blocks of that size.
    const std::vector<fs::path> files = {source("one.txt", 1, 1), source("chunk.txt", 32768, 2),
                                         source("batches.txt", 262145, 3), video};
    const json sends = json::array({{{"files", {0, 1, 2, 3}},
                                     {"caption", "four files"},
                                     {"expect", "Sent · SHA-256 verified"}}});
    run_pair(sends, {"accept"}, files, 4, std::chrono::seconds(200));
    expect_passed(sender_report_, kSenderChecks);
    expect_passed(receiver_report_, kReceiverChecks);
    // Hashes what lies on the receiver's disk, independently of what either page reported.
    EXPECT_EQ(received(), payloads(files));
    // A first contact: trusted silently, the pair stored as mirror images on the two sides.
    expect_mirrored_devices();
}

TEST_F(TransferRun, MovesAOneGibFile) {
    const std::vector<fs::path> files = {source("large.txt", 1ULL << 30, 4)};
    // The page's own limit of 1,000,000 ms is 1000 seconds, 20 less than run_pair waits, so a slow
    // transfer can be reported by the page before the test gives up. It asks for a little over 1
    // MB per second.
    const json sends = json::array({{{"files", {0}},
                                     {"caption", ""},
                                     {"expect", "Sent · SHA-256 verified"},
                                     {"limit", 1000 * 1000}}});
    run_pair(sends, {"accept"}, files, 1, std::chrono::seconds(1020));
    expect_passed(sender_report_, kSenderChecks);
    expect_passed(receiver_report_, kReceiverChecks);
    EXPECT_EQ(received(), payloads(files));
}

TEST_F(TransferRun, AChangedDeviceIsComparedOnBothSides) {
    const std::vector<fs::path> files = {source("first.txt", 40000, 5),
                                         source("second.txt", 70000, 6)};
    // A first transfer; then the sender's certificate record is replaced: the receiver
    // declines once, and then both sides confirm the codes.
    const json sends =
        json::array({{{"files", {0}}, {"caption", "before"}, {"expect", "Sent · SHA-256 verified"}},
                     {{"files", {1}},
                      {"caption", "declined"},
                      {"renew", true},
                      {"dialog", "wait"},
                      {"expect", "Transfer interrupted."}},
                     {{"files", {1}},
                      {"caption", "confirmed"},
                      {"dialog", "confirm"},
                      {"expect", "Sent · SHA-256 verified"}}});
    // Three sends but two items: second.txt is offered twice and declined the first time. If the
    // declined copy were stored, received() would hold three entries and the comparison below
    // would fail.
    run_pair(sends, {"accept", "cancel", "confirm"}, files, 2, std::chrono::seconds(200));
    // In the second send the sender leaves its dialog open, and it has to close when the
    // receiver's refusal ends the connection. Neither side may change its record until the third
    // send is confirmed.
    expect_passed(sender_report_,
                  {"send-1-ends", "send-1-shows-no-dialog", "send-2-certificate-replaced",
                   "send-2-dialog-shows", "send-2-dialog-closes-with-the-connection", "send-2-ends",
                   "send-2-keeps-the-old-record", "send-3-dialog-shows", "send-3-ends",
                   "send-3-stores-the-new-pair", "send-3-progress"});
    expect_passed(
        receiver_report_,
        {"offer-1-ends", "offer-1-shows-no-dialog", "offer-2-dialog-shows", "offer-2-ends",
         "offer-2-keeps-the-old-record", "offer-3-dialog-shows", "offer-3-ends",
         "offer-3-stores-the-new-pair", "offer-3-completed", "received-items"});
    EXPECT_EQ(received(), payloads(files));
    // Looks at the last device line of each side, hence at the pair stored after the renewed
    // certificate was confirmed.
    expect_mirrored_devices();
}

// The STUN server the build names does not answer (none runs): gathering does not complete within
// the first deadline, and the description goes out with the candidates gathered so far, which
// reach the other instance on the same network.
TEST_F(TransferRun, SendsWhileTheStunServerDoesNotAnswer) {
    // Has to come before run_pair starts the instances, so that neither of them ever gets an
    // answer.
    stun_.reset();
    const std::vector<fs::path> files = {source("no-stun.txt", 70000, 8)};
    const json sends =
        json::array({{{"files", {0}}, {"caption", ""}, {"expect", "Sent · SHA-256 verified"}}});
    run_pair(sends, {"accept"}, files, 1, std::chrono::seconds(150));
    expect_passed(sender_report_, kSenderChecks);
    expect_passed(receiver_report_, kReceiverChecks);
    EXPECT_EQ(received(), payloads(files));
}

TEST_F(TransferRun, AnUnansweredOfferTimesOut) {
    const std::vector<fs::path> files = {source("unanswered.txt", 10, 7)};
    const json sends = json::array(
        {{{"files", {0}}, {"caption", ""}, {"expect", "Direct connection timed out."}}});
    // The receiver sees the offer but never answers, so the sender must give up by itself, and do
    // so within these 150 seconds, or its report would not be done.
    run_pair(sends, {"ignore"}, files, 0, std::chrono::seconds(150));
    // The timeout may end only the transfer; the connection to the service has to survive it.
    expect_passed(sender_report_, {"peer-online", "send-1-ends", "send-1-waited-for-the-answer",
                                   "socket-stayed-open"});
    expect_passed(receiver_report_, {"offers", "received-items"});
    EXPECT_TRUE(received().empty());
}

}  // namespace
}  // namespace brindlecap::testing
