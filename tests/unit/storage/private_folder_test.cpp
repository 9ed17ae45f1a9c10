/*
 * Checks how make_private_folder and make_private_file restrict entries to their owner, and what
 * they refuse. The tests set up real folders, files and links with known modes, call the functions
 * and read the modes back through mode_of. A refused entry must keep its mode, so refusals are
 * checked together with the mode afterwards.
 */
#include "platform/private_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/test_app.hpp"

namespace brindlecap::platform {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link reports its own mode and not its target's. A failed lookup gives 0, which
// cannot match the modes expected here.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(PrivateFolder, MadeAndTightenedForThisUserOnly) {
    testing::TempDir dir;
    // With this umask a plainly created folder would get 0777 & ~022 = 0755, so finding 0700 shows
    // that the function sets the mode itself. The umask belongs to the whole process and is put
    // back at the end.
    const mode_t old_umask = ::umask(022);
    // Missing with missing parents: every level made 0700.
    const fs::path nested = dir.path() / "a" / "b" / "c";
    EXPECT_TRUE(make_private_folder(nested));
    for (const fs::path& level : {dir.path() / "a", dir.path() / "a" / "b", nested})
        EXPECT_EQ(mode_of(level), 0700u) << level;

    // Left readable by an older build: the folder is tightened, its existing parent is not.
    const fs::path shared_parent = dir.path() / "shared";
    const fs::path old = shared_parent / "old";
    fs::create_directories(old);
    ::chmod(shared_parent.c_str(), 0755);
    ::chmod(old.c_str(), 0755);
    EXPECT_TRUE(make_private_folder(old));
    EXPECT_EQ(mode_of(old), 0700u);
    EXPECT_EQ(mode_of(shared_parent), 0755u);

    // Not a folder: refused, untouched.
    const fs::path file = dir.path() / "file";
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0644);
    EXPECT_FALSE(make_private_folder(file));
    EXPECT_FALSE(make_private_folder(dir.path() / "file" / "below"));
    const fs::path link = dir.path() / "link";
    // The target is already private at this point, so being a link is the only ground for refusal.
    fs::create_directory_symlink(old, link);
    EXPECT_FALSE(make_private_folder(link));

    EXPECT_TRUE(make_private_file(file));
    EXPECT_EQ(mode_of(file), 0600u);
    // Tightens an existing file but does not create a missing one.
    EXPECT_FALSE(make_private_file(dir.path() / "missing"));
    ::umask(old_umask);
}

// A link is refused as it stands, and what it points to keeps its mode.
TEST(PrivateFolder, ASymbolicLinkIsRefusedAndItsTargetLeftAlone) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "file";
    const fs::path folder = dir.path() / "folder";
    std::ofstream(file) << "x";
    fs::create_directory(folder);
    ::chmod(file.c_str(), 0644);
    ::chmod(folder.c_str(), 0755);
    fs::create_symlink(file, dir.path() / "to-file");
    fs::create_directory_symlink(folder, dir.path() / "to-folder");
    EXPECT_FALSE(make_private_file(dir.path() / "to-file"));
    EXPECT_FALSE(make_private_folder(dir.path() / "to-folder"));
    EXPECT_FALSE(make_private_file(dir.path() / "to-folder"));
    EXPECT_EQ(mode_of(file), 0644u);
    EXPECT_EQ(mode_of(folder), 0755u);
}

// Private modes on another user's entry do not make it this user's.
TEST(PrivateFolder, AnEntryOfAnotherUserIsRefusedWhateverItsMode) {
    // Giving an entry to another user takes root's rights.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give an entry to another user";
    testing::TempDir dir;
    const uid_t other = 65534;
    struct Case {
        const char* name;
        bool folder;
        mode_t mode;
    };
    const Case cases[] = {{"file-0600", false, 0600},
                          {"file-0644", false, 0644},
                          {"folder-0700", true, 0700},
                          {"folder-0755", true, 0755}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / c.name;
        if (c.folder)
            fs::create_directory(path);
        else
            std::ofstream(path) << "x";
        // Set explicitly, because the umask may have removed bits at creation.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(path.c_str(), other, other), 0);
        EXPECT_FALSE(c.folder ? make_private_folder(path) : make_private_file(path));
        // Root could change this mode, so an unchanged 0644 or 0755 shows that ownership is
        // checked before anything is tightened.
        EXPECT_EQ(mode_of(path), c.mode);
    }
}

}  // namespace
}  // namespace brindlecap::platform
