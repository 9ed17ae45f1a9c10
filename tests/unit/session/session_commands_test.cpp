/*
 * Runs the session commands through TestApp and checks their JSON replies together with the store,
 * the selections and the saved credentials. Most tests put a fake credential store behind the
 * commands, and the last one uses the real Secret Service under a random host. Clearing a session,
 * or activating with a malformed token, ends the active profile and drops the selections even
 * though the command may then fail. Arguments that cannot be decoded are refused earlier and
 * change nothing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "session_fixtures.hpp"
#include "support/test_app.hpp"

namespace brindlecap::session {
namespace {

namespace fs = std::filesystem;
using brindlecap::testing::TempHome;
using brindlecap::testing::TestApp;
using nlohmann::json;

const std::string kToken = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF";
// The quotes belong to the value because a reply's text is JSON.
constexpr const char* kStoreMessage = "\"Windows Credential Manager is unavailable.\"";

// Makes `name` the active profile, as a finished activation leaves it.
void activate_directly(TestApp& app, const fs::path& base, const std::string& name) {
    // The binding is made under the store's mutex and with the generation read under that same
    // lock. It raises the generation, so tests read their starting value after this call.
    std::lock_guard lock(app.store.mutex);
    ASSERT_TRUE(storage::activate_profile_folder(app.store, app.store.generation, base, name));
}

// A selection of a plain file, entered as a pick would leave it.
void add_file_selection(TestApp& app, const fs::path& file) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the selection is entered.
    std::ofstream(file) << "text";
    std::lock_guard lock(app.selected->mutex);
    // The counter gives each selection its own id, so two calls in one test leave two entries.
    const std::string id = "selection-" + std::to_string(app.selected->next_id++);
    app.selected->paths[id] = file;
    // The selection is tied to the generation of this moment, so a test that needs an active
    // profile binds it before it adds files.
    app.selected->generations[id] = app.store.generation;
    app.selected->stamps[id] = SourceStamp{4, 0};
}

class SessionCommandsTest : public ::testing::Test {
  protected:
    TempHome home;
    TestApp app;
    std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
    // No server is started for this host. That is enough because the activations in this fixture's
    // tests are given a malformed token or none, and so are refused without a confirmation.
    BackendSwap swap{SessionBackend{credentials, "service.test:8443", std::nullopt}};
};

TEST_F(SessionCommandsTest, SaveLoadClearRoundTrip) {
    // Nothing saved is an ordinary answer of null, not a rejection.
    EXPECT_EQ(app.call("load_session").text(), "null");
    auto saved = app.call("save_session", {{"token", kToken}});
    ASSERT_FALSE(saved.rejected()) << saved.text();
    EXPECT_EQ(saved.text(), "null");
    EXPECT_EQ(credentials->items.count("Brindlecap/service.test:8443/v1/session"), 1u);
    EXPECT_EQ(app.call("load_session").text(), json(kToken).dump());
    EXPECT_EQ(app.call("clear_session").text(), "null");
    EXPECT_EQ(app.call("load_session").text(), "null");
    EXPECT_TRUE(credentials->items.empty());
}

// The two refusals come from different steps: 63 digits decode as a string and fail the form
// check, while a missing key fails in decoding, with a message that names the command and the
// argument. Neither writes to the store.
TEST_F(SessionCommandsTest, SaveRefusesAMalformedTokenAndAMissingOne) {
    auto bad = app.call("save_session", {{"token", kToken.substr(1)}});
    ASSERT_TRUE(bad.rejected());
    EXPECT_EQ(bad.text(), "\"Invalid session.\"");
    auto missing = app.call("save_session", json::object());
    ASSERT_TRUE(missing.rejected());
    EXPECT_EQ(missing.text(), json("invalid args `token` for command `save_session`: command "
                                   "save_session missing required key token")
                                  .dump());
    EXPECT_TRUE(credentials->items.empty());
}

TEST_F(SessionCommandsTest, StoreFailuresAnswerTheCredentialManagerSentence) {
    credentials->broken = true;
    EXPECT_EQ(app.call("save_session", {{"token", kToken}}).text(), kStoreMessage);
    EXPECT_EQ(app.call("load_session").text(), kStoreMessage);
}

// An activation under way has no active profile yet, so a sign-out that finds nothing to end must
// still move the generation, here from 0 to 1, for that activation to be refused.
TEST_F(SessionCommandsTest, ClearWithNothingActiveOrSavedStillRaisesTheGeneration) {
    EXPECT_EQ(app.call("clear_session").text(), "null");
    EXPECT_EQ(app.store.generation, 1u);
}

TEST_F(SessionCommandsTest, ClearEndsTheProfileAndDropsSelectionsEvenWhenTheStoreFails) {
    activate_directly(app, home.data_home(), "alice");
    add_file_selection(app, home.home() / "notes.txt");
    add_file_selection(app, home.home() / "more.txt");
    const auto before = app.store.generation;
    // The store breaks only after the profile and both selections are in place. The reply is then
    // an error, but the checks below show that the local part of the sign-out was still carried
    // out.
    credentials->broken = true;

    auto reply = app.call("clear_session");
    ASSERT_TRUE(reply.rejected());
    EXPECT_EQ(reply.text(), kStoreMessage);
    EXPECT_EQ(app.store.active_profile, std::nullopt);
    EXPECT_EQ(app.store.storage_base, std::nullopt);
    EXPECT_EQ(app.store.generation, before + 1);
    EXPECT_TRUE(app.selected->paths.empty());
    EXPECT_TRUE(fs::exists(home.home() / "notes.txt"));  // the user's file stays
}

// The four tokens have 63 digits, 65 digits, a final g and no characters at all. Each attempt
// raises the generation by one, four in all, although only the first still finds alice active.
TEST_F(SessionCommandsTest, ActivationWithAMalformedTokenStillEndsThePreviousProfile) {
    activate_directly(app, home.data_home(), "alice");
    add_file_selection(app, home.home() / "notes.txt");
    const auto before = app.store.generation;
    for (const std::string& token :
         {kToken.substr(1), kToken + "0", kToken.substr(1) + "g", std::string()}) {
        auto reply = app.call("activate_profile", {{"token", token}});
        ASSERT_TRUE(reply.rejected());
        EXPECT_EQ(reply.text(), "\"Could not verify the Brindlecap session.\"");
    }
    EXPECT_EQ(app.store.generation, before + 4);
    EXPECT_EQ(app.store.active_profile, std::nullopt);
    EXPECT_TRUE(app.selected->paths.empty());
    EXPECT_TRUE(credentials->items.empty());
}

// The token is present here but is a number, so decoding the arguments fails. Unlike a malformed
// string, this must leave the generation and the active profile as they were.
TEST_F(SessionCommandsTest, ActivationRefusesAMissingTokenBeforeDoingAnything) {
    activate_directly(app, home.data_home(), "alice");
    const auto before = app.store.generation;
    auto reply = app.call("activate_profile", {{"token", 7}});
    ASSERT_TRUE(reply.rejected());
    // rfind with position 0 matches only at the start, so this is a prefix check; the rest of the
    // message is left open.
    EXPECT_EQ(reply.text().rfind("\"invalid args `token` for command `activate_profile`: ", 0), 0u)
        << reply.text();
    EXPECT_EQ(app.store.generation, before);
    EXPECT_EQ(app.store.active_profile, "alice");
}

// The commands against the user's real Secret Service (a private keyring in scripts/test.sh).
TEST(SecretServiceSessionTest, SaveLoadClearRoundTrip) {
    if (!platform::secret_service_reachable()) {
        GTEST_SKIP() << "no Secret Service on the session bus";
    }
    TempHome home;
    TestApp app;
    std::random_device rd;
    // A host of its own, so no real saved session is touched.
    BackendSwap swap{SessionBackend{
        std::shared_ptr<platform::CredentialStore>(platform::make_secret_service_store()),
        "test-" + std::to_string(rd()) + ".invalid", std::nullopt}};

    EXPECT_EQ(app.call("load_session").text(), "null");
    ASSERT_EQ(app.call("save_session", {{"token", kToken}}).text(), "null");
    EXPECT_EQ(app.call("load_session").text(), json(kToken).dump());
    // The second save goes to the same host, so it must replace the first token and the next load
    // must return only the new one.
    const std::string other(64, 'e');
    ASSERT_EQ(app.call("save_session", {{"token", other}}).text(), "null");
    EXPECT_EQ(app.call("load_session").text(), json(other).dump());
    EXPECT_EQ(app.call("clear_session").text(), "null");
    EXPECT_EQ(app.call("load_session").text(), "null");
    // Clearing again with nothing saved succeeds as well, and the test leaves no item of its own
    // in the keyring.
    EXPECT_EQ(app.call("clear_session").text(), "null");
}

}  // namespace
}  // namespace brindlecap::session
