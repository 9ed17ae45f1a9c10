/*
 * Checks the commands that report on and change a profile's stored items: summary, per-chat
 * listing, quota and removal. Most tests put files in the profile folder by hand, call a command
 * through the app and compare the reply, then the folder, with what is expected. Several compare
 * raw JSON text or file bytes, so key order, escaping and the quota file's layout are fixed here
 * too. The last test calls the listing functions directly with its own runner, to change the
 * active profile between the scan and the answer.
 */
#include <gtest/gtest.h>

#include "backend/storage/listings.hpp"
#include "backend/storage/quota.hpp"
#include "storage_fixture.hpp"

namespace brindlecap::storage::test {
namespace {

using nlohmann::json;

class StorageCommands : public StorageTest {
  protected:
    json summary() {
        auto reply = app.call("storage_summary", {{"profile", "alice"}});
        EXPECT_FALSE(reply.rejected()) << reply.text();
        return json::parse(reply.text());
    }
    // Takes JSON values rather than numbers and flags, so a test can also send null.
    fw::CommandReply set_quota(json quota, json auto_delete) {
        return app.call("set_storage_quota",
                        {{"profile", "alice"}, {"quotaBytes", quota}, {"autoDelete", auto_delete}});
    }
    std::vector<std::string> folder_names() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename());
        // A directory is read in no fixed order, so the names are sorted to make them comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(StorageCommands, QuotaBoundsAndTheFileWritten) {
    struct Case {
        const char* what;
        json quota;
        json auto_delete;
        const char* refusal;
        std::string file;  // quota.bin afterwards
    };
    const std::string zero(8, '\0');
    // A quota must be a whole number of GiB, above zero and below 2^53. The largest is 2^53 less 1
    // GiB, stored lowest byte first as 00 00 00 c0 ff ff 1f 00. A null quota is written as eight
    // zero bytes, without the marker even if automatic deletion was asked for.
    const std::vector<Case> cases = {
        {"zero", 0, true, "Choose a whole number of GiB.", ""},
        {"1.5 GiB", 1610612736ULL, true, "Choose a whole number of GiB.", ""},
        {"2^53", 9007199254740992ULL, false, "Choose a whole number of GiB.", ""},
        {"1 GiB", kGiB, nullptr, nullptr, std::string("\0\0\0\x40\0\0\0\0", 8)},
        {"1 GiB auto", kGiB, true, nullptr,
         std::string("\0\0\0\x40\0\0\0\0", 8) + "oldest-media-v1"},
        {"largest", 9007198180999168ULL, false, nullptr,
         std::string("\0\0\0\xc0\xff\xff\x1f\0", 8)},
        {"none with auto", nullptr, true, nullptr, zero},
    };
    for (const auto& c : cases) {
        // Starts each case without a file, so a refused quota can be seen to write none.
        fs::remove(folder / "quota.bin");
        auto reply = set_quota(c.quota, c.auto_delete);
        if (c.refusal) {
            EXPECT_EQ(rejection(reply), c.refusal) << c.what;
            EXPECT_FALSE(fs::exists(folder / "quota.bin")) << c.what;
            continue;
        }
        ASSERT_EQ(reply.text(), "null") << c.what;
        EXPECT_EQ(read_file(folder / "quota.bin"), c.file) << c.what;
        // The quota file must be the only entry, which also shows that no temporary file was left.
        EXPECT_EQ(folder_names(), std::vector<std::string>{"quota.bin"}) << c.what;
    }
    // The last case stored no quota with automatic deletion on, and reads back as null and false.
    auto shown = summary();
    EXPECT_TRUE(shown["quotaBytes"].is_null());
    EXPECT_EQ(shown["autoDelete"], false);
    // A fraction fails while the arguments are read, so the message names the argument instead of
    // asking for whole GiB.
    EXPECT_EQ(rejection(app.call("set_storage_quota", {{"profile", "alice"}, {"quotaBytes", 1.5}}))
                  .rfind("invalid args `quotaBytes` for command `set_storage_quota`", 0),
              0U);
}

TEST_F(StorageCommands, QuotaReplacesTheOldFileOnlyWhenItFits) {
    write_sparse_item(folder, make_receipt(hex_id(1), kGiB, 1, "image"), png_start());
    write_sparse_item(folder, make_receipt(hex_id(2), kGiB, 2, "image"), png_start());
    ASSERT_EQ(set_quota(4 * kGiB, false).text(), "null");
    const std::string four = read_file(folder / "quota.bin");

    // 2 GiB are stored, so a limit of 1 GiB is refused without automatic deletion, and the old
    // file keeps its exact bytes.
    EXPECT_EQ(rejection(set_quota(kGiB, false)), "Storage limit exceeded.");
    EXPECT_EQ(read_file(folder / "quota.bin"), four);
    ASSERT_EQ(set_quota(kGiB, true).text(), "null");  // eligible media could make room
    EXPECT_EQ(folder_names().size(), 3U);             // nothing deleted, no temporary left
    auto shown = summary();
    EXPECT_EQ(shown["quotaBytes"], kGiB);
    // Usage stays at 2 GiB, above the new limit: setting a quota deletes nothing by itself.
    EXPECT_EQ(shown["usedBytes"], 2 * kGiB);

    // A receive in progress counts with its whole size; one of another profile does not.
    ASSERT_EQ(set_quota(4 * kGiB, false).text(), "null");
    auto id =
        app.call("receive_begin", {{"profile", "alice"}, {"peer", "bob"}, {"sizeBytes", kGiB + 1}});
    ASSERT_FALSE(id.rejected()) << id.text();
    // 2 GiB stored and 1 GiB plus one byte announced make 3 GiB plus one, a byte too many for this
    // limit although no chunk has arrived. 4 GiB holds it.
    EXPECT_EQ(rejection(set_quota(3 * kGiB, false)), "Storage limit exceeded.");
    EXPECT_EQ(set_quota(4 * kGiB, false).text(), "null");

    fs::remove(folder / "quota.bin");
    fs::create_directory(folder / "quota.bin");
    EXPECT_EQ(rejection(set_quota(4 * kGiB, false)), kStorage);
}

TEST_F(StorageCommands, ListingsShowOnlyValidItems) {
    auto a = make_receipt(hex_id(1), 4, 300, "image", "alice_f");
    auto b = make_receipt(hex_id(2), 4, 100, "gif", "bob");
    auto g1 = make_receipt(hex_id(3), 4, 200, "video", "bob", "0123456789abcdef0123456789ABCDEF");
    auto g2 = make_receipt(hex_id(4), 4, 100, "file", "carol", "0123456789abcdef0123456789ABCDEF");
    b.caption = "line\nbreak \"quoted\"";
    for (const auto* r : {&a, &b, &g1, &g2})
        write_item(folder, *r, "data");
    // Skipped: damaged, one byte too long, upper-case extension, partial, foreign, a folder.
    write_file(folder / (hex_id(5) + ".blc"), "BLCFILE1garbage");
    auto long_item = write_item(folder, make_receipt(hex_id(6), 4, 1), "data");
    // A valid item with one extra byte: the length has to match exactly, so trailing data rules an
    // item out.
    write_file(long_item, read_file(long_item) + "x");
    write_item(folder, make_receipt(hex_id(7), 4, 1), "data");
    fs::rename(folder / (hex_id(7) + ".blc"), folder / (hex_id(7) + ".BLC"));
    write_item(folder, make_receipt(hex_id(8), 4, 1), "data");
    fs::rename(folder / (hex_id(8) + ".blc"), folder / (hex_id(8) + ".part"));
    write_file(folder / "notes.txt", "hello");
    fs::create_directory(folder / (hex_id(9) + ".blc"));

    auto shown = summary();
    // Four payloads of 4 bytes. Neither the skipped files nor the header of an item count towards
    // the usage.
    EXPECT_EQ(shown["usedBytes"], 16);
    ASSERT_EQ(shown["items"].size(), 4U);
    std::string text = app.call("storage_summary", {{"profile", "alice"}}).text();
    // Searches the raw text, because parsing would hide the key order and the escaping of the
    // newline and quotes.
    EXPECT_NE(text.find(R"({"caption":"line\nbreak \"quoted\"","id":")" + hex_id(2) +
                        R"(","peer":"bob","kind":"gif","sizeBytes":4,"createdAt":100})"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.rfind(R"({"quotaBytes":null,"autoDelete":false,"usedBytes":16,"items":[)", 0),
              0U);

    // Returns the ids in the order of the reply, unsorted, so the checks below also cover the
    // order.
    auto listed = [&](const std::string& chat) {
        auto reply = app.call("received_files", {{"profile", "alice"}, {"peer", chat}});
        std::vector<std::string> ids;
        for (const auto& item : json::parse(reply.text()))
            ids.push_back(item["id"]);
        return ids;
    };
    EXPECT_EQ(listed("bob"), std::vector<std::string>{hex_id(2)});
    EXPECT_EQ(listed("alice_f"), std::vector<std::string>{hex_id(1)});
    // Oldest first: g2 (100) before g1 (200).
    EXPECT_EQ(listed("group:0123456789abcdef0123456789ABCDEF"),
              (std::vector<std::string>{hex_id(4), hex_id(3)}));
    // Group ids are compared with case, so the same digits with other capitals name another group.
    EXPECT_TRUE(listed("group:0123456789ABCDEF0123456789ABCDEF").empty());
    // Carol's only item came through the group, so it is listed there and not in her own chat.
    EXPECT_TRUE(listed("carol").empty());
    EXPECT_TRUE(listed("group:").empty());

    std::string one = app.call("received_files", {{"profile", "alice"}, {"peer", "bob"}}).text();
    std::string expected = "[";
    // write_receipt_json appends to the string, which therefore starts with the opening bracket;
    // the listing must use the same form, byte for byte.
    write_receipt_json(b, expected);
    EXPECT_EQ(one, expected + "]");
}

TEST_F(StorageCommands, EmptyFolderAndRemoval) {
    EXPECT_EQ(app.call("storage_summary", {{"profile", "alice"}}).text(),
              R"({"quotaBytes":null,"autoDelete":false,"usedBytes":0,"items":[]})");
    EXPECT_EQ(app.call("received_files", {{"profile", "alice"}, {"peer", "bob"}}).text(), "[]");

    write_item(folder, make_receipt(hex_id(1), 4, 1), "data");
    auto damaged = write_item(folder, make_receipt(hex_id(2), 4, 1), "data");
    write_file(damaged, read_file(damaged) + "x");
    write_item(folder, make_receipt(hex_id(3), 4, 1), "data");
    fs::rename(folder / (hex_id(3) + ".blc"), folder / (hex_id(3) + ".part"));
    struct Case {
        std::string id;
        bool removed;
    };
    // In order: a damaged item, one that exists only as a partial file, one that does not exist,
    // an id that would lead out of the folder, and a valid item. Only the last may be removed.
    const Case cases[] = {{hex_id(2), false},
                          {hex_id(3), false},
                          {hex_id(4), false},
                          {"../x", false},
                          {hex_id(1), true}};
    for (const auto& c : cases) {
        auto reply = app.call("remove_received", {{"profile", "alice"}, {"id", c.id}});
        EXPECT_EQ(reply.rejected(), !c.removed) << c.id;
    }
    EXPECT_FALSE(fs::exists(folder / (hex_id(1) + ".blc")));
    // A refused removal leaves the file alone, so damaged and partial items are still there.
    EXPECT_TRUE(fs::exists(damaged));
    EXPECT_TRUE(fs::exists(folder / (hex_id(3) + ".part")));
}

TEST_F(StorageCommands, EveryCommandRefusesAnotherProfileOrARedirectedFolder) {
    // Apart from the profile the arguments are well formed, so it is the profile that causes the
    // refusal.
    const std::vector<std::pair<std::string, json>> calls = {
        {"storage_summary", {{"profile", "carol"}}},
        {"received_files", {{"profile", "carol"}, {"peer", "bob"}}},
        {"set_storage_quota", {{"profile", "carol"}, {"quotaBytes", kGiB}}},
        {"remove_received", {{"profile", "carol"}, {"id", hex_id(1)}}},
        {"receive_begin", {{"profile", "carol"}, {"peer", "bob"}, {"sizeBytes", 1}}},
    };
    for (const auto& [name, args] : calls) {
        EXPECT_EQ(rejection(app.call(name, args)), kStorage) << name;
    }
    // The profile folder swapped for a symbolic link to a folder elsewhere.
    testing::TempDir elsewhere;
    // The profile was activated while its folder was real, so the commands have to notice the swap
    // when they are called.
    fs::remove_all(folder);
    fs::create_directory_symlink(elsewhere.path(), folder);
    // Copies each entry, unlike the loop above, so that the profile can be changed without
    // touching the list.
    for (auto [name, args] : calls) {
        args["profile"] = "alice";
        EXPECT_EQ(rejection(app.call(name, args)), kStorage) << name;
    }
    // Nothing was written through the link, not even by the quota and receive commands.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(StorageCommands, AProfileChangeDuringTheScanDropsItsAnswer) {
    write_item(folder, make_receipt(hex_id(1), 4, 1), "data");
    struct Case {
        const char* what;
        std::function<void()> during;
        bool answered;
    };
    // Activating the same profile again keeps the answer valid; signing out does not. The second
    // case takes the store's mutex itself, so the runner must be called without it held.
    const Case cases[] = {
        {"nothing changes", [] {}, true},
        {"same profile again",
         [this] {
             std::lock_guard lock(app.store.mutex);
             auto base = fs::canonical(home.data_home());
             ASSERT_TRUE(
                 activate_profile_folder(app.store, app.store.generation, base, "alice").ok());
         },
         true},
        {"signed out", [this] { ASSERT_TRUE(deactivate_profile(app.store).ok()); }, false},
    };
    for (const auto& c : cases) {
        {
            // Signs in afresh for each case. The inner block releases the mutex before the scan,
            // since the second case locks it again and would otherwise deadlock.
            std::lock_guard lock(app.store.mutex);
            auto base = fs::canonical(home.data_home());
            ASSERT_TRUE(
                activate_profile_folder(app.store, app.store.generation, base, "alice").ok());
        }
        // Runs the scan, then changes the profile before the command looks again.
        BlockingRunner runner = [&](const std::function<void()>& work) {
            work();
            c.during();
        };
        auto shown = storage_summary(app.store, runner, "alice");
        auto listed = received_files(app.store, runner, "alice", "bob");
        EXPECT_EQ(shown.ok(), c.answered) << c.what;
        EXPECT_EQ(listed.ok(), c.answered) << c.what;
        if (!c.answered) {
            EXPECT_EQ(shown.error(), kStorage);
        }
    }
}

}  // namespace
}  // namespace brindlecap::storage::test
