/*
 * Covers what is remembered about sent posts: the JSON form of a record, the commands that write
 * and list records, and the check for network file systems. The command tests select real files,
 * remember them as a post and later list the posts of a chat, where a file is offered again only
 * if it is still found unchanged. Records lie encrypted in the active profile's folder, so the
 * tests can count, alter or copy them there. The file system tests at the end are independent and
 * read mount tables written by the test.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "backend/selection/selected_sources.hpp"
#include "backend/storage/sent/sent_history.hpp"
#include "backend/storage/sent/sent_record.hpp"
#include "platform/network_fs.hpp"
#include "stored_items.hpp"
#include "support/memory_key_store.hpp"
#include "support/test_app.hpp"

namespace brindlecap::storage::sent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The inner quotes belong to the value, as a reply's text is JSON.
const char* const kStorage = "\"Could not access Brindlecap storage.\"";

// Reads the bytes unchanged, which matters because records are binary and are written back after
// being altered.
std::string read_all(const fs::path& path) {
    std::string data(fs::file_size(path), '\0');
    std::ifstream(path, std::ios::binary)
        .read(data.data(), static_cast<std::streamsize>(data.size()));
    return data;
}

TEST(SentRecord, IsWrittenCompactlyInTheFixedKeyOrder) {
    // The modification time is given as whole seconds and nanoseconds, which the record nests in
    // an object of its own.
    Sent sent{"alice",
              "group:0123",
              1700000000123,
              "caf\xc3\xa9 \"quoted\"",
              {{"/home/a/b.png", 42, 1700000000, 123456700}}};
    auto text = write_sent_json(sent);
    ASSERT_TRUE(text);
    // The text is compared as a whole, so key order and the absence of spaces count. The "é" is
    // written as it is, and just the quotes are escaped.
    EXPECT_EQ(*text,
              R"({"profile":"alice","peer":"group:0123","at":1700000000123,)"
              R"("caption":"café \"quoted\"","sources":[{"path":"/home/a/b.png","size":42,)"
              R"("modified":{"secs_since_epoch":1700000000,"nanos_since_epoch":123456700}}]})");
    auto back = parse_sent_json(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->profile, "alice");
    EXPECT_EQ(back->caption, sent.caption);
    ASSERT_EQ(back->sources.size(), 1U);
    EXPECT_EQ(back->sources[0].nanos_since_epoch, 123456700U);

    // The byte 0xff cannot occur in UTF-8, so JSON cannot hold this path. Writing fails instead of
    // storing a changed path that would no longer lead to the file.
    sent.sources[0].path = "/home/a/\xff.png";
    EXPECT_FALSE(write_sent_json(sent));
}

TEST(SentRecord, ReadingIsStrict) {
    // The keys stand in another order than the writer uses, both here and in `good`: reading is
    // strict about which keys there are, not about their order.
    const std::string source =
        R"({"modified":{"nanos_since_epoch":5,"secs_since_epoch":1},"size":3,"path":"/a"})";
    auto record = [&](const std::string& fields) { return "{" + fields + "}"; };
    const std::string good =
        R"("sources":[)" + source + R"(],"caption":"","at":7,"peer":"bob","profile":"alice")";
    // White space around the object is accepted, unlike the trailing "x" among the cases below.
    EXPECT_TRUE(parse_sent_json(" " + record(good) + "\n")) << "keys in any order";
    // Each text is wrong in one respect. A repeated key is refused even when both values agree, at
    // the top level and inside a source. A nanosecond part of 1,000,000,000 is one more than the
    // largest valid value, 999,999,999. The first text lacks "sources".
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"missing key", R"({"profile":"alice","peer":"bob","at":7,"caption":""})"},
        {"repeated key", record(good + R"(,"at":7)")},
        {"repeated nested key",
         record(
             R"("sources":[{"path":"/a","size":3,"size":3,"modified":{"secs_since_epoch":1,"nanos_since_epoch":5}}],"caption":"","at":7,"peer":"bob","profile":"alice")")},
        {"unknown key", record(good + R"(,"extra":1)")},
        {"negative at",
         record(R"("sources":[],"caption":"","at":-7,"peer":"bob","profile":"alice")")},
        {"fractional at",
         record(R"("sources":[],"caption":"","at":7.5,"peer":"bob","profile":"alice")")},
        {"at as text",
         record(R"("sources":[],"caption":"","at":"7","peer":"bob","profile":"alice")")},
        {"null caption",
         record(R"("sources":[],"caption":null,"at":7,"peer":"bob","profile":"alice")")},
        {"nanos too large",
         record(
             R"("sources":[{"path":"/a","size":3,"modified":{"secs_since_epoch":1,"nanos_since_epoch":1000000000}}],"caption":"","at":7,"peer":"bob","profile":"alice")")},
        {"trailing bytes", record(good) + "x"},
        {"array", "[1,2]"},
        {"not JSON", "\x01\x02"},
    };
    for (const auto& [what, text] : bad)
        EXPECT_FALSE(parse_sent_json(text)) << what;
}

// The in-memory keys and the temporary home are declared first, so they are in place while the app
// and the store are built and used. The files to be sent lie in a folder of their own, apart from
// the profile folder that receives the records.
class SentHistory : public ::testing::Test {
  protected:
    testing::ScopedMemoryKeys keys;
    testing::TempHome home;
    testing::TestApp app;
    testing::TempDir base;
    testing::StoredItems profile{app.store, base.path()};
    testing::TempDir sources;

    // The temporary stream closes at the end of its statement, so the content is on disk when the
    // path is returned.
    fs::path make_file(const std::string& name, const std::string& content) {
        auto path = sources.path() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Registers the file with the app and returns the id that remember_sent expects. `position` is
    // the place in the post, counted from 0. On failure the id is empty and the failure is already
    // recorded.
    std::string select(const fs::path& path, std::size_t position = 0) {
        auto record =
            add_selected_path(*app.app, app.store, *app.selected, path.string(), position);
        EXPECT_TRUE(record) << (record ? "" : record.error());
        return record ? record->selection_id : "";
    }
    // Sends a fixed time in `at`, so that the listing can be compared with it exactly.
    fw::CommandReply remember(const std::vector<std::string>& ids,
                              const std::string& caption = "hi", const std::string& peer = "bob") {
        return app.call("remember_sent", {{"profile", "alice"},
                                          {"peer", peer},
                                          {"caption", caption},
                                          {"ids", ids},
                                          {"at", 1700000000999ULL}});
    }
    json posts(const std::string& peer = "bob") {
        auto reply = app.call("sent_posts", {{"profile", "alice"}, {"peer", peer}});
        EXPECT_FALSE(reply.rejected()) << reply.text();
        return json::parse(reply.text());
    }
    // Lists whatever in the profile folder is not a stored item, so a temporary file left behind
    // by a failed write would be counted too.
    std::vector<fs::path> records() {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(profile.folder())) {
            if (entry.path().extension() != ".blc")
                out.push_back(entry.path());
        }
        return out;
    }
};

TEST_F(SentHistory, APostComesBackWithTheFilesThatAreStillThere) {
    auto a = make_file("a.png", testing::png_payload());
    auto b = make_file("b.txt", "words");
    auto c = make_file("c.mp4", testing::mp4_payload(100));
    std::vector<std::string> ids = {select(a, 0), select(b, 1), select(c, 2)};
    auto reply = remember(ids, "three files");
    // Success has no value to return, so the reply is JSON null.
    ASSERT_EQ(reply.text(), "null");

    auto stored = records();
    // The three files share one record, as a record stands for a post and not for a file.
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].extension(), ".sent");
    EXPECT_EQ(stored[0].stem().string().size(), 32U);
    std::string blob = read_all(stored[0]);
    EXPECT_EQ(blob.find("three files"), std::string::npos) << "the record is encrypted";

    // Removed after the post was remembered, so the record still names it.
    fs::remove(b);
    auto answer = posts();
    ASSERT_EQ(answer.size(), 1U);
    const auto& post = answer[0];
    EXPECT_EQ(post["at"], 1700000000999ULL);
    EXPECT_EQ(post["caption"], "three files");
    EXPECT_EQ(post["sender"], "alice");
    EXPECT_EQ(post["missing"], 1);
    ASSERT_EQ(post["files"].size(), 2U);
    EXPECT_EQ(post["files"][0]["displayLabel"], "Image 1");
    // The number is the file's place in the sent post, not in the answer: "c.mp4" had position 2
    // and stays "Video 3" although the second file is gone.
    EXPECT_EQ(post["files"][1]["displayLabel"], "Video 3");
    EXPECT_EQ(post["files"][1]["kind"], "video");
    EXPECT_EQ(post["files"][1]["sizeBytes"], 100);
    // Fresh selections, not the ones that were sent.
    EXPECT_NE(post["files"][0]["selectionId"], ids[0]);
    // The new selection is registered with the app and leads to the same file, so it can be used
    // to send it again.
    EXPECT_EQ(app.selected->paths.at(post["files"][1]["selectionId"]), fs::canonical(c));
    // The five keys are those checked above; a further one, such as a path, would be noticed here.
    EXPECT_EQ(post.size(), 5U);
}

TEST_F(SentHistory, ATouchedOrMovedFileCountsAsMissing) {
    auto touched = make_file("t.txt", "same size");
    auto moved = make_file("m.txt", "moved");
    ASSERT_EQ(remember({select(touched), select(moved)}).text(), "null");
    // UTIME_OMIT leaves the access time alone. Content and size stay the same, so it is the
    // modification time that gives the change away.
    timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, touched.c_str(), times, 0), 0);
    // The record knows the file by its path, and a file moved elsewhere is not searched for.
    fs::rename(moved, sources.path() / "elsewhere.txt");
    auto answer = posts();
    ASSERT_EQ(answer.size(), 1U);
    EXPECT_EQ(answer[0]["missing"], 2);
    EXPECT_TRUE(answer[0]["files"].empty());
}

// A folder on tmpfs, which keeps every time a timespec can hold (ext4 stops in 2446).
class ShmFolder {
  public:
    // mkdtemp() replaces the X's in place, so the name has to be a writable array. If it fails the
    // path stays empty, and the test checks for that.
    ShmFolder() {
        char name[] = "/dev/shm/brindlecap-test-XXXXXX";
        if (::mkdtemp(name))
            path_ = name;
    }
    // The overload with an error code does not throw for a failed removal, which would end the
    // program if it left a destructor.
    ~ShmFolder() {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

TEST_F(SentHistory, ModificationTimesAtBothEndsOfTheRange) {
    ShmFolder far_folder;
    ASSERT_FALSE(far_folder.path().empty()) << "no /dev/shm";
    struct Case {
        const char* what;
        fs::path folder;
        timespec modified;
        bool remembered;
    };
    // The first time is 3653 days before 1970, and 3653 × 86,400 = 315,619,200 seconds. The second
    // could not pass through a 64-bit count of nanoseconds without overflow, so it comes back
    // unchanged only if seconds and nanoseconds stay separate.
    const Case cases[] = {
        // A time before the epoch cannot be written into a record.
        {"1960-01-01", sources.path(), {-315'619'200, 0}, false},
        // The largest time: remembered as it is, and found unchanged again.
        {"largest time", far_folder.path(), {INT64_MAX, 999'999'999}, true},
    };
    for (const auto& c : cases) {
        // Separate peers keep the listing below to the one post made in this round.
        const std::string peer = c.remembered ? "far" : "early";
        const auto file = c.folder / "dated.txt";
        std::ofstream(file) << "dated";
        const timespec times[2] = {{0, UTIME_OMIT}, c.modified};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << c.what;
        // Reads the time back, because a file system may clamp it. The rest of the round would
        // otherwise test a different time than the table says.
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        ASSERT_EQ(st.st_mtim.tv_sec, c.modified.tv_sec) << c.what << ": the time was not kept";

        const auto before = records().size();
        auto reply = remember({select(file)}, c.what, peer);
        EXPECT_EQ(reply.text(), c.remembered ? "null" : kStorage) << c.what;
        // A refused post must leave no record, not even an incomplete one.
        EXPECT_EQ(records().size(), before + (c.remembered ? 1 : 0)) << c.what;
        if (c.remembered) {
            auto answer = posts(peer);
            ASSERT_EQ(answer.size(), 1U) << c.what;
            EXPECT_EQ(answer[0]["missing"], 0) << c.what;
            EXPECT_EQ(answer[0]["files"].size(), 1U) << c.what;
        }
    }
}

TEST_F(SentHistory, AFileReplacedByALinkCountsAsMissing) {
    auto file = make_file("f.txt", "text");
    ASSERT_EQ(remember({select(file)}).text(), "null");
    auto kept = sources.path() / "kept.txt";
    // Renaming keeps the content, size and modification time, so all of them still match when read
    // through the link. The file counts as missing because the path itself is now a link.
    fs::rename(file, kept);
    fs::create_symlink(kept, file);
    EXPECT_EQ(posts()[0]["missing"], 1);
}

// One file is sent to two chats of the same profile, so nothing but the stored peer can tell the
// posts apart. A chat without posts gives an empty list and no error.
TEST_F(SentHistory, OnlyThePostsOfTheChatAreListed) {
    auto file = make_file("f.txt", "text");
    ASSERT_EQ(remember({select(file)}, "to bob", "bob").text(), "null");
    ASSERT_EQ(remember({select(file)}, "to group", "group:abc").text(), "null");
    EXPECT_EQ(posts("bob").size(), 1U);
    EXPECT_EQ(posts("group:abc")[0]["caption"], "to group");
    EXPECT_TRUE(posts("carol").empty());
}

TEST_F(SentHistory, UnreadableRecordsAreSkippedAndTheRestAnswered) {
    auto file = make_file("f.txt", "text");
    ASSERT_EQ(remember({select(file)}, "first").text(), "null");
    ASSERT_EQ(remember({select(file)}, "second").text(), "null");
    auto stored = records();
    // The order of the two records is not known, so it is also unknown which caption survives; the
    // final checks do not depend on it.
    ASSERT_EQ(stored.size(), 2U);
    // One altered in place; copies of the other under names and sizes that are not records.
    std::string original = read_all(stored[1]);
    std::string altered = read_all(stored[0]);
    // Flips a single bit in the middle. The file keeps its name and size, so the damage shows when
    // it is decrypted or parsed.
    altered[altered.size() / 2] ^= 0x20;
    std::ofstream(stored[0], std::ios::binary) << altered;
    // These hold the bytes of a good record and fail for other reasons: an extension in capitals,
    // a name that is too short, one byte missing at the end, and zeros added up to 2,000,001
    // bytes.
    std::ofstream(profile.folder() / (std::string(32, 'c') + ".SENT"), std::ios::binary)
        << original;
    std::ofstream(profile.folder() / "short.sent", std::ios::binary) << original;
    std::ofstream(profile.folder() / (std::string(32, 'd') + ".sent"), std::ios::binary)
        << original.substr(0, original.size() - 1);
    std::ofstream(profile.folder() / (std::string(32, 'e') + ".sent"), std::ios::binary)
        << original << std::string(2'000'001 - original.size(), '\0');
    // Another user's key.
    {
        // Replaces the keys for this block alone, so the record is well formed but cannot be
        // decrypted with the fixture's key afterwards.
        testing::ScopedMemoryKeys other(0x11);
        ASSERT_EQ(remember({select(file)}, "foreign").text(), "null");
    }
    auto answer = posts();
    // Seven files that could be taken for records lie in the folder now, and just the untouched
    // one is answered.
    ASSERT_EQ(answer.size(), 1U) << answer.dump();
    EXPECT_EQ(answer[0]["missing"], 0);
}

TEST_F(SentHistory, RememberRefusesBadArgumentsAndWritesNothing) {
    auto file = make_file("f.txt", "text");
    auto id = select(file);
    std::vector<std::string> eleven;
    // Eleven selections of one file have eleven ids, so it is their number that is refused and not
    // a repeat.
    for (int i = 0; i < 11; ++i)
        eleven.push_back(select(file));
    std::string caption_2001;
    // The euro sign takes three bytes, so 2001 of them make 6003 bytes. Dropping the first three
    // further down leaves 2000 characters in 6000 bytes, which is accepted: the limit counts
    // characters.
    for (int i = 0; i < 2001; ++i)
        caption_2001 += "\xe2\x82\xac";
    EXPECT_EQ(remember({}).text(), kStorage);
    EXPECT_EQ(remember(eleven).text(), kStorage);
    EXPECT_EQ(remember({id}, caption_2001).text(), kStorage);
    EXPECT_EQ(remember({id}, "hi", std::string(65, 'p')).text(), kStorage);
    // One unknown id refuses the whole post, although the other id is good.
    EXPECT_EQ(remember({id, "selection-999999"}).text(), kStorage);
    EXPECT_TRUE(records().empty());

    // 2000 characters of any script, and a peer of 64 bytes, are accepted.
    EXPECT_EQ(remember({id}, caption_2001.substr(3), std::string(64, 'p')).text(), "null");
    // The one record comes from the accepted call, which also shows that the refusals did not use
    // up the selection.
    EXPECT_EQ(records().size(), 1U);
}

TEST_F(SentHistory, ASelectionFromAnEarlierActivationIsRefused) {
    auto file = make_file("f.txt", "text");
    auto id = select(file);
    {
        // The folder and the name are the same as before, so the selection is refused merely for
        // being older than the current activation.
        std::lock_guard lock(app.store.mutex);
        ASSERT_TRUE(activate_profile_folder(app.store, app.store.generation, base.path(), "alice"));
    }
    EXPECT_EQ(remember({id}).text(), kStorage);
    EXPECT_TRUE(records().empty());
}

TEST_F(SentHistory, AnInactiveProfileFailsBothCommands) {
    auto file = make_file("f.txt", "text");
    auto id = select(file);
    ASSERT_TRUE(deactivate_profile(app.store));
    EXPECT_EQ(remember({id}).text(), kStorage);
    auto reply = app.call("sent_posts", {{"profile", "alice"}, {"peer", "bob"}});
    EXPECT_EQ(reply.text(), kStorage);
    // The profile is inactive here too, yet the complaint is about `at`: arguments are decoded
    // before the command looks at the storage.
    auto refused = app.call(
        "remember_sent",
        {{"profile", "alice"}, {"peer", "bob"}, {"caption", ""}, {"ids", {id}}, {"at", 1.5}});
    EXPECT_EQ(refused.text(),
              "\"invalid args `at` for command `remember_sent`: invalid type: floating point "
              "`1.5`, expected u64\"");
}

}  // namespace
}  // namespace brindlecap::storage::sent

namespace brindlecap::platform {
namespace {

TEST(NetworkFileSystem, LocalFilesAreNotSharesAndUnknownOnesCountAsShares) {
    testing::TempDir dir;
    EXPECT_FALSE(on_network_file_system(dir.path()));
    // If the file system cannot be determined, the path is treated as a share.
    EXPECT_TRUE(on_network_file_system(dir.path() / "missing"));
}

TEST(NetworkFileSystem, FuseCountsAsAShareOnlyForNetworkTypes) {
    constexpr std::uint64_t kFuse = 0x65735546;
    constexpr std::uint64_t kNfs = 0x6969;
    constexpr std::uint64_t kSmb2 = 0xFE534D42;
    constexpr std::uint64_t kExt4 = 0xEF53;
    // Major 0 and minor 61 correspond to the "0:61" in the mount row written below, which is how
    // the row is found.
    const dev_t device = makedev(0, 61);
    struct Case {
        const char* what;
        std::uint64_t magic;
        std::string mount;  // the mount of `device`: type and source
        bool share;
    };
    // For FUSE the number alone does not decide, so type and source from the mount table are
    // consulted. The davfs2 row has the bare type "fuse", which leaves its https source as the
    // sign of a network. A FUSE device without a row counts as a share. NFS, SMB and ext4 are
    // settled by their number, so their rows are left out.
    const Case cases[] = {
        {"ntfs-3g disk", kFuse, "fuseblk /dev/sda3", false},
        {"exFAT disk", kFuse, "fuseblk /dev/sdb1", false},
        {"encrypted local folder", kFuse, "fuse.gocryptfs /home/a/.secret", false},
        {"document portal", kFuse, "fuse.portal portal", false},
        {"sshfs", kFuse, "fuse.sshfs alice@host:/home/alice", true},
        {"rclone", kFuse, "fuse.rclone drive:", true},
        {"s3fs", kFuse, "fuse.s3fs s3fs", true},
        {"davfs2", kFuse, "fuse https://dav.example/files", true},
        {"FUSE mount missing from the table", kFuse, "", true},
        {"NFS", kNfs, "", true},
        {"SMB", kSmb2, "", true},
        {"ext4", kExt4, "", false},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const auto table = dir.path() / "mountinfo";
        std::ofstream out(table);
        // This row belongs to another device and is present in each table, so a lookup that
        // ignored the device number would find ext4.
        out << "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n";
        if (!c.mount.empty()) {
            // The table writes a space in a mount point as the octal escape \040, so the fields
            // can still be split at spaces. Type and source follow the lone "-".
            out << "97 22 0:61 / /media/mnt\\040point rw,nosuid,nodev shared:50 - " << c.mount
                << " rw,user_id=1000,group_id=1000\n";
        }
        // Flushes the rows to disk before the function under test opens the table.
        out.close();
        EXPECT_EQ(network_file_system(c.magic, device, table), c.share) << c.what;
    }
    testing::TempDir dir;
    EXPECT_TRUE(network_file_system(kFuse, device, dir.path() / "no table")) << "unreadable";
}

}  // namespace
}  // namespace brindlecap::platform
