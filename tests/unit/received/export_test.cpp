/*
 * Runs the received-item exports against real files: a fixture stores items for the profile
 * "alice", calls the single or the batch command through a test app, and compares the reply text
 * with what then lies on disk. The single export writes to the downloads folder of a temporary
 * home, while the batch writes to whatever folder the queued dialog answer names, so that answer
 * has to be queued before the call. The later tests disturb a batch while it runs, by a lowered
 * file size limit, a second activation or a sign-out from another thread. The last test checks the
 * storage root path rules without the fixture.
 */
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "backend/storage/received_export.hpp"
#include "stored_items.hpp"
#include "support/test_app.hpp"

namespace brindlecap::storage {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sizes the string from the file and fills it in one binary read, so NUL bytes and line ends
// survive. fs::file_size throws for a missing path, which fails the test that expected the file.
std::string read_all(const fs::path& path) {
    std::string data(fs::file_size(path), '\0');
    std::ifstream(path, std::ios::binary)
        .read(data.data(), static_cast<std::streamsize>(data.size()));
    return data;
}

// Directory iteration has no defined order, so the paths are sorted. Entries of all types are
// listed, which means a leftover of any sort shows up in the counts.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Used with regex_match, so the whole name has to fit: 32 lower-case hex digits, then one
// extension from the list. A path or a suffix such as " (1)" would not match.
const std::regex kExportName("Brindlecap-[0-9a-f]{32}\\.(txt|bin|png|gif|mp4|mov|webm)");

// Members are built in the order declared and destroyed in reverse. The temporary home therefore
// exists before the app starts and outlives it, and `items` can take the app's store and the base
// folder, both already built.
class Export : public ::testing::Test {
  protected:
    testing::TempHome home;
    testing::TestApp app;
    testing::TempDir base;
    testing::StoredItems items{app.store, base.path()};
    testing::TempDir target;

    // A payload of `size` bytes of UTF-8 text with a three-byte character starting at `at`.
    static std::string text_with_euro_at(std::size_t size, std::size_t at) {
        // The text is filled to its full size first and three bytes are then overwritten, so the
        // length stays `size`. This holds while `at` + 3 is at most `size`; nearer the end,
        // replace() would lengthen the text.
        std::string text(size, 'x');
        text.replace(at, 3, "\xe2\x82\xac");
        return text;
    }

    // The reply is a JSON string holding a bare file name, which callers look up under
    // home.downloads(). A rejection is recorded without stopping, because gtest's ASSERT macros
    // cannot be used in a function that returns a value.
    std::string export_one(const std::string& id) {
        auto reply = app.call("export_received", {{"profile", "alice"}, {"id", id}});
        EXPECT_FALSE(reply.rejected()) << reply.text();
        return json::parse(reply.text()).get<std::string>();
    }

    // The answer's JSON text, keys in the order written.
    std::string batch(const std::vector<std::string>& ids, bool remove_after,
                      const std::string& folder) {
        // Must come before the call, which asks for a folder while it runs. The `false` means the
        // dialog was not cancelled.
        app.dialogs.push(fw::PickOutcome{false, {folder}});
        auto reply = app.call("export_received_batch",
                              {{"profile", "alice"}, {"ids", ids}, {"removeAfter", remove_after}});
        EXPECT_FALSE(reply.rejected()) << reply.text();
        // Returned unparsed so that callers can compare the exact text, including the order of the
        // keys.
        return reply.text();
    }
};

TEST_F(Export, NamesAreFreshAndCarryTheExtension) {
    auto first = export_file_name("png");
    auto second = export_file_name("png");
    // Stops the test here if either name is absent, since the lines below dereference both.
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::regex_match(*first, kExportName)) << *first;
    EXPECT_NE(*first, *second);
}

// The extension follows the bytes and not the stored kind: a JPEG stored as "image" comes out as
// "bin", and a "file" becomes "txt" only if its whole content is valid UTF-8 without a NUL.
TEST_F(Export, ToDownloadsPicksTheExtensionFromTheContent) {
    struct Case {
        const char* what;
        std::string kind;
        std::string payload;
        std::string extension;
    };
    // The invalid texts each break UTF-8 differently: \xc3 needs a continuation byte but meets
    // "(", \xc0\xaf spells "/" in two bytes where one is enough, and \xe2\x82 is a three-byte
    // character cut after two. The NUL case passes its length of 7, as the string would otherwise
    // end after "abc". The split character occupies offsets 65,537 to 65,539, so a fault there
    // shows only if the check goes on that far.
    const std::vector<Case> cases = {
        {"plain text", "file", "hello, \xc3\xa9t\xc3\xa9\n", "txt"},
        {"text over several reads", "file", std::string(200'000, 'a'), "txt"},
        {"character split between reads", "file", text_with_euro_at(70'000, 65'537), "txt"},
        {"NUL byte", "file", std::string("abc\0def", 7), "bin"},
        {"invalid sequence", "file", "abc\xc3(def", "bin"},
        {"overlong form", "file", "abc\xc0\xaf", "bin"},
        {"ends inside a character", "file", "abc\xe2\x82", "bin"},
        {"png", "image", testing::png_payload(), "png"},
        {"jpeg claimed as image", "image", testing::jpeg_payload(), "bin"},
        {"gif", "gif", testing::gif_payload(9000), "gif"},
        {"mp4", "video", testing::mp4_payload(20'000), "mp4"},
    };
    for (const auto& c : cases) {
        auto id = items.add(c.kind, c.payload);
        auto name = export_one(id);
        EXPECT_TRUE(std::regex_match(name, kExportName)) << c.what << ": " << name;
        // extension() includes the dot, hence the "." in front of the expected value.
        EXPECT_EQ(fs::path(name).extension().string(), "." + c.extension) << c.what;
        EXPECT_EQ(read_all(home.downloads() / name), c.payload) << c.what;
    }
}

// Differing names alone would not prove that both copies exist, so the files are counted as well.
TEST_F(Export, TheSameItemTwiceGivesTwoFiles) {
    auto id = items.add("image", testing::png_payload());
    EXPECT_NE(export_one(id), export_one(id));
    EXPECT_EQ(files_in(home.downloads()).size(), 2U);
}

TEST_F(Export, ToDownloadsRefusesWhatIsNotThere) {
    auto id = items.add("image", testing::png_payload());
    // A well-formed id without an item, a malformed id, and a real item asked for under a profile
    // that is not active. All three get the same message, so the reply does not tell which check
    // failed.
    const json cases[] = {
        {{"profile", "alice"}, {"id", std::string(32, 'a')}},
        {{"profile", "alice"}, {"id", "not-an-id"}},
        {{"profile", "carol"}, {"id", id}},
    };
    for (const auto& args : cases) {
        auto reply = app.call("export_received", args);
        EXPECT_TRUE(reply.rejected());
        EXPECT_EQ(reply.text(), "\"Could not access Brindlecap storage.\"") << args.dump();
    }
    // The refusals came before any file was created, not after one was written and left behind.
    EXPECT_TRUE(files_in(home.downloads()).empty());
}

TEST_F(Export, BatchRefusesMalformedOrRepeatedIdsBeforeTheDialog) {
    const std::string id(32, 'a');
    // The lists are empty, one digit short, one digit long, of the right length with the non-hex
    // "g", and twice with a repeat. "aaa…" and "AAA…" count as the same id, so repeats are found
    // without regard to letter case, and the last list shows that they need not be adjacent.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {std::string(31, 'a')},
        {std::string(33, 'a')},
        {std::string(31, 'a') + "g"},
        {id, std::string(32, 'A')},
        {id, std::string(32, 'b'), id},
    };
    for (const auto& ids : cases) {
        auto reply = app.call("export_received_batch",
                              {{"profile", "alice"}, {"ids", ids}, {"removeAfter", false}});
        EXPECT_EQ(reply.text(), "\"Select distinct received files.\"");
    }
    // The id is well formed here, so the inactive profile is the reason for the refusal, and that
    // too is settled before a dialog opens.
    auto other = app.call("export_received_batch",
                          {{"profile", "carol"}, {"ids", {id}}, {"removeAfter", false}});
    EXPECT_EQ(other.text(), "\"Could not access Brindlecap storage.\"");
    EXPECT_TRUE(app.dialogs.folder_requests().empty());
}

TEST_F(Export, BatchDialogCancelledOrClosed) {
    auto id = items.add("image", testing::png_payload());
    app.dialogs.push(fw::PickOutcome{true, {}});
    auto cancelled = app.call("export_received_batch",
                              {{"profile", "alice"}, {"ids", {id}}, {"removeAfter", true}});
    // Cancelling is a normal answer with zero counts and a null error, not a rejection.
    EXPECT_EQ(cancelled.text(), R"({"cancelled":true,"exported":0,"removed":0,"error":null})");
    auto requests = app.dialogs.folder_requests();
    // Guards the indexing of requests[0] below.
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].title, "Save received files");
    EXPECT_FALSE(requests[0].parent);

    // No answer at all.
    auto closed = app.call("export_received_batch",
                           {{"profile", "alice"}, {"ids", {id}}, {"removeAfter", true}});
    // The first call used up the queued answer, so this dialog ended without one. That is reported
    // as an error and not as a cancellation.
    EXPECT_EQ(closed.text(), "\"Could not access Brindlecap storage.\"");
    // A locator that is no local path.
    app.dialogs.push(fw::PickOutcome{false, {"smb://server/share"}});
    auto remote = app.call("export_received_batch",
                           {{"profile", "alice"}, {"ids", {id}}, {"removeAfter", true}});
    EXPECT_EQ(remote.text(), "\"Could not access Brindlecap storage.\"");
    // Removal was requested in all three calls, yet the item is still there because nothing was
    // copied.
    EXPECT_TRUE(items.exists(id));
}

TEST_F(Export, BatchRefusesFoldersInsideStorageInAnyLetterCase) {
    auto id = items.add("image", testing::png_payload());
    // The profile folder lies directly in "profiles", which in turn lies in the app folder; the
    // paths below are built from these two levels.
    const fs::path profiles = items.folder().parent_path();
    const fs::path app_folder = profiles.parent_path();
    // On a case-sensitive file system these are separate folders beside the real "profiles". They
    // are still refused, so the rule compares names without regard to case instead of asking
    // whether the folder is the same one.
    fs::create_directory(app_folder / "PROFILES");
    fs::create_directory(app_folder / "Profiles");
    fs::create_directories(app_folder / "PROFILES" / "profile-alice" / "deeper");
    fs::create_directory(items.folder() / "inner");
    for (const fs::path& inside :
         {items.folder(), profiles, items.folder() / "inner", app_folder / "PROFILES",
          app_folder / "Profiles", app_folder / "PROFILES" / "profile-alice" / "deeper"}) {
        // Asks for removal on purpose: a folder let through by mistake would also cost the item,
        // which the check after the loop would notice.
        auto result = batch({id}, true, inside.string());
        EXPECT_EQ(
            result,
            R"({"cancelled":false,"exported":0,"removed":0,"error":"Choose a folder outside Brindlecap storage."})")
            << inside;
    }
    EXPECT_TRUE(items.exists(id));

    // The folder that holds "profiles" is outside it.
    auto above = json::parse(batch({id}, false, app_folder.string()));
    // Containing the storage is not the same as lying inside it, so the parent is accepted and
    // receives the copy.
    EXPECT_EQ(above["exported"], 1);
    EXPECT_TRUE(above["error"].is_null());
}

TEST_F(Export, BatchRefusesALinkToAFolderAndANonFolder) {
    auto id = items.add("image", testing::png_payload());
    // The link leads to a folder that would be accepted under its own path, so being a link is the
    // sole reason for the refusal.
    fs::create_directory_symlink(target.path(), base.path() / "link");
    std::ofstream(target.path() / "plain") << "x";
    for (const fs::path& chosen :
         {base.path() / "link", target.path() / "plain", target.path() / "missing"}) {
        auto result = json::parse(batch({id}, true, chosen.string()));
        EXPECT_EQ(result["error"], "Could not access Brindlecap storage.") << chosen;
        EXPECT_EQ(result["exported"], 0);
    }
    // Just "plain" is left: nothing was written through the link and "missing" was not created.
    EXPECT_EQ(files_in(target.path()).size(), 1U);
}

TEST_F(Export, BatchCopiesVerifiesAndRemovesAfterwards) {
    // The sizes sit differently against multiples of 65,536: 150,000 lies between two and three of
    // them, 131,072 is exactly two, and 65,537 is one byte more than one. An error at a block
    // boundary would change the copied bytes.
    const std::vector<std::string> payloads = {
        testing::png_payload(150'000), std::string(65'536 * 2, 't'), testing::mp4_payload(65'537)};
    std::vector<std::string> ids = {items.add("image", payloads[0]), items.add("file", payloads[1]),
                                    items.add("video", payloads[2])};
    auto result = batch(ids, true, target.path().string());
    EXPECT_EQ(result, R"({"cancelled":false,"exported":3,"removed":3,"error":null})");
    // Export names are random, so a copy cannot be matched to its id. The contents are compared as
    // a multiset instead, which also notices a payload copied twice in place of another.
    std::multiset<std::string> copied;
    for (const auto& path : files_in(target.path())) {
        EXPECT_TRUE(std::regex_match(path.filename().string(), kExportName)) << path;
        copied.insert(read_all(path));
    }
    EXPECT_EQ(copied, std::multiset<std::string>(payloads.begin(), payloads.end()));
    for (const auto& id : ids)
        EXPECT_FALSE(items.exists(id));
}

TEST_F(Export, BatchKeepsAnItemThatAnotherExportStillReads) {
    auto kept = items.add("image", testing::png_payload());
    auto freed = items.add("gif", testing::gif_payload());
    // Another export reads `kept` meanwhile, under its shared lock.
    auto other = platform::File::open_read(items.folder() / (kept + ".blc"));
    ASSERT_TRUE(other);
    // A flock belongs to the open file description, so it counts against the batch's own handle
    // although both are in one process. Being shared, it lets the batch read `kept` but not remove
    // it. `other` has to stay open until the batch is done.
    ASSERT_EQ(::flock(other->fd(), LOCK_SH | LOCK_NB), 0);
    auto result = batch({freed, kept}, true, target.path().string());
    // Both items were exported, and the failed removal lowers just the second count and sets the
    // error. The copy of `kept` stays in the target folder.
    EXPECT_EQ(
        result,
        R"({"cancelled":false,"exported":2,"removed":1,"error":"Could not remove all selected local copies."})");
    EXPECT_FALSE(items.exists(freed));
    EXPECT_TRUE(items.exists(kept));
    EXPECT_EQ(files_in(target.path()).size(), 2U);
}

TEST_F(Export, BatchWithoutRemovalKeepsTheItems) {
    auto id = items.add("gif", testing::gif_payload(1000));
    auto result = batch({id}, false, target.path().string());
    EXPECT_EQ(result, R"({"cancelled":false,"exported":1,"removed":0,"error":null})");
    EXPECT_TRUE(items.exists(id));
}

TEST_F(Export, AnUpperCaseIdStopsTheBatchAfterTheEarlierCopies) {
    // The ids are given here so that the batch can name the second item by its upper-case
    // spelling.
    auto first = items.add("image", testing::png_payload(), "0123456789abcdef0123456789abcdef");
    auto second = items.add("image", testing::png_payload(), "abcdef0123456789abcdef0123456789");
    auto result = batch({first, "ABCDEF0123456789ABCDEF0123456789"}, true, target.path().string());
    // The upper-case id passes the check made before the dialog but finds no item. The first copy
    // was already made and stays; its item stays too, because removal waits until the whole batch
    // has been copied.
    EXPECT_EQ(
        result,
        R"({"cancelled":false,"exported":1,"removed":0,"error":"Could not access Brindlecap storage."})");
    EXPECT_EQ(files_in(target.path()).size(), 1U);
    EXPECT_TRUE(items.exists(first));
    EXPECT_TRUE(items.exists(second));
}

// A real write failure: the largest file this process may write is below the third item's size.
class FileSizeLimit {
  public:
    // By default SIGXFSZ ends the process, so it is ignored before the limit takes effect; a write
    // past the limit then fails with EFBIG instead. Both settings apply to the whole process.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        // Lowers the soft limit and keeps the hard one, because an unprivileged process could not
        // raise the hard limit again in the destructor.
        rlimit limit{bytes, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Lifts the limit before the old handler returns, so no write can meet the limit with the
    // default action in force.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit saved_{};
    sighandler_t old_handler_;
};

TEST_F(Export, AWriteFailureMidBatchLeavesEarlierCopiesAndEveryItem) {
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) {
        // All items are stored before the limit applies, as the third, with 300,000 bytes, could
        // not be written under it.
        ids.push_back(items.add("file", std::string(i == 2 ? 300'000 : 10'000, 'a' + i)));
    }
    std::string result;
    {
        // The inner scope ends the limit as soon as the batch returns, so the checks and the test
        // output run without it.
        FileSizeLimit limit(200'000);
        result = batch(ids, true, target.path().string());
    }
    EXPECT_EQ(
        result,
        R"({"cancelled":false,"exported":2,"removed":0,"error":"Check the selected folder for an incomplete copy."})");
    std::multiset<std::uintmax_t> sizes;
    for (const auto& path : files_in(target.path()))
        sizes.insert(fs::file_size(path));
    // Two whole copies of 10,000 bytes and the third cut off at the limit of 200,000. The
    // incomplete file is left in the folder, and the items after it were not started.
    EXPECT_EQ(sizes, (std::multiset<std::uintmax_t>{10'000, 10'000, 200'000}));
    for (const auto& id : ids)
        EXPECT_TRUE(items.exists(id));
}

// Answers the folder dialog only after something else changed the storage meanwhile.
class DialogsThatWait : public fw::Dialogs {
  public:
    // Has to be set before the dialog opens, since calling an empty std::function throws.
    std::function<void()> meanwhile;
    std::string folder;
    void pick_files(fw::FilePickRequest, std::function<void(fw::PickOutcome)>) override {}
    // Runs the change and delivers the answer within the same call, so the change is complete
    // before the batch learns which folder was chosen.
    void pick_folder(fw::FolderPickRequest, std::function<void(fw::PickOutcome)> deliver) override {
        meanwhile();
        deliver(fw::PickOutcome{false, {folder}});
    }
};

TEST_F(Export, ARepeatedActivationWhileTheDialogIsOpenStopsTheBatch) {
    auto id = items.add("image", testing::png_payload());
    DialogsThatWait dialogs;
    dialogs.folder = target.path().string();
    // Activates the same folder and name again, so the profile looks unchanged and just the
    // activation is new. The store's mutex is taken around the call.
    dialogs.meanwhile = [&] {
        std::lock_guard lock(app.store.mutex);
        ASSERT_TRUE(activate_profile_folder(app.store, app.store.generation, base.path(), "alice"));
    };
    // Borrows all parts of the test app except the dialogs, so the batch works on the same store
    // and events.
    fw::App with_dialogs{dialogs,       app.events,  app.windows, app.file_scope,
                         *app.sidecars, app.runtime, ""};
    auto result = export_received_batch(with_dialogs, app.store, "alice", {id}, true);
    // The call itself succeeds; the reason for stopping is carried in the result's `error`.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, kStorageMessage);
    EXPECT_EQ(result->exported, 0U);
    EXPECT_TRUE(files_in(target.path()).empty());
    EXPECT_TRUE(items.exists(id));
}

TEST_F(Export, SigningOutDuringTheCopyStopsTheBatch) {
    // At 64 MiB the copy should still be running when the other thread notices the new file and
    // signs out.
    auto id = items.add("file", std::string(64 * 1024 * 1024, 'z'));
    // Signs out as soon as the copy has been created.
    std::thread sign_out([&] {
        // Waits for the first entry in the target folder. If the batch failed before creating one,
        // this loop would not end and the join below would wait with it.
        while (fs::is_empty(target.path()))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        ASSERT_TRUE(deactivate_profile(app.store));
    });
    auto result = batch({id}, true, target.path().string());
    sign_out.join();
    EXPECT_EQ(
        result,
        R"({"cancelled":false,"exported":0,"removed":0,"error":"Could not access Brindlecap storage."})");
    EXPECT_TRUE(items.exists(id));
    // The copy that was begun stays in the folder, although it is not counted as exported.
    EXPECT_EQ(files_in(target.path()).size(), 1U);
}

TEST(StorageRoot, IsTheNearestProfilesOrDataFolder) {
    // The search goes upwards from the profile folder and returns the ancestor itself; in the next
    // line it passes over "x" to reach "BrindlecapData".
    EXPECT_EQ(find_storage_root("/d/app/profiles/profile-a"), fs::path("/d/app/profiles"));
    EXPECT_EQ(find_storage_root("/d/BrindlecapData/x/profile-a"), fs::path("/d/BrindlecapData"));
    // Finding the root needs the exact spelling, whereas the test for lying inside it ignores
    // case, as "PROFILES" shows in the next line.
    EXPECT_EQ(find_storage_root("/d/Profiles/profile-a"), std::nullopt);
    EXPECT_TRUE(inside_storage_root("/d/app/PROFILES/x", "/d/app/profiles"));
    EXPECT_FALSE(inside_storage_root("/d/app", "/d/app/profiles"));
    // Whole path components are compared: "profiles2" begins with the root's name but is a
    // different folder.
    EXPECT_FALSE(inside_storage_root("/d/app/profiles2", "/d/app/profiles"));
}

}  // namespace
}  // namespace brindlecap::storage
