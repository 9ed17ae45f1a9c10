#include <gtest/gtest.h>

#include <functional>

#include "backend/selection/selected_sources.hpp"
#include "support/media_fixture.hpp"
#include "support/test_app.hpp"

namespace brindlecap {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;
using testing::TempHome;
using testing::TestApp;
using testing::write_file;

constexpr const char* kStorage = "Could not access Brindlecap storage.";

std::string rejection(const fw::CommandReply& reply) {
    EXPECT_TRUE(reply.rejected()) << reply.text();
    return reply.rejected() ? json::parse(reply.text()).get<std::string>() : std::string();
}

fw::PickOutcome chosen(std::vector<std::string> paths) {
    return {false, std::move(paths)};
}

class Selections : public ::testing::Test {
  protected:
    void SetUp() override { testing::activate_test_profile(t.store); }

    std::string file(const std::string& name, std::string_view bytes = "content") {
        return write_file(dir.path() / name, bytes).string();
    }

    json pick(std::vector<std::string> paths) {
        t.dialogs.push(chosen(std::move(paths)));
        auto reply = t.call("pick_source_files");
        EXPECT_FALSE(reply.rejected()) << reply.text();
        return json::parse(reply.text());
    }

    std::size_t selection_count() {
        std::lock_guard lock(t.selected->mutex);
        EXPECT_EQ(t.selected->paths.size(), t.selected->generations.size());
        EXPECT_EQ(t.selected->paths.size(), t.selected->stamps.size());
        return t.selected->paths.size();
    }

    TempHome home;
    TempDir dir;
    TestApp t;
};

TEST(SourceKinds, FollowTheExtensionOfTheFinalName) {
    const std::vector<std::pair<const char*, SourceKind>> cases = {
        {"/m/photo.JPG", SourceKind::image},     {"/m/a.jpeg", SourceKind::image},
        {"/m/a.webp", SourceKind::image},        {"/m/a.bmp", SourceKind::image},
        {"/m/anim.GiF", SourceKind::gif},        {"/m/clip.Mov", SourceKind::video},
        {"/m/a.m4v", SourceKind::video},         {"/m/a.webm", SourceKind::video},
        {"/m/archive.tar.gz", SourceKind::file}, {"/m/README", SourceKind::file},
        {"/m/.png", SourceKind::file},           {"/m/..", SourceKind::file},
        {"/m/trailing.", SourceKind::file},      {"/m.png/inner", SourceKind::file},
        {"/m/bad.\xff\x70ng", SourceKind::file},
    };
    for (const auto& [path, kind] : cases) {
        EXPECT_EQ(source_kind_of_path(path), kind) << path;
    }
    EXPECT_EQ(display_label(SourceKind::video, 1), "Video 2");
    EXPECT_EQ(display_label(SourceKind::gif, 0), "GIF 1");
}

TEST(SelectionRecords, WriteTheirKeysInOrder) {
    EXPECT_EQ(write_selection_items({}), "[]");
    std::vector<SelectionRecord> records = {
        {"selection-4", "Image 1", 12, "http://asset.localhost:1/k/%2Fa.png", SourceKind::image},
        {"selection-5", "File 2", 3, std::nullopt, SourceKind::file},
    };
    EXPECT_EQ(write_selection_items(records),
              R"([{"selectionId":"selection-4","displayLabel":"Image 1","sizeBytes":12,)"
              R"("previewUrl":"http://asset.localhost:1/k/%2Fa.png","kind":"image"},)"
              R"({"selectionId":"selection-5","displayLabel":"File 2","sizeBytes":3,)"
              R"("previewUrl":null,"kind":"file"}])");
}

TEST(AssetUrls, PercentEncodeEveryByteButTheUnreservedOnes) {
    auto url = asset_url("http://asset.localhost:7/key", "/Media/a b_(1)!~*'-.é#%.png");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(*url, "http://asset.localhost:7/key/%2FMedia%2Fa%20b_(1)!~*'-.%C3%A9%23%25.png");
    EXPECT_FALSE(asset_url("http://asset.localhost:7/key", "/bad\xff.png").ok());
}

TEST_F(Selections, PickRegistersTheFilesInTheDialogsOrder) {
    auto records = pick({file("b.mp4"), file("a.png"), file("notes.txt", "hello")});
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[0]["displayLabel"], "Video 1");
    EXPECT_EQ(records[1]["displayLabel"], "Image 2");
    EXPECT_EQ(records[2]["displayLabel"], "File 3");
    EXPECT_EQ(records[2]["kind"], "file");
    EXPECT_EQ(records[2]["sizeBytes"], 5);
    EXPECT_TRUE(records[2]["previewUrl"].is_null());
    EXPECT_EQ(records[1]["previewUrl"],
              *asset_url(t.app->asset_base, fs::canonical(dir.path() / "a.png")));
    EXPECT_TRUE(t.file_scope.allowed(fs::canonical(dir.path() / "a.png")));
    EXPECT_FALSE(t.file_scope.allowed(fs::canonical(dir.path() / "notes.txt")));
    EXPECT_NE(records[0]["selectionId"], records[1]["selectionId"]);

    auto requests = t.dialogs.file_requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_TRUE(requests[0].multiple);
    EXPECT_TRUE(requests[0].filters.empty());
    EXPECT_TRUE(requests[0].title.empty());
    EXPECT_EQ(requests[0].parent, std::optional<std::string>("main"));

    std::lock_guard lock(t.selected->mutex);
    const std::string id = records[2]["selectionId"];
    EXPECT_EQ(t.selected->paths[id], fs::canonical(dir.path() / "notes.txt"));
    EXPECT_EQ(t.selected->stamps[id].size_bytes, 5U);
    EXPECT_EQ(t.selected->generations[id], *storage::active_generation(t.store));
}

TEST_F(Selections, PickOfZeroOrElevenFilesRegistersNothing) {
    std::vector<std::string> eleven;
    for (int i = 0; i < 11; ++i)
        eleven.push_back(file("f" + std::to_string(i) + ".txt"));
    for (const auto& paths : {std::vector<std::string>{}, eleven}) {
        t.dialogs.push(chosen(paths));
        EXPECT_EQ(rejection(t.call("pick_source_files")), "Select between 1 and 10 files.");
        EXPECT_EQ(selection_count(), 0U);
    }
    eleven.pop_back();
    EXPECT_EQ(pick(eleven).size(), 10U);
    EXPECT_EQ(selection_count(), 10U);
}

TEST_F(Selections, AFailingPathUndoesTheWholePick) {
    fs::create_directories(dir.path() / "folder.png");
    t.dialogs.push(chosen({file("a.png"), file("b.png"), (dir.path() / "folder.png").string(),
                           file("d.txt"), file("e.gif")}));
    EXPECT_EQ(rejection(t.call("pick_source_files")), "Choose regular files only.");
    EXPECT_EQ(selection_count(), 0U);
    std::lock_guard lock(t.selected->mutex);
    EXPECT_TRUE(t.selected->preview_scope.empty());
}

TEST_F(Selections, RefusedPathsNameTheirFault) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"file:///tmp/a.png", "Could not use one of the selected paths."},
        {"", "Could not use one of the selected paths."},
        {(dir.path() / "missing.png").string(), "Could not access one of the selected files."},
        {"/dev/null", "Choose regular files only."},
    };
    for (const auto& [path, sentence] : cases) {
        t.dialogs.push(chosen({path}));
        EXPECT_EQ(rejection(t.call("pick_source_files")), sentence) << path;
    }
    EXPECT_EQ(selection_count(), 0U);
}

TEST_F(Selections, ALinkIsRegisteredUnderItsTargetsCanonicalPath) {
    auto target = file("real.txt");
    fs::create_symlink(target, dir.path() / "link.txt");
    auto records = pick({(dir.path() / "link.txt").string()});
    std::lock_guard lock(t.selected->mutex);
    EXPECT_EQ(t.selected->paths[records[0]["selectionId"]], fs::path(target));
}

TEST_F(Selections, CancelledOrVanishedDialogs) {
    t.dialogs.push({true, {}});
    auto cancelled = t.call("pick_source_files");
    EXPECT_FALSE(cancelled.rejected());
    EXPECT_EQ(cancelled.text(), "null");
    // An empty script drops the answer: the channel closes without one.
    EXPECT_EQ(rejection(t.call("pick_source_files")), "File picker closed unexpectedly.");
    EXPECT_EQ(selection_count(), 0U);
}

TEST_F(Selections, PickWithoutAProfileShowsNoDialog) {
    testing::deactivate_test_profile(t.store);
    t.dialogs.push(chosen({file("a.txt")}));
    EXPECT_EQ(rejection(t.call("pick_source_files")), kStorage);
    EXPECT_TRUE(t.dialogs.file_requests().empty());
    EXPECT_EQ(add_selected_path(*t.app, t.store, *t.selected, file("b.txt"), 0).error(), kStorage);
}

// Dialogs that run an action (a profile change) while the dialog is open.
class DialogsWithAction : public fw::Dialogs {
  public:
    std::function<void()> while_open;
    fw::PickOutcome answer;
    void pick_files(fw::FilePickRequest, std::function<void(fw::PickOutcome)> deliver) override {
        if (while_open)
            while_open();
        deliver(answer);
    }
    void pick_folder(fw::FolderPickRequest, std::function<void(fw::PickOutcome)>) override {}
};

TEST_F(Selections, AProfileChangeDuringThePickRegistersNothing) {
    DialogsWithAction dialogs;
    dialogs.answer = chosen({file("a.png"), file("b.txt")});
    t.app = std::make_unique<fw::App>(fw::App{dialogs, t.events, t.windows, t.file_scope,
                                              *t.sidecars, t.runtime, t.app->asset_base});
    t.dispatcher =
        std::make_unique<Dispatcher>(Dispatcher{t.commands, *t.app, t.store, t.selected});

    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"same profile again", [&] { testing::activate_test_profile(t.store); }},
        {"signed out", [&] { testing::deactivate_test_profile(t.store); }},
        {"another profile", [&] { testing::activate_test_profile(t.store, "bob"); }},
    };
    for (const auto& [what, change] : changes) {
        testing::activate_test_profile(t.store);
        dialogs.while_open = change;
        auto reply = t.call("pick_source_files");
        EXPECT_FALSE(reply.rejected()) << what;
        EXPECT_EQ(reply.text(), "null") << what;
        EXPECT_EQ(selection_count(), 0U) << what;
    }
}

TEST_F(Selections, SharedPreviewScopeIsCountedPerPath) {
    const auto image = file("same.png");
    const auto canonical = fs::canonical(image);
    const std::string first = pick({image})[0]["selectionId"];
    const std::string second = pick({image})[0]["selectionId"];
    auto count = [&]() -> std::optional<std::uint64_t> {
        std::lock_guard lock(t.selected->mutex);
        auto it = t.selected->preview_scope.find(canonical.native());
        if (it == t.selected->preview_scope.end())
            return std::nullopt;
        return it->second;
    };
    EXPECT_EQ(count(), 2U);
    EXPECT_EQ(t.call("clear_source_selection", {{"selectionId", first}}).text(), "null");
    EXPECT_EQ(count(), 1U);
    EXPECT_TRUE(t.file_scope.allowed(canonical));
    EXPECT_EQ(t.call("clear_source_selection", {{"selectionId", second}}).text(), "null");
    EXPECT_EQ(count(), std::nullopt);
    EXPECT_TRUE(t.file_scope.allowed(canonical));  // a shown preview keeps loading
    // Clearing again, or an id never made, is no failure.
    EXPECT_EQ(t.call("clear_source_selection", {{"selectionId", second}}).text(), "null");
    EXPECT_EQ(t.call("clear_source_selection", {{"selectionId", "selection-999"}}).text(), "null");
    EXPECT_EQ(selection_count(), 0U);
}

TEST_F(Selections, MediaNeedsTheMainWindowAndLeavesTheScopeAsItWas) {
    t.windows.main_ = false;
    const auto image = file("a.png");
    t.dialogs.push(chosen({image}));
    EXPECT_EQ(rejection(t.call("pick_source_files")),
              "Could not prepare a selected media preview.");
    EXPECT_FALSE(t.file_scope.allowed(fs::canonical(image)));
    EXPECT_EQ(pick({file("b.txt")}).size(), 1U);  // a plain file needs no preview
}

TEST_F(Selections, RemovalStopsClosesAndDiscardsWhatTheSelectionHeld) {
    const std::string id = pick({file("a.png")})[0]["selectionId"];
    auto folder = *media_preview_folder();
    fs::create_directories(folder);
    auto temp = fs::canonical(write_file(folder / "send-1-2-3.tmp", "x"));
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(t.selected->mutex);
        t.selected->running[id] = flag;
        t.selected->temp_files[id] = {temp};
        t.selected->prepared[id] = std::move(*platform::File::open_read(temp));
    }
    t.file_scope.allow(temp);
    EXPECT_TRUE(remove_selection(*t.app, *t.selected, id).ok());
    EXPECT_TRUE(flag->load());
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(t.file_scope.allowed(temp));
    std::lock_guard lock(t.selected->mutex);
    EXPECT_TRUE(t.selected->prepared.empty());
    EXPECT_TRUE(t.selected->temp_files.empty());
    EXPECT_EQ(t.selected->running.count(id), 1U);  // the preparation removes its own entry
}

TEST_F(Selections, ClearAllDropsEverySelection) {
    pick({file("a.png"), file("b.txt")});
    pick({file("c.mp4")});
    clear_all_selections(*t.app, *t.selected);
    EXPECT_EQ(selection_count(), 0U);
}

TEST_F(Selections, DiscardDeletesOnlyFilesDirectlyInThePreviewFolder) {
    auto folder = *media_preview_folder();
    fs::create_directories(folder / "nested");
    auto inside = write_file(folder / "brindlecap-1-2-3-image.png", "x");
    auto nested = write_file(folder / "nested" / "x.png", "x");
    auto outside = write_file(dir.path() / "keep.png", "x");
    fs::create_symlink(outside, folder / "link.png");
    for (const auto& path : {nested, outside, folder / "link.png"}) {
        discard_temp_file(*t.app, path);
    }
    EXPECT_TRUE(fs::exists(nested));
    EXPECT_TRUE(fs::exists(outside));
    t.file_scope.allow(fs::canonical(inside));
    discard_temp_file(*t.app, inside);
    EXPECT_FALSE(fs::exists(inside));
    EXPECT_FALSE(t.file_scope.allowed(fs::canonical(folder) / "brindlecap-1-2-3-image.png"));
    discard_temp_file(*t.app, inside);  // already gone: nothing happens
}

TEST(MediaPreviewFolder, FollowsTheCacheHome) {
    TempHome home;
    EXPECT_EQ(*media_preview_folder(), home.cache_home() / "Brindlecap" / "media-preview");
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
    EXPECT_EQ(*media_preview_folder(), home.home() / ".cache" / "Brindlecap" / "media-preview");
}

}  // namespace
}  // namespace brindlecap
