/*
 * Drives the receive commands through the app's command interface and checks both the replies and
 * what is left in the profile folder on disk. A receive runs from begin through chunks in offset
 * order to finish or abort; its bytes sit in an id-named .part file until finish turns them into a
 * .blc item. Many tests therefore read the folder after each step to see that a refusal leaves
 * nothing behind. The quota, clean-up and free-space tests also call the backend functions
 * directly on that folder, filled with sparse items of chosen sizes and ages.
 */
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>

#include <array>
#include <cctype>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "backend/storage/free_space.hpp"
#include "backend/storage/quota.hpp"
#include "backend/storage/receiving.hpp"
#include "storage_fixture.hpp"

namespace brindlecap::storage::test {
namespace {

using nlohmann::json;

class Receiving : public StorageTest {
  protected:
    // Keys in extra are added to the default arguments or replace them. The reply is a JSON
    // string, so it is parsed to strip the quotes. A refusal is recorded as a failure and yields
    // an empty id, because a function that returns a value cannot use ASSERT.
    std::string begin(std::uint64_t size, json extra = json::object()) {
        json args = {{"profile", "alice"}, {"peer", "bob"}, {"sizeBytes", size}};
        args.update(extra);
        auto reply = app.call("receive_begin", args);
        EXPECT_FALSE(reply.rejected()) << reply.text();
        return reply.rejected() ? "" : json::parse(reply.text()).get<std::string>();
    }

    fw::CommandReply chunk(const std::string& id, std::uint64_t offset, const std::string& bytes) {
        std::vector<int> values(bytes.begin(), bytes.end());
        // Where char is signed, byte 0x89 turns into -119 as an int; the mask brings it back to
        // 137. Without it such bytes would be outside 0 to 255 and the command would refuse the
        // arguments.
        for (auto& v : values)
            v &= 0xFF;
        return app.call("receive_chunk",
                        {{"profile", "alice"}, {"id", id}, {"offset", offset}, {"bytes", values}});
    }

    // Leaves the digest key out altogether, which is a different request from the overload below
    // called with null.
    fw::CommandReply finish(const std::string& id) {
        return app.call("receive_finish", {{"profile", "alice"}, {"id", id}});
    }

    fw::CommandReply finish(const std::string& id, const json& digest) {
        return app.call("receive_finish", {{"profile", "alice"}, {"id", id}, {"digest", digest}});
    }

    // Writes the file directly instead of using the quota command, so a test can set a limit
    // without the command's check that the stored items fit.
    void set_quota(std::uint64_t gib, bool auto_delete) {
        write_file(folder / "quota.bin", quota_file_content(gib * kGiB, auto_delete));
    }

    std::vector<std::string> listed_ids() {
        auto reply = app.call("storage_summary", {{"profile", "alice"}});
        std::vector<std::string> ids;
        for (const auto& item : json::parse(reply.text())["items"])
            ids.push_back(item["id"]);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    bool exists(const std::string& name) { return fs::exists(folder / name); }
};

TEST_F(Receiving, AFileArrivesInChunksAndBecomesAStoredItem) {
    // Null for kind and caption has the same effect as leaving them out: the receipt read back
    // below says "file" and an empty caption. The unknown key is ignored rather than refused.
    std::string id = begin(5, {{"kind", nullptr}, {"caption", nullptr}, {"extra", 1}});
    ASSERT_EQ(id.size(), 32U);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(exists(id + ".part"));
    EXPECT_FALSE(chunk(id, 0, "abc").rejected());
    EXPECT_FALSE(chunk(id, 3, "de").rejected());
    auto done = finish(id);
    ASSERT_FALSE(done.rejected()) << done.text();
    EXPECT_EQ(done.text(), "null");
    EXPECT_FALSE(exists(id + ".part"));

    auto item = open_item(folder / (id + ".blc"), id);
    ASSERT_TRUE(item.ok());
    EXPECT_EQ(item->receipt.kind, "file");
    EXPECT_EQ(item->receipt.caption, "");
    EXPECT_EQ(item->receipt.bundle_id, id);
    EXPECT_FALSE(item->receipt.group_id);
    std::string payload(5, '\0');
    // No seek is needed, since open_item leaves the file positioned at the first payload byte.
    ASSERT_TRUE(item->file.read_exact(payload.data(), 5));
    EXPECT_EQ(payload, "abcde");

    auto listed = app.call("received_files", {{"profile", "alice"}, {"peer", "bob"}});
    auto items = json::parse(listed.text());
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0]["id"], id);
    EXPECT_EQ(finish(id).text(), json(kStorage).dump());  // already finished
}

// The page makes the writes of a receive one after another without waiting for each answer.
TEST_F(Receiving, WritesMadeWithoutWaitingAreStoredInTheOrderMade) {
    // Must stay at 256 or below: each write carries its own index as its single byte value, so 200
    // writes give 200 distinct bytes and any swap shows in the payload.
    constexpr int kWrites = 200;
    std::string id = begin(kWrites);
    std::vector<std::future<fw::CommandReply>> answers;
    for (int i = 0; i < kWrites; ++i) {
        // The promise is shared because the callback is stored as a copyable function and a
        // promise can only be moved. The callback's copy also keeps it alive until the reply
        // arrives.
        auto answer = std::make_shared<std::promise<fw::CommandReply>>();
        answers.push_back(answer->get_future());
        json args = {{"profile", "alice"}, {"id", id}, {"offset", i}, {"bytes", {i}}};
        invoke_handler(*app.dispatcher,
                       CommandCall{"receive_chunk", args, "main",
                                   [answer](fw::CommandReply reply) { answer->set_value(reply); }});
    }
    // Answers are read only after all the calls have been made. A write handled out of turn would
    // break the offset rule and answer with a refusal instead of null.
    for (auto& answer : answers)
        EXPECT_EQ(answer.get().text(), "null");
    ASSERT_FALSE(finish(id).rejected());
    auto item = open_item(folder / (id + ".blc"), id);
    ASSERT_TRUE(item.ok());
    std::string payload(kWrites, '\0');
    ASSERT_TRUE(item->file.read_exact(payload.data(), payload.size()));
    // The cast matters from index 128 on, where a signed char would compare as a negative number.
    for (int i = 0; i < kWrites; ++i)
        EXPECT_EQ(static_cast<unsigned char>(payload[i]), i) << i;
}

// Gives the digest as 64 lower-case hex digits, the form that finish accepts. The buffer has one
// more place for the terminating zero that sodium_bin2hex writes, and the conversion to a string
// on return stops there.
std::string sha256_hex(const std::string& bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size());
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
    return hex.data();
}

// The digest the sender sent is checked against the bytes stored, not those the page saw.
TEST_F(Receiving, FinishComparesTheDigestOfTheBytesWritten) {
    const std::string payload = "abcdefgh";
    std::string upper = sha256_hex(payload);
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        json digest;
        bool kept;
    };
    // Null means there is nothing to compare, while an empty text counts as a digest and fails.
    // The digest of "abcd" fails because the hash must cover both chunks, and the upper-case one
    // because the match is on exact text.
    const Case cases[] = {
        {"the digest of the payload", sha256_hex(payload), true},
        {"null, as from a caller without one", nullptr, true},
        {"the digest of other bytes", sha256_hex("abcdefgi"), false},
        {"the digest of the first chunk", sha256_hex("abcd"), false},
        {"the digest in upper case", upper, false},
        {"an empty text", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id = begin(payload.size());
        ASSERT_FALSE(chunk(id, 0, payload.substr(0, 4)).rejected());
        ASSERT_FALSE(chunk(id, 4, payload.substr(4)).rejected());
        auto done = finish(id, c.digest);
        EXPECT_EQ(done.rejected(), !c.kept) << done.text();
        if (!c.kept) {
            EXPECT_EQ(done.text(),
                      json("Transfer failed. Check file access and integrity.").dump());
        }
        // A mismatch ends the receive just as success does: the partial file goes in both cases,
        // and only a match leaves a stored item.
        EXPECT_EQ(exists(id + ".blc"), c.kept);
        EXPECT_FALSE(exists(id + ".part"));
        EXPECT_EQ(finish(id, c.digest).text(), json(kStorage).dump());  // gone either way
    }
}

#ifdef BRINDLECAP_TEST_HOOKS
// A fault anywhere between the page and the disk: one byte of one write arrives flipped.
TEST_F(Receiving, AByteFlippedOnItsWayToTheDiskFailsTheReceiveWithNothingKept) {
    // Three full chunks, 196,608 bytes. The i / 251 term keeps the chunks different from each
    // other: i * 31 alone repeats every 256 bytes, so all three would hold the same data.
    std::string payload;
    for (int i = 0; i < 3 * 65536; ++i)
        payload += static_cast<char>((i * 31 + i / 251) & 0xFF);
    std::string id = begin(payload.size());
    flip_byte_in_write(2);
    // The chunks are accepted although one was damaged on its way to the disk; the fault only
    // comes out when finish compares digests.
    for (std::size_t at = 0; at < payload.size(); at += 65536)
        ASSERT_FALSE(chunk(id, at, payload.substr(at, 65536)).rejected());
    // Ends the fault, so the second receive below writes its bytes unchanged.
    flip_byte_in_write(0);
    auto done = finish(id, sha256_hex(payload));
    EXPECT_EQ(done.text(), json("Transfer failed. Check file access and integrity.").dump());
    EXPECT_TRUE(fs::is_empty(folder));

    // The same bytes without the fault are kept.
    std::string again = begin(payload.size());
    for (std::size_t at = 0; at < payload.size(); at += 65536)
        ASSERT_FALSE(chunk(again, at, payload.substr(at, 65536)).rejected());
    EXPECT_EQ(finish(again, sha256_hex(payload)).text(), "null");
    EXPECT_TRUE(exists(again + ".blc"));
}
#endif

#ifdef BRINDLECAP_TEST_HOOKS
// Two instances on one profile: the other's activation sweeps partial items in the instant
// between this one's creation of a partial item and its lock.
TEST_F(Receiving, APartialItemTakenByAnotherInstanceAtItsCreationFailsTheBeginAtOnce) {
    // Set by the first case and closed by the loop. It has to outlive the hook, because the lock
    // must still be held while begin tries to take its own; -1 means there is nothing to close.
    int held = -1;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> other;
    };
    const Case cases[] = {
        {"it holds the new file locked",
         [&](const fs::path& part) {
             // A flock lock belongs to the open file description, so a second open in the same
             // process conflicts just as one from another process would.
             held = open(part.c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
         }},
        {"it has unlinked the new file", [](const fs::path& part) { fs::remove(part); }},
        {"its activation swept the profile folder",
         [&](const fs::path&) {
             // A second Receives object plays the other instance. It has its own mutex and
             // generation, and shares only the folder on disk with the app's store, so the lock is
             // its sole means of seeing that the file is in use.
             Receives other;
             std::lock_guard lock(other.mutex);
             auto base = fs::canonical(home.data_home());
             ASSERT_TRUE(activate_profile_folder(other, other.generation, base, "alice").ok());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        on_partial_item_created(c.other);
        auto reply =
            app.call("receive_begin", {{"profile", "alice"}, {"peer", "bob"}, {"sizeBytes", 3}});
        // Clears the hook before anything is checked, so it cannot run in a later begin.
        on_partial_item_created({});
        EXPECT_EQ(rejection(reply), kStorage);
        if (held >= 0)
            close(held);
        held = -1;
        // Holds for the locked case too: begin leaves no partial file behind even when it could
        // not lock it.
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

#endif

// Its lock tells the activation of another process that the partial item is still in use.
TEST_F(Receiving, AReceiveHoldsItsPartialItemLocked) {
    std::string id = begin(10);
    const int other = open((folder / (id + ".part")).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // LOCK_NB makes the attempt fail at once. A blocking request would wait for a lock held by
    // this same process and hang the test.
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    app.call("receive_abort", {{"profile", "alice"}, {"id", id}});
    close(other);
}

// Each case starts a new receive, sends the accepted chunks and then one chunk under test. A chunk
// must hold 1 to 65,536 bytes, start exactly where the last one ended and stay within the
// announced size.
TEST_F(Receiving, ChunkRules) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint64_t, std::size_t>> accepted;  // offset, length
        std::uint64_t offset;
        std::size_t length;
        const char* refusal;  // nullptr: accepted
    };
    const std::vector<Case> cases = {
        {"largest chunk", {}, 0, 65536, nullptr},
        {"one byte too many", {}, 0, 65537, "Invalid transfer chunk."},
        {"empty chunk", {}, 0, 0, "Invalid transfer chunk."},
        {"same offset twice", {{0, 100}}, 0, 100, "Invalid transfer chunk."},
        {"gap", {{0, 100}}, 101, 100, "Invalid transfer chunk."},
        {"past the size", {{0, 65536}, {65536, 65536}}, 131072, 2, "Invalid transfer chunk."},
        {"up to the size", {{0, 65536}, {65536, 65536}}, 131072, 1, nullptr},
    };
    for (const auto& c : cases) {
        // Two full chunks and one byte. After 131,072 bytes a chunk of 1 reaches the size exactly,
        // while a chunk of 2 would end at 131,074 and is refused.
        std::string id = begin(131073);
        for (auto [offset, length] : c.accepted) {
            ASSERT_FALSE(chunk(id, offset, std::string(length, 'x')).rejected()) << c.what;
        }
        auto reply = chunk(id, c.offset, std::string(c.length, 'y'));
        if (!c.refusal) {
            EXPECT_FALSE(reply.rejected()) << c.what;
            app.call("receive_abort", {{"profile", "alice"}, {"id", id}});
        } else {
            // One bad chunk costs the whole receive. The chunk sent next would be valid for a
            // fresh receive, but its id is no longer known.
            EXPECT_EQ(rejection(reply), c.refusal) << c.what;
            // The receive is gone with its partial file.
            EXPECT_EQ(rejection(chunk(id, 0, "z")), kStorage) << c.what;
        }
        EXPECT_FALSE(exists(id + ".part")) << c.what;
    }
    // A malformed byte value refuses the call before the command runs.
    std::string id = begin(10);
    auto bad = app.call("receive_chunk",
                        {{"profile", "alice"}, {"id", id}, {"offset", 0}, {"bytes", {1, 256}}});
    // A search with rfind from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(rejection(bad).rfind("invalid args `bytes` for command `receive_chunk`", 0), 0U);
    // Unlike a chunk refused by the rules above, the malformed call did not end the receive or
    // move its offset: 0 is still the next one expected.
    EXPECT_FALSE(chunk(id, 0, "ok").rejected());
}

TEST_F(Receiving, TenReceivesAtMost) {
    std::vector<std::string> ids;
    for (int i = 0; i < 10; ++i)
        ids.push_back(begin(10));
    json args = {{"profile", "alice"}, {"peer", "bob"}, {"sizeBytes", 10}};
    EXPECT_EQ(rejection(app.call("receive_begin", args)), "Too many active files.");
    // An abort gives its place back at once, so the same begin that was just refused as the
    // eleventh now succeeds.
    EXPECT_EQ(app.call("receive_abort", {{"profile", "alice"}, {"id", ids[3]}}).text(), "null");
    EXPECT_FALSE(exists(ids[3] + ".part"));
    EXPECT_FALSE(app.call("receive_begin", args).rejected());
}

TEST_F(Receiving, FailedOrAbandonedReceivesLeaveNoPartialFile) {
    std::string id = begin(1000);
    ASSERT_FALSE(chunk(id, 0, std::string(999, 'a')).rejected());
    // 999 of 1,000 bytes arrived. Finishing early does not leave the receive open for the missing
    // byte; it ends it and removes the partial file.
    EXPECT_EQ(rejection(finish(id)), "Incomplete transfer.");
    EXPECT_FALSE(exists(id + ".part"));
    EXPECT_EQ(rejection(finish(id)), kStorage);
    // Aborting an id that is already gone succeeds, whereas finish refuses it. A caller can
    // therefore abort after a failure without knowing how far the receive got.
    EXPECT_EQ(app.call("receive_abort", {{"profile", "alice"}, {"id", id}}).text(), "null");

    std::string other = begin(3);
    EXPECT_EQ(rejection(app.call("receive_abort", {{"profile", "carol"}, {"id", other}})),
              kStorage);
    EXPECT_TRUE(exists(other + ".part"));  // a refused call leaves the receive in place
    // Signing out drops the receives still running together with their partial files, so a chunk
    // that comes later finds no receive.
    ASSERT_TRUE(deactivate_profile(app.store).ok());
    EXPECT_FALSE(exists(other + ".part"));
    EXPECT_EQ(rejection(chunk(other, 0, "abc")), kStorage);
}

TEST_F(Receiving, BeginValidatesTheAttachment) {
    struct Case {
        const char* what;
        json args;
        const char* refusal;
    };
    // Free space is checked before the details, so a volume without room for the oversized one
    // refuses it for that first.
    const std::uint64_t oversized = 8589934593ULL;
    // The limit is 8 GiB, 8,589,934,592 bytes, and this size is one more. A volume needs that much
    // plus a reserve of 512 MiB to get past the space check, so the expected message depends on
    // the machine that runs the test.
    const bool room = fs::space(folder).available >= oversized + 512 * 1024 * 1024ULL;
    const std::vector<Case> cases = {
        {"size 0", {{"sizeBytes", 0}}, "Invalid attachment details."},
        {"size above 8 GiB",
         {{"sizeBytes", oversized}},
         room ? "Invalid attachment details." : "Insufficient free space for this transfer."},
        {"bad peer", {{"peer", "Bob!"}}, "Invalid attachment details."},
        {"bad kind", {{"kind", "audio"}}, "Invalid attachment details."},
        {"bad group", {{"groupId", "g1"}}, "Invalid attachment details."},
        {"bad bundle", {{"bundleId", "a.b"}}, "Invalid attachment details."},
        {"other profile", {{"profile", "carol"}}, kStorage},
        {"missing size",
         {{"sizeBytes", nullptr}},
         "invalid args `sizeBytes` for command `receive_begin`: invalid type: null, expected u64"},
    };
    for (const auto& c : cases) {
        json args = {{"profile", "alice"}, {"peer", "bob"}, {"sizeBytes", 10}};
        // Each case replaces or adds one argument in an otherwise valid call, so the refusal can
        // come only from that argument.
        args.update(c.args);
        EXPECT_EQ(rejection(app.call("receive_begin", args)), c.refusal) << c.what;
    }
    // A refused begin leaves no partial file, whichever check stopped it.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(Receiving, QuotaIsCheckedAtBeginForEveryKind) {
    set_quota(1, true);
    // 2 GiB cannot fit under a quota of 1 GiB even in an empty folder, so allowing automatic
    // deletion does not help.
    json args = {{"profile", "alice"}, {"peer", "bob"}, {"sizeBytes", 2 * kGiB}, {"kind", "video"}};
    EXPECT_EQ(rejection(app.call("receive_begin", args)), "Storage limit exceeded.");
    EXPECT_EQ(rejection(app.call("receive_begin",
                                 {{"profile", "alice"}, {"peer", "bob"}, {"sizeBytes", 0}})),
              "Invalid attachment details.");

    // Deletions do not make room for a file at begin; for media they may.
    write_sparse_item(folder, make_receipt(hex_id(1), kGiB - 100, 1, "video"), mp4_start());
    // The stored video leaves 100 bytes free and 1,000 are asked for. As a file the request is
    // refused; the same size sent as a video passes, because deleting the stored video could make
    // room.
    EXPECT_EQ(rejection(app.call(
                  "receive_begin",
                  {{"profile", "alice"}, {"peer", "bob"}, {"sizeBytes", 1000}, {"kind", "file"}})),
              "Storage limit exceeded.");
    EXPECT_FALSE(
        app.call("receive_begin",
                 {{"profile", "alice"}, {"peer", "bob"}, {"sizeBytes", 1000}, {"kind", "video"}})
            .rejected());
}

TEST_F(Receiving, FinishDeletesTheOldestMediaToMakeRoom) {
    set_quota(1, true);
    // A quarter is 268,435,456 bytes. The six items below add up to 1 GiB less 98,000 bytes: three
    // quarters, two items of 1,000 and a quarter less 100,000.
    const std::uint64_t quarter = kGiB / 4;
    // Oldest first; the tie at createdAt 20 goes to the lower id.
    write_sparse_item(folder, make_receipt(hex_id(9), quarter, 10, "image"), png_start());
    write_sparse_item(folder, make_receipt(hex_id(3), quarter, 20, "video"), mp4_start());
    write_sparse_item(folder, make_receipt(hex_id(2), quarter, 20, "image"), png_start());
    // Never deleted: not recognised media, and a file.
    write_sparse_item(folder, make_receipt(hex_id(1), 1000, 1, "video"), "not a video at all, no");
    write_sparse_item(folder, make_receipt(hex_id(4), 1000, 2, "file"), mp4_start());
    // The explicit length of 10 keeps the zero bytes inside the header; a plain C string would end
    // at the first one. With createdAt 30 this is the newest of the stored media, so the others go
    // first.
    write_sparse_item(folder, make_receipt(hex_id(5), quarter - 100'000, 30, "gif"),
                      std::string("GIF89a\x01\x00\x01\x00", 10) + std::string(14, '\0'));

    std::string payload = png_start() + std::string(quarter - 24, '\0');
    payload.resize(200'000, 'p');  // a small image that needs one old item gone
    std::string id = begin(payload.size(), {{"kind", "image"}});
    // 200,000 bytes make three full chunks and one of 3,392, since substr cuts the last one short
    // at the end.
    for (std::size_t at = 0; at < payload.size(); at += 65536) {
        ASSERT_FALSE(chunk(id, at, payload.substr(at, 65536)).rejected());
    }
    ASSERT_EQ(finish(id).text(), "null");
    // The payload is 102,000 bytes larger than the free 98,000. Deleting this one quarter covers
    // that, so the clean-up stops here.
    EXPECT_FALSE(exists(hex_id(9) + ".blc"));  // the oldest
    EXPECT_TRUE(exists(hex_id(2) + ".blc"));   // enough room after one deletion
    EXPECT_TRUE(exists(hex_id(3) + ".blc"));
    EXPECT_TRUE(exists(id + ".blc"));

    // Next, two more are needed: 2 before 3 on the tie; the rest stays.
    auto plan = plan_quota(folder, kGiB, true, kGiB / 2);
    // The folder now has a quarter less 102,000 bytes free. Half a GiB needs a quarter and 102,000
    // bytes more, which one deletion does not give and two do. The plan only names the items; it
    // deletes nothing itself.
    ASSERT_TRUE(plan.ok()) << plan.error();
    ASSERT_EQ(plan->size(), 2U);
    EXPECT_EQ((*plan)[0].id, hex_id(2));
    EXPECT_EQ((*plan)[1].id, hex_id(3));
}

// What an export holds on each item it copies: an open descriptor with a shared lock.
platform::File hold_as_export_does(const fs::path& item) {
    auto file = platform::File::open_read(item);
    EXPECT_TRUE(file);
    if (!file)
        return {};
    EXPECT_EQ(::flock(file->fd(), LOCK_SH | LOCK_NB), 0);
    // The lock lasts as long as the descriptor stays open, so the caller has to keep the returned
    // file for as long as the item should count as being exported.
    return std::move(*file);
}

TEST_F(Receiving, AnItemBeingExportedIsNeitherRemovedNorCleanedUp) {
    set_quota(1, true);
    const auto old_id = hex_id(7);
    // Leaves 1,000 bytes under the quota. The 2,000-byte image received below can fit only if this
    // item goes.
    auto old_item = write_sparse_item(folder, make_receipt(old_id, kGiB - 1000, 5), png_start());
    auto held = hold_as_export_does(old_item);

    EXPECT_EQ(rejection(app.call("remove_received", {{"profile", "alice"}, {"id", old_id}})),
              kStorage);
    EXPECT_EQ(delete_cleanup_candidate(folder, make_receipt(old_id, kGiB - 1000, 5)).error(),
              kStorage);
    // The receive that needs its room is still stored; the clean-up just skips the held item.
    std::string id = begin(2000, {{"kind", "image"}});
    ASSERT_FALSE(chunk(id, 0, png_start() + std::string(2000 - 24, 'p')).rejected());
    // The folder ends up 1,000 bytes over its quota. A receive that has all its bytes is not
    // thrown away because the item chosen for deletion was held.
    EXPECT_EQ(finish(id).text(), "null");
    EXPECT_TRUE(exists(id + ".blc"));
    EXPECT_TRUE(exists(old_id + ".blc"));

    // Closing releases the lock, and the same removal that was refused above now succeeds, so the
    // lock was the only obstacle.
    held.close();
    EXPECT_EQ(app.call("remove_received", {{"profile", "alice"}, {"id", old_id}}).text(), "null");
    EXPECT_FALSE(exists(old_id + ".blc"));
}

TEST_F(Receiving, OnlyRecognisedMediaCanTriggerCleanup) {
    set_quota(1, true);
    write_sparse_item(folder, make_receipt(hex_id(7), kGiB - 1000, 5, "video"), mp4_start());
    // Begin accepts this because only the announced kind is known so far and a stored video could
    // make room. The content is judged at finish, once the bytes are there.
    std::string id = begin(2000, {{"kind", "video"}});
    ASSERT_FALSE(chunk(id, 0, std::string(2000, 'v')).rejected());
    EXPECT_EQ(rejection(finish(id)), "Only recognized media can trigger automatic cleanup.");
    EXPECT_FALSE(exists(id + ".part"));
    EXPECT_FALSE(exists(id + ".blc"));
    // The refusal comes before any deletion: the old video is still there although it was
    // eligible.
    EXPECT_TRUE(exists(hex_id(7) + ".blc"));
}

TEST_F(Receiving, UnrecognisedItemsAndFilesAreNeverPlanned) {
    // The three items use 1 GiB less 100 bytes, and only the 100-byte image may be deleted.
    // Needing 50 fits as it is, 150 is short by 50 and takes the image, and 1,000 is short by 900,
    // more than the image gives.
    write_sparse_item(folder, make_receipt(hex_id(1), kGiB / 2 - 100, 1, "video"),
                      "garbage bytes here, long");
    write_sparse_item(folder, make_receipt(hex_id(2), kGiB / 2 - 100, 2, "file"), mp4_start());
    write_sparse_item(folder, make_receipt(hex_id(3), 100, 3, "image"), png_start());
    struct Case {
        const char* what;
        std::uint64_t needed;
        bool allow;
        std::size_t deletions;  // SIZE_MAX: "Storage limit exceeded."
    };
    const Case cases[] = {
        {"fits", 50, true, 0},
        {"needs the one image", 150, true, 1},
        {"more than the image frees", 1000, true, SIZE_MAX},
        {"deletions not allowed", 150, false, SIZE_MAX},
        {"needed above the quota", kGiB + 1, true, SIZE_MAX},
    };
    for (const auto& c : cases) {
        auto plan = plan_quota(folder, kGiB, c.allow, c.needed);
        if (c.deletions == SIZE_MAX) {
            ASSERT_FALSE(plan.ok()) << c.what;
            EXPECT_EQ(plan.error(), "Storage limit exceeded.") << c.what;
        } else {
            ASSERT_TRUE(plan.ok()) << c.what;
            EXPECT_EQ(plan->size(), c.deletions) << c.what;
        }
    }
    // Without a quota there is no limit to exceed, so even the largest size passes and deletions
    // need not be allowed.
    EXPECT_TRUE(plan_quota(folder, std::nullopt, false, UINT64_MAX).ok());
}

TEST_F(Receiving, FreeSpaceKeepsAReserve) {
    EXPECT_TRUE(check_free_space(folder, 0).ok());
    // Adding the reserve of 536,870,912 to the largest value would wrap round to a small number
    // and seem to fit. The second value is the last that can take the reserve without wrapping,
    // and the third is far from that edge but still too much.
    for (std::uint64_t needed : std::initializer_list<std::uint64_t>{
             UINT64_MAX, UINT64_MAX - 536870912U, UINT64_MAX / 2}) {
        auto space = check_free_space(folder, needed);
        ASSERT_FALSE(space.ok()) << needed;
        EXPECT_EQ(space.error(), "Insufficient free space for this transfer.");
    }
    // A folder whose space cannot be read is an error, not a folder without limits.
    EXPECT_FALSE(check_free_space(folder / "missing", 0).ok());
}

TEST_F(Receiving, QuotaFileReading) {
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::uint64_t> quota;
        bool auto_delete;
        const char* refusal;
    };
    // Eight bytes, lowest first: 0x40 in the fourth place is 0x40000000, or 1 GiB, and 0x60 below
    // is 1.5 GiB. The length is given because the text contains zero bytes.
    std::string one_gib("\0\0\0\x40\0\0\0\0", 8);
    std::string one_and_half("\0\0\0\x60\0\0\0\0", 8);
    // A file is valid with exactly 8 bytes, or with 23 when the 15-byte marker follows. Zero means
    // no quota, and the marker then has no effect.
    const std::vector<Case> cases = {
        {"no quota", std::string(8, '\0'), std::nullopt, false, nullptr},
        {"zero with marker", std::string(8, '\0') + "oldest-media-v1", std::nullopt, false,
         nullptr},
        {"1 GiB", one_gib, kGiB, false, nullptr},
        {"1 GiB with marker", one_gib + "oldest-media-v1", kGiB, true, nullptr},
        {"9 bytes", one_gib + "o", std::nullopt, false, kStorage},
        {"7 bytes", one_gib.substr(0, 7), std::nullopt, false, kStorage},
        {"marker and more", one_gib + "oldest-media-v1x", std::nullopt, false, kStorage},
        {"1.5 GiB", one_and_half, std::nullopt, false, "Choose a whole number of GiB."},
    };
    for (const auto& c : cases) {
        write_file(folder / "quota.bin", c.bytes);
        auto read = read_quota(folder);
        if (c.refusal) {
            ASSERT_FALSE(read.ok()) << c.what;
            EXPECT_EQ(read.error(), c.refusal) << c.what;
            continue;
        }
        ASSERT_TRUE(read.ok()) << c.what;
        EXPECT_EQ(read->quota_bytes, c.quota) << c.what;
        EXPECT_EQ(read->auto_delete, c.auto_delete) << c.what;
    }
    // A missing file reads as valid settings, but a folder in its place is an error, so something
    // unreadable is not mistaken for having no quota.
    fs::remove(folder / "quota.bin");
    EXPECT_TRUE(read_quota(folder).ok());
    fs::create_directory(folder / "quota.bin");
    EXPECT_FALSE(read_quota(folder).ok());
}

}  // namespace
}  // namespace brindlecap::storage::test
