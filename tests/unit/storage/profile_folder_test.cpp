/*
 * Covers the life of a profile's storage folder: valid names, the activation counter, creating and
 * resolving the folder, and finding items in it. Receives is the shared state; it holds the
 * generation, the receives in progress and the mutex that guards them. Activation takes the
 * generation the caller last saw and is refused if that is out of date. The tests hold the mutex
 * around the activation and resolve calls, and leave it free for lock_profile_store, which returns
 * holding it. The path tests use real links and special files on disk.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "backend/storage/receives.hpp"
#include "base/app_config.hpp"
#include "support/test_app.hpp"

namespace brindlecap::storage {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Lower case on purpose: the item path test looks up the same digits in upper case and must not
// find the file.
constexpr const char* kId = "0123456789abcdef0123456789abcdef";

TEST(ProfileName, AcceptsOnlyTheAllowedCharactersAndLengths) {
    struct Case {
        const char* name;
        bool valid;
    };
    // Lower-case letters, digits and underscore, 3 to 24 characters. The two long rows have 24 and
    // 25 letters, one on each side of the limit.
    const Case cases[] = {{"abc", true},
                          {"a_9", true},
                          {"abcdefghijklmnopqrstuvwx", true},  // 24
                          {"ab", false},
                          {"abcdefghijklmnopqrstuvwxy", false},
                          {"Alice", false},
                          {"al-ice", false},
                          {"al ice", false},
                          {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(valid_profile_name(c.name), c.valid) << c.name;
}

TEST(Generation, EveryAcceptedChangeRaisesItAndARefusalChangesNothing) {
    Receives state;
    EXPECT_FALSE(active_generation(state).ok());
    // Counts as a change even though no profile was active, taking the generation from 0 to 1.
    EXPECT_EQ(*deactivate_profile(state), 1U);
    {
        // set_active_profile is called with the mutex held, and the block ends before the calls
        // below that run without it.
        std::lock_guard lock(state.mutex);
        EXPECT_FALSE(set_active_profile(state, std::string("Bad")).ok());
        EXPECT_EQ(state.generation, 1U);
        EXPECT_TRUE(set_active_profile(state, std::string("alice")).ok());
        // Naming the profile that is already active raises the generation again: 1 to 2 for the
        // first call, 2 to 3 for this one. Work begun under generation 2 can thus be told apart
        // from later work.
        EXPECT_TRUE(set_active_profile(state, std::string("alice")).ok());
    }
    EXPECT_EQ(*active_generation(state), 3U);
    EXPECT_EQ(*deactivate_profile(state), 4U);
    EXPECT_FALSE(active_generation(state).ok());
}

TEST(ProfileFolder, ActivationCreatesTheLevelsAndReactivationDropsReceives) {
    TempDir base;
    auto canonical_base = fs::canonical(base.path());
    Receives state;
    std::lock_guard lock(state.mutex);
    // A fresh state has generation 0, so a caller expecting 7 is refused. The call below passes 0
    // and succeeds.
    EXPECT_FALSE(activate_profile_folder(state, 7, canonical_base, "alice").ok());
    ASSERT_TRUE(activate_profile_folder(state, 0, canonical_base, "alice").ok());
    auto folder = resolve_profile_folder(state, "alice");
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(*folder,
              canonical_base / std::string(config::kAppIdentifier) / "profiles" / "profile-alice");
    // Only the active profile resolves; a valid name alone is not enough.
    EXPECT_FALSE(resolve_profile_folder(state, "bob").ok());

    // A receive in progress loses its partial file when the profile is activated again.
    auto part = *folder / (std::string(kId) + ".part");
    auto file = platform::File::create_new(part);
    ASSERT_TRUE(file);
    ActiveReceive receive;
    receive.profile = "alice";
    receive.id = kId;
    receive.folder = *folder;
    // The state takes over the open file, so dropping the map entry is what ends the receive.
    receive.file = std::move(*file);
    state.receives.emplace(std::make_pair(std::string("alice"), std::string(kId)),
                           std::move(receive));
    // Switching to another profile is enough: alice's receive leaves the map and its partial file
    // is deleted from her folder, although bob is the one being activated.
    ASSERT_TRUE(activate_profile_folder(state, state.generation, canonical_base, "bob").ok());
    EXPECT_TRUE(state.receives.empty());
    EXPECT_FALSE(fs::exists(part));

    // A deleted profile folder comes back empty on the next resolve.
    auto bob = *resolve_profile_folder(state, "bob");
    fs::remove_all(bob);
    EXPECT_TRUE(resolve_profile_folder(state, "bob").ok());
    EXPECT_TRUE(fs::is_directory(bob));
}

// A partial item outlives a process that ended in the middle of a receive; the next activation
// of the profile removes it, but nothing else and no partial item that a running receive holds.
TEST(ProfileFolder, ActivationRemovesPartialItemsThatNoReceiveHolds) {
    TempDir base;
    auto canonical_base = fs::canonical(base.path());
    TempDir elsewhere;
    Receives state;
    std::lock_guard lock(state.mutex);
    ASSERT_TRUE(activate_profile_folder(state, 0, canonical_base, "alice").ok());
    const fs::path folder = *resolve_profile_folder(state, "alice");
    // Repeats one digit 32 times to form a valid item id, so '1' with ".part" names a partial
    // item. "notes.part" has the extension without such an id and must survive.
    const auto named = [&](char digit, const char* extension) {
        return folder / (std::string(32, digit) + extension);
    };
    std::ofstream(named('1', ".part")) << "left by an ended process";
    std::ofstream(named('2', ".part")) << "a receive of another process";
    std::ofstream(named('3', ".blc")) << "a stored item";
    std::ofstream(folder / "notes.part") << "not an item";
    // A folder and, below, a link with the name of a partial item: only plain files may be
    // removed.
    fs::create_directory(named('4', ".part"));
    std::ofstream(elsewhere.path() / "target") << "outside";
    fs::create_symlink(elsewhere.path() / "target", named('5', ".part"));
    // Stands in for a receive running elsewhere. A flock belongs to the open file description, so
    // this lock conflicts with one tried through another open of the same file, even within one
    // process.
    const int held = open(named('2', ".part").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

    ASSERT_TRUE(activate_profile_folder(state, state.generation, canonical_base, "alice").ok());
    EXPECT_FALSE(fs::exists(named('1', ".part")));
    EXPECT_TRUE(fs::exists(named('2', ".part")));
    EXPECT_TRUE(fs::exists(named('3', ".blc")));
    EXPECT_TRUE(fs::exists(folder / "notes.part"));
    EXPECT_TRUE(fs::is_directory(named('4', ".part")));
    // Looks at the link itself. The check after it makes sure that the target was not removed
    // through the link.
    EXPECT_TRUE(fs::is_symlink(named('5', ".part")));
    EXPECT_TRUE(fs::exists(elsewhere.path() / "target"));
    // Closing releases the lock, so this has to come after activation.
    close(held);
}

TEST(ProfileFolder, ASymbolicLinkAtAnyLevelIsRefused) {
    for (int level = 0; level < 3; ++level) {
        TempDir base;
        // Resolves links in the temporary path itself, so that the link planted below is the only
        // one on the way.
        auto root = fs::canonical(base.path());
        TempDir elsewhere;
        const fs::path levels[] = {std::string(config::kAppIdentifier), "profiles",
                                   "profile-alice"};
        fs::path at = root;
        // Makes real folders above the tested level and then puts a link at that level. For level
        // 1 the application folder is real and "profiles" is the link. Each round starts from an
        // empty base.
        for (int i = 0; i < level; ++i) {
            at /= levels[i];
            fs::create_directory(at);
        }
        fs::create_directory_symlink(elsewhere.path(), at / levels[level]);
        EXPECT_FALSE(profile_folder(root, "alice").ok()) << "level " << level;
    }
}

TEST(ItemPath, NeedsAnExactPlainFile) {
    TempDir dir;
    auto folder = fs::canonical(dir.path());
    std::ofstream(folder / (std::string(kId) + ".blc")) << "x";
    fs::create_directory(folder / "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.blc");
    // Points to a valid item, so the lookup fails because of the link and not because of what it
    // leads to.
    fs::create_symlink(folder / (std::string(kId) + ".blc"),
                       folder / "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.blc");
    struct Case {
        const char* id;
        bool found;
    };
    // The last three rows are malformed ids: one digit short, a letter outside the hex range, and
    // a path that would climb out of the folder.
    const Case cases[] = {
        {kId, true},
        {"0123456789ABCDEF0123456789ABCDEF", false},  // file on disk is lower case
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},  // a folder
        {"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", false},  // a symbolic link
        {"cccccccccccccccccccccccccccccccc", false},  // missing
        {"0123456789abcdef0123456789abcde", false},   // 31 digits
        {"0123456789abcdef0123456789abcdeg", false},
        {"../23456789abcdef0123456789abcdef", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(item_path(folder, c.id, "blc").ok(), c.found) << c.id;
}

}  // namespace
}  // namespace brindlecap::storage

namespace brindlecap::storage {
namespace {

TEST(EntryKind, FolderOrPlainFileButNeverALink) {
    testing::TempDir dir;
    auto root = dir.path();
    std::ofstream(root / "file") << "x";
    fs::create_directory(root / "folder");
    fs::create_symlink(root / "file", root / "file-link");
    fs::create_directory_symlink(root / "folder", root / "folder-link");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        bool as_folder;
        bool as_file;
    };
    const Case cases[] = {{"file", false, true},       {"folder", true, false},
                          {"file-link", false, false}, {"folder-link", false, false},
                          {"fifo", false, false},      {"missing", false, false}};
    // The second argument picks the wanted kind, true for a folder and false for a plain file.
    // Asking both ways shows that links, the FIFO and the missing name count as neither.
    for (const auto& c : cases) {
        EXPECT_EQ(check_entry_kind(root / c.name, true).ok(), c.as_folder) << c.name;
        EXPECT_EQ(check_entry_kind(root / c.name, false).ok(), c.as_file) << c.name;
    }
}

TEST(LockProfileStore, HoldsTheLockOnlyForTheSameProfileAndGeneration) {
    TempDir base;
    Receives state;
    {
        // Released at the end of the block, because lock_profile_store takes this mutex itself
        // later on.
        std::lock_guard lock(state.mutex);
        ASSERT_TRUE(activate_profile_folder(state, 0, fs::canonical(base.path()), "alice").ok());
    }
    auto generation = *active_generation(state);
    {
        // The returned lock holds the mutex until this block ends; the calls after it need it
        // free.
        auto held = lock_profile_store(state, "alice", generation);
        ASSERT_TRUE(held.ok());
        EXPECT_TRUE(held->owns_lock());
    }
    EXPECT_FALSE(lock_profile_store(state, "bob", generation).ok());
    // The right name with another generation is refused, so a caller that looked up its generation
    // before a profile change cannot go on afterwards.
    EXPECT_FALSE(lock_profile_store(state, "alice", generation + 1).ok());
    // A refused call leaves the lock free.
    EXPECT_TRUE(state.mutex.try_lock());
    // Pairs with the successful try_lock, as a mutex must not be destroyed while locked.
    state.mutex.unlock();
}

}  // namespace
}  // namespace brindlecap::storage
