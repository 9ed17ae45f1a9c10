/*
 * Drives download_update() and install_update() against a local TLS endpoint and checks the state
 * they share: the pending slot in w.env. A download fills the slot once the manifest, the
 * installer bytes and their signature agree, and an install empties it. The tests observe this
 * through the slot itself, the number of requests the endpoint saw, the count of exit requests and
 * a record file written by the installer script when it really runs.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "update_fixture.hpp"

namespace brindlecap::updater {
namespace {

using namespace std::chrono_literals;
using testing::manifest_for;
using testing::read_text;
using testing::TlsReply;
using testing::UpdateWorld;

// Has to equal the path of the URL that pinned() builds for 0.2.0, because the endpoint looks
// replies up by exact target and answers 404 otherwise.
const std::string kInstallerPath = "/updates/Brindlecap_0.2.0_x64-setup.run";

// A release 0.2.0 whose installer is a shell script that records its arguments and session.
class PendingUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(w.signer.ok());
        record = records.path() / "args";
        // The script writes one argument per line, then field 6 of its own /proc stat line, which
        // is the session id. It writes to a .tmp file and renames it last, so once the record
        // exists it is complete.
        installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() +
                    ".tmp'\ncut -d' ' -f6 /proc/$$/stat >> '" + record.string() + ".tmp'\nmv '" +
                    record.string() + ".tmp' '" + record.string() + "'\n";
        publish(installer, w.signer.sign(installer, "version:0.2.0"));
    }

    // Takes the signature separately from the bytes so that a test can publish a pair that does
    // not match. Both replies are replaced, which undoes whatever an earlier step served.
    void publish(const std::string& bytes, const std::string& signature) {
        w.endpoint.serve_manifest(manifest_for("0.2.0", w.endpoint.pinned("0.2.0"), signature));
        w.endpoint.serve(kInstallerPath, TlsReply{200, {}, bytes});
    }

    std::size_t installer_requests() { return w.endpoint.requests_for(kInstallerPath); }

    UpdateWorld w;
    brindlecap::testing::TempDir records;
    std::filesystem::path record;
    std::string installer;
};

TEST_F(PendingUpdate, SameVersionTwiceFetchesOnce) {
    ASSERT_TRUE(download_update(w.env, "0.2.0").ok());
    EXPECT_TRUE(w.pending());
    EXPECT_EQ(installer_requests(), 1u);
    // The second call succeeds from the slot: neither the installer nor the manifest is requested
    // again.
    ASSERT_TRUE(download_update(w.env, "0.2.0").ok());
    EXPECT_EQ(installer_requests(), 1u);
    EXPECT_EQ(w.endpoint.requests_for("/updates/latest.json"), 1u);
}

TEST_F(PendingUpdate, DownloadRejectsWhatIsNotOfferedOrNotGenuine) {
    // Not the offered version: rejected before the installer is fetched.
    EXPECT_FALSE(download_update(w.env, "0.3.0").ok());
    EXPECT_EQ(installer_requests(), 0u);
    EXPECT_FALSE(w.pending());

    // One flipped byte.
    auto tampered = installer;
    // Index 12 is the "i" of "printf", which becomes "I". The length stays the same, so a size
    // check could not catch it; the signature still covers the unchanged bytes.
    tampered[12] ^= 0x20;
    publish(tampered, w.signer.sign(installer, "version:0.2.0"));
    EXPECT_FALSE(download_update(w.env, "0.2.0").ok());
    EXPECT_FALSE(w.pending());

    // Genuine bytes, but signed as another release.
    publish(installer, w.signer.sign(installer, "version:0.3.0"));
    // Key and bytes match here, so the refusal rests on the version in the signature's trusted
    // comment.
    EXPECT_FALSE(download_update(w.env, "0.2.0").ok());
    EXPECT_FALSE(w.pending());

    // Signed by someone else.
    testing::SigningKey stranger;
    publish(installer, stranger.sign(installer, "version:0.2.0"));
    EXPECT_FALSE(download_update(w.env, "0.2.0").ok());
    EXPECT_FALSE(w.pending());

    // The installer is not there.
    publish(installer, w.signer.sign(installer, "version:0.2.0"));
    // Must follow publish(), which would otherwise put the 200 reply back over this 404.
    w.endpoint.serve(kInstallerPath, TlsReply{404, {}, ""});
    EXPECT_FALSE(download_update(w.env, "0.2.0").ok());
    EXPECT_FALSE(w.pending());
}

TEST_F(PendingUpdate, AnotherVersionDiscardsThePendingOne) {
    ASSERT_TRUE(download_update(w.env, "0.2.0").ok());
    // The call fails because 0.3.0 is not offered, yet it still costs the 0.2.0 download its place
    // in the slot.
    EXPECT_FALSE(download_update(w.env, "0.3.0").ok());
    EXPECT_FALSE(w.pending());
}

TEST_F(PendingUpdate, WrongVersionAtInstallDiscards) {
    ASSERT_TRUE(download_update(w.env, "0.2.0").ok());
    EXPECT_FALSE(install_update(w.env, "0.3.0").ok());
    EXPECT_FALSE(w.pending());
    // The right version no longer helps, since the mismatch above already emptied the slot.
    EXPECT_FALSE(install_update(w.env, "0.2.0").ok());
    EXPECT_EQ(w.exit_requests, 0);
}

TEST_F(PendingUpdate, ExpiresAfterItsLifetime) {
    w.env.pending_lifetime = 300ms;
    ASSERT_TRUE(download_update(w.env, "0.2.0").ok());
    EXPECT_TRUE(w.pending());
    // Polls for up to 3 seconds, ten times the lifetime. pending() merely looks at the slot, so
    // the content has to disappear without another command touching it.
    for (int i = 0; i < 300 && w.pending(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(w.pending());
    EXPECT_FALSE(install_update(w.env, "0.2.0").ok());
}

TEST_F(PendingUpdate, InstallOrDownloadDuringADownloadRejectsAtOnce) {
    TlsReply slow{200, {}, installer};
    slow.stall = 1500ms;
    w.endpoint.serve(kInstallerPath, slow);
    auto running = std::async(std::launch::async, [&] { return download_update(w.env, "0.2.0"); });
    // A recorded installer request proves that the other thread is in the middle of its download
    // before the competing calls are made.
    while (installer_requests() == 0)
        std::this_thread::sleep_for(5ms);

    EXPECT_FALSE(install_update(w.env, "0.2.0").ok());
    EXPECT_FALSE(download_update(w.env, "0.2.0").ok());
    // Both answered while the download still waits for its installer: they did not wait.
    EXPECT_EQ(running.wait_for(0ms), std::future_status::timeout);

    EXPECT_TRUE(running.get().ok());
    EXPECT_TRUE(w.pending());  // the download's result is in place
}

TEST_F(PendingUpdate, InstallStartsTheInstallerDetachedAndAsksToExit) {
    ASSERT_TRUE(download_update(w.env, "0.2.0").ok());
    ASSERT_TRUE(install_update(w.env, "0.2.0").ok());
    EXPECT_FALSE(w.pending());
    EXPECT_EQ(w.exit_requests, 1);

    for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    auto text = read_text(record);
    // The expected record is "--", "--passive", "--update" and the session id, each on its own
    // line. "--update\n" is 9 characters long, hence the offset used to reach the number.
    auto sid_at = text.find("--update\n");
    ASSERT_NE(sid_at, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, sid_at), "--\n--passive\n");
    // A session of its own: it does not end with the application.
    EXPECT_NE(std::stol(text.substr(sid_at + 9)), static_cast<long>(::getsid(0)));

    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(w.installers.path())) {
        files.push_back(e.path());
    }
    ASSERT_EQ(files.size(), 1u);
    // Exactly 0700: the owner can execute the file, and group and others have no access.
    EXPECT_EQ(std::filesystem::status(files[0]).permissions(), std::filesystem::perms::owner_all);
    EXPECT_EQ(read_text(files[0]), installer);
}

TEST_F(PendingUpdate, InstallerThatCannotStartRejectsAndLeavesNothing) {
    // The signature is valid, so the download passes and the failure comes when the file is
    // started: without "#!" or a binary header the kernel refuses to execute it.
    const std::string not_a_program = "plain bytes, no interpreter line";
    publish(not_a_program, w.signer.sign(not_a_program, "version:0.2.0"));
    ASSERT_TRUE(download_update(w.env, "0.2.0").ok());
    EXPECT_FALSE(install_update(w.env, "0.2.0").ok());
    EXPECT_EQ(w.exit_requests, 0);
    EXPECT_TRUE(std::filesystem::is_empty(w.installers.path()));
    EXPECT_FALSE(w.pending());
}

TEST(UpdateCommands, RejectWithNull) {
    brindlecap::testing::TestApp app;
    // Nothing has been downloaded, so the command itself rejects, with a JSON null. The call below
    // lacks its required argument and gets a message as a JSON string, hence the escaped quotes.
    auto reply = app.call("install_update", {{"version", "0.2.0"}});
    EXPECT_TRUE(reply.rejected());
    EXPECT_EQ(reply.text(), "null");
    reply = app.call("download_update");
    EXPECT_TRUE(reply.rejected());
    EXPECT_EQ(reply.text(),
              "\"invalid args `version` for command `download_update`: command download_update "
              "missing required key version\"");
}

}  // namespace
}  // namespace brindlecap::updater
