/*
 * Checks which folder the installer may be placed in and what surroundings it starts with. The
 * folder tests build temporary cache trees with chosen modes, owners and links, then see whether
 * installer_folder accepts them. The start test runs a shell script as the installer and reads
 * back what the script recorded about itself. Environment variables and signal actions belong to
 * the whole process, so that test puts them back before it can fail.
 */
#include "backend/updater/installer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "support/test_app.hpp"

namespace brindlecap::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using brindlecap::testing::read_text;

TEST(InstallerFolder, IsPrivateUnderTheUserCache) {
    brindlecap::testing::TempHome home;
    auto expected = home.cache_home() / "Brindlecap" / "updates";
    // The folder exists beforehand with a wider mode, so the permission check below shows that an
    // existing folder is tightened and not just a new one created privately.
    std::filesystem::create_directories(expected);
    ::chmod(expected.c_str(), 0775);
    auto folder = installer_folder();
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(*folder, expected);
    EXPECT_EQ(std::filesystem::status(expected).permissions(), std::filesystem::perms::owner_all);

    // A link in its place is refused.
    std::filesystem::remove(expected);
    // The link leads to a real folder of the same user, so it is refused for being a link and not
    // for its target.
    std::filesystem::create_directory_symlink(home.home(), expected);
    EXPECT_FALSE(installer_folder().ok());
}

// XDG_CACHE_HOME at `cache`, below `shared` with that mode and owner.
struct SharedCase {
    const char* name;
    // The leading 1 in 01777 is the sticky bit: everyone may add entries, but an entry can be
    // renamed or removed only by its owner, the folder's owner or a privileged user.
    mode_t mode;
    uid_t owner;        // of the shared folder
    uid_t cache_owner;  // of the cache folder inside it
    bool accepted;
};

TEST(InstallerFolder, RefusesOneBelowAFolderAnotherUserCanChange) {
    const uid_t me = ::geteuid();
    const uid_t other = 65534;
    std::vector<SharedCase> cases = {
        {"others may write", 0777, me, me, false},
        {"sticky, the cache folder is mine", 01777, me, me, true},
        {"not shared", 0755, me, me, true},
    };
    // Giving a folder to another user takes root, so for anyone else the chown assertions below
    // would fail on these cases.
    if (me == 0) {
        cases.push_back({"another user's folder", 0755, other, me, false});
        cases.push_back({"sticky, the cache folder is theirs", 01777, me, other, false});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        brindlecap::testing::TempHome home;
        const fs::path shared = home.home() / "shared";
        const fs::path cache = shared / "cache";
        fs::create_directories(cache);
        // Set explicitly because the umask would strip bits from the mode given at creation.
        ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(shared.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chown(cache.c_str(), c.cache_owner, static_cast<gid_t>(-1)), 0);
        // The link's own folder and where it leads are both checked.
        const fs::path link = home.home() / "cache-link";
        fs::create_directory_symlink(cache, link);
        // The link lies directly in the home, outside the shared folder, so the second round can
        // match a refusal only if the link is followed and the folders above its target are
        // examined.
        for (const fs::path& given : {cache, link}) {
            ::setenv("XDG_CACHE_HOME", given.c_str(), 1);
            EXPECT_EQ(installer_folder().ok(), c.accepted) << given;
        }
        ::chown(cache.c_str(), me, static_cast<gid_t>(-1));
        ::chown(shared.c_str(), me, static_cast<gid_t>(-1));
        // With an error code, a missing folder is reported instead of thrown; a refused case may
        // never have created it.
        std::error_code ec;
        fs::permissions(cache / "Brindlecap", fs::perms::owner_all, ec);
    }
}

// The installer starts with TMPDIR at its own folder and the usual signals at their defaults,
// whatever this process had.
TEST(StartInstaller, GivesTheInstallerItsFolderAndDefaultSignals) {
    brindlecap::testing::TempDir folder;
    brindlecap::testing::TempDir records;
    const fs::path record = records.path() / "seen";
    // The script writes to a .tmp name and renames it at the end, so once the record exists it is
    // complete. $$ is the shell's own process id, so the status lines describe the started program
    // itself.
    const std::string script =
        "#!/bin/sh\n{ printf 'TMPDIR=%s\\n' \"$TMPDIR\"; grep '^SigIgn:' "
        "/proc/$$/status; } > '" +
        record.string() + ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() + "'\n";
    // An ignored signal stays ignored across exec, unlike one with a handler, so without a reset
    // the script would inherit both.
    struct sigaction ignore = {}, old_int = {}, old_term = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGTERM, &ignore, &old_term);
    const char* tmpdir = std::getenv("TMPDIR");
    // Copied into a string because the setenv below may invalidate the pointer from getenv.
    const std::optional<std::string> saved_tmpdir =
        tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
    ::setenv("TMPDIR", "/tmp", 1);
    const auto started = start_installer(
        folder.path(), {reinterpret_cast<const std::uint8_t*>(script.data()), script.size()}, {});
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
    if (saved_tmpdir)
        ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    // Checked only now because a failed ASSERT leaves the test at once and would skip the
    // restoring above.
    ASSERT_TRUE(started.ok()) << started.error();

    // Waits at most 1000 times 10 ms, about ten seconds, for the script to finish.
    for (int i = 0; i < 1000 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(10ms);
    const std::string seen = read_text(record);
    EXPECT_NE(seen.find("TMPDIR=" + folder.path().string() + "\n"), std::string::npos) << seen;
    const auto mask_at = seen.find("SigIgn:");
    ASSERT_NE(mask_at, std::string::npos) << seen;
    // Skips the seven characters of the label; stoull passes over the white space that follows and
    // reads the mask as hexadecimal.
    const unsigned long long ignored = std::stoull(seen.substr(mask_at + 7), nullptr, 16);
    // Signal n is bit n - 1 of the mask: SIGINT is 2 and gives 0x2, SIGTERM is 15 and gives
    // 0x4000.
    EXPECT_EQ(ignored & (1ULL << (SIGINT - 1)), 0u) << seen;
    EXPECT_EQ(ignored & (1ULL << (SIGTERM - 1)), 0u) << seen;
}

}  // namespace
}  // namespace brindlecap::updater
