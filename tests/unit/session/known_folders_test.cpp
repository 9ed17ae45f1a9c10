/*
 * Checks where the local data folder and the downloads folder are found. Each test makes a
 * TempHome first, then changes the folders, the XDG variables or user-dirs.dirs inside it, and
 * only then calls the lookup, because the result depends on the state at that moment.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <ostream>

#include "support/test_app.hpp"

namespace brindlecap::platform {
namespace {

namespace fs = std::filesystem;
using brindlecap::testing::TempHome;

TEST(LocalAppDataTest, IsTheCanonicalDataHome) {
    TempHome home;
    fs::create_directories(home.home() / "real-data");
    // The existing folder has to go first, since a symlink cannot be created under a name already
    // taken.
    fs::remove_all(home.data_home());
    fs::create_directory_symlink(home.home() / "real-data", home.data_home());
    EXPECT_EQ(local_app_data_folder(), home.home() / "real-data");
}

TEST(LocalAppDataTest, DefaultsToLocalShareAndCreatesItPrivate) {
    TempHome home;
    ::unsetenv("XDG_DATA_HOME");
    // Removing .local as a whole makes the lookup create both levels, not just the last one.
    fs::remove_all(home.home() / ".local");
    auto folder = local_app_data_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, home.home() / ".local/share");
    struct stat st {};
    ASSERT_EQ(::stat(folder->c_str(), &st), 0);
    // The mask drops the file type bits from st_mode; 0700 leaves access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(LocalAppDataTest, IgnoresARelativeDataHome) {
    TempHome home;
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    // The relative value is passed over for the default, which is expected to be the temporary
    // data home.
    EXPECT_EQ(local_app_data_folder(), home.data_home());
}

// A plain file stands where the folder should be. The lookup reports nullopt and does not fall
// back to another place.
TEST(LocalAppDataTest, FailsWhenTheFolderIsAFile) {
    TempHome home;
    fs::remove_all(home.data_home());
    std::ofstream(home.data_home()) << "x";
    EXPECT_EQ(local_app_data_folder(), std::nullopt);
}

void write_user_dirs(const TempHome& home, const std::string& text) {
    fs::create_directories(home.home() / ".config");
    std::ofstream(home.home() / ".config/user-dirs.dirs") << text;
}

struct DownloadsCase {
    const char* user_dirs;  // nullptr: no file
    const char* expected;   // relative to HOME unless absolute; empty: HOME itself
};

void PrintTo(const DownloadsCase& c, std::ostream* os) {
    *os << c.expected;
}

class DownloadsTest : public ::testing::TestWithParam<DownloadsCase> {};

TEST_P(DownloadsTest, FollowsTheUserDirs) {
    TempHome home;
    if (GetParam().user_dirs)
        write_user_dirs(home, GetParam().user_dirs);
    // An empty path is also relative, so it must become HOME before the next check: joining
    // "/home/x" with an empty path gives "/home/x/", which does not compare equal to "/home/x".
    fs::path expected(GetParam().expected);
    if (expected.empty())
        expected = home.home();
    if (expected.is_relative())
        expected = home.home() / expected;
    EXPECT_EQ(downloads_folder(), expected);
}

// The letter c after \xA9 is written as \x63 because a hex escape takes in all hex digits that
// follow it. Escaped quotes in a value are unescaped, and of two valid lines the last wins: a,
// then b, gives b.
INSTANTIATE_TEST_SUITE_P(
    UserDirs, DownloadsTest,
    ::testing::Values(
        DownloadsCase{nullptr, "Downloads"},
        DownloadsCase{"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                      "XDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9\x63hargements\"\n",
                      "T\xC3\xA9l\xC3\xA9\x63hargements"},
        DownloadsCase{"XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n", "/srv/incoming"},
        DownloadsCase{"XDG_DOWNLOAD_DIR=\"$HOME\"\n", ""},
        DownloadsCase{"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"\n", "My \"Files\""},
        // Values of no valid form are skipped; the default stands.
        DownloadsCase{"XDG_DOWNLOAD_DIR=\"relative/dl\"\nXDG_DOWNLOAD_DIR=$HOME/x\n", "Downloads"},
        DownloadsCase{"#XDG_DOWNLOAD_DIR=\"$HOME/old\"\n", "Downloads"},
        DownloadsCase{"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "b"}));

// XDG_CONFIG_HOME moves only the place the file is read from; $HOME inside the value still stands
// for the home folder.
TEST(DownloadsTest, ReadsTheConfigHomeGiven) {
    TempHome home;
    fs::create_directories(home.home() / "cfg");
    std::ofstream(home.home() / "cfg/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/elsewhere\"\n";
    ::setenv("XDG_CONFIG_HOME", (home.home() / "cfg").c_str(), 1);
    EXPECT_EQ(downloads_folder(), home.home() / "elsewhere");
}

}  // namespace
}  // namespace brindlecap::platform
