/*
 * Checks that remove_tree deletes a folder with its contents but treats a symbolic link as an
 * entry of its own and does not follow it. Each test links from one temporary folder to files in
 * another, removes the first and then asks whether the second is intact.
 */
#include "platform/remove_tree.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_app.hpp"

namespace brindlecap::platform {
namespace {

namespace fs = std::filesystem;

// What lies outside the removed folder, reached only through links.
struct Outside {
    // Must stay the first member: folder and file are built from its path, and members are
    // initialised in the order they are declared.
    testing::TempDir dir;
    fs::path folder = dir.path() / "folder";
    fs::path file = dir.path() / "file";
    Outside() {
        fs::create_directories(folder / "inner");
        std::ofstream(folder / "kept") << "x";
        std::ofstream(folder / "inner" / "kept") << "x";
        std::ofstream(file) << "x";
    }
    bool intact() const {
        return fs::exists(folder / "kept") && fs::exists(folder / "inner" / "kept") &&
               fs::exists(file);
    }
};

TEST(RemoveTree, AFolderThatIsALinkGoesAsALink) {
    Outside outside;
    testing::TempDir dir;
    const fs::path cache = dir.path() / "cache";
    fs::create_directory_symlink(outside.folder, cache);
    EXPECT_TRUE(remove_tree(cache));
    // symlink_status looks at the link itself. A plain exists follows it, and would miss a link
    // left behind with its target gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache)));
    EXPECT_TRUE(outside.intact());
}

TEST(RemoveTree, ARealFolderGoesWithAllItHoldsButNotWhatItsLinksPointTo) {
    Outside outside;
    testing::TempDir dir;
    const fs::path cache = dir.path() / "cache";
    fs::create_directories(cache / "a" / "b");
    std::ofstream(cache / "a" / "b" / "entry") << "x";
    fs::create_directory_symlink(outside.folder, cache / "a" / "to-folder");
    fs::create_symlink(outside.file, cache / "to-file");
    EXPECT_TRUE(remove_tree(cache));
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache)));
    EXPECT_TRUE(outside.intact());
    EXPECT_TRUE(remove_tree(cache));  // nothing there: nothing to do
}

}  // namespace
}  // namespace brindlecap::platform
