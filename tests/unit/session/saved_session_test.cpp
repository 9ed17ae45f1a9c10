/*
 * Checks the form of a session token and how it is saved and loaded, with an in-memory fake in
 * place of the platform's store. Saving refuses a malformed token before it writes, and loading
 * checks the form again. A load therefore has three outcomes: a token, nothing usable, or an error
 * from the store.
 */
#include "backend/session/saved_session.hpp"

#include "session_fixtures.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace brindlecap::session {
namespace {

const std::string kToken(64, 'a');

// The token is a std::string because one case holds a zero byte, which a C string would cut off.
struct TokenCase {
    std::string token;
    bool valid;
};

void PrintTo(const TokenCase& c, std::ostream* os) {
    *os << nlohmann::json(c.token).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

class TokenFormTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenFormTest, AcceptsExactlySixtyFourHexDigits) {
    EXPECT_EQ(is_session_token(GetParam().token), GetParam().valid) << GetParam().token;
}

// Most refused cases are 64 bytes long with a single wrong character, so a check of the length
// alone would pass them. The last one is 62 digits plus a two-byte letter: 64 bytes, but not all
// hex.
INSTANTIATE_TEST_SUITE_P(
    Tokens, TokenFormTest,
    ::testing::Values(
        TokenCase{std::string(64, '0'), true},
        TokenCase{"0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123", true},
        TokenCase{std::string(63, 'a'), false}, TokenCase{std::string(65, 'a'), false},
        TokenCase{"", false}, TokenCase{std::string(63, 'a') + "g", false},
        TokenCase{std::string(63, 'a') + " ", false}, TokenCase{std::string(63, 'a') + "\n", false},
        TokenCase{std::string(63, 'a') + std::string(1, '\0'), false},
        TokenCase{std::string(62, 'a') + "\xC3\xA9", false}));

// The host is used with its port, so sessions for two ports of one host are kept apart.
TEST(SavedSessionTest, TargetNamesTheServiceHost) {
    EXPECT_EQ(credential_target("example.net:8443"), "Brindlecap/example.net:8443/v1/session");
}

TEST(SavedSessionTest, SavesTheTokenBytesUnchanged) {
    FakeCredentialStore store;
    // Six capitals and 58 digits make 64; folding the case anywhere would show in the comparison.
    const std::string token = "ABCDEF" + std::string(58, '9');
    ASSERT_TRUE(save_session(store, "host", token));
    const auto& blob = store.items.at("Brindlecap/host/v1/session");
    EXPECT_EQ(std::string(blob.begin(), blob.end()), token);
    auto loaded = load_session(store, "host");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, token);
}

TEST(SavedSessionTest, RefusesAMalformedTokenAndKeepsTheOldOne) {
    FakeCredentialStore store;
    ASSERT_TRUE(save_session(store, "host", kToken));
    // One digit short, so the save must fail before it writes; the last line reads the old token
    // back.
    auto saved = save_session(store, "host", std::string(63, 'b'));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Invalid session.");
    EXPECT_EQ(*load_session(store, "host"), kToken);
}

TEST(SavedSessionTest, ABlobOfAnotherFormReadsAsNoneAndStays) {
    FakeCredentialStore store;
    for (std::string blob : {std::string(63, 'a'), std::string(64, 'z'), std::string()}) {
        // The blob is put into the store directly, since save_session would refuse all three: one
        // is too short, one is not hex and one is empty.
        store.items["Brindlecap/host/v1/session"].assign(blob.begin(), blob.end());
        auto loaded = load_session(store, "host");
        // This tests that the load itself succeeded; the next check looks at the optional inside,
        // which holds no token.
        ASSERT_TRUE(loaded);
        EXPECT_EQ(*loaded, std::nullopt);
        EXPECT_EQ(store.items.count("Brindlecap/host/v1/session"), 1u);
    }
}

TEST(SavedSessionTest, StoreFailuresAreTheCredentialManagerSentence) {
    FakeCredentialStore store;
    store.broken = true;
    auto saved = save_session(store, "host", kToken);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Windows Credential Manager is unavailable.");
    // A broken store must give an error here and not an empty result, which would look like no
    // saved session.
    auto loaded = load_session(store, "host");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Windows Credential Manager is unavailable.");
}

}  // namespace
}  // namespace brindlecap::session
