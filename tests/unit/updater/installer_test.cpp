#include "updater/installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_app.hpp"

namespace brindlecap::updater {
namespace {

TEST(InstallerFolder, IsPrivateUnderTheUserCache) {
    brindlecap::testing::TempHome home;
    auto expected = home.cache_home() / "Brindlecap" / "updates";
    std::filesystem::create_directories(expected);
    ::chmod(expected.c_str(), 0775);
    auto folder = installer_folder();
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(*folder, expected);
    EXPECT_EQ(std::filesystem::status(expected).permissions(), std::filesystem::perms::owner_all);

    // A link in its place is refused.
    std::filesystem::remove(expected);
    std::filesystem::create_directory_symlink(home.home(), expected);
    EXPECT_FALSE(installer_folder().ok());
}

}  // namespace
}  // namespace brindlecap::updater
