/*
 * Exercises the credential checks, the rate limiter and the account store directly, without HTTP;
 * the last test alone starts a whole service. The plain checks are fed values on both sides of
 * their limits, and the tests that draw tokens or hash passwords call init_crypto first and stop
 * if it fails. The limiter tests pass in their own time points, so windows run out without any
 * sleeping. The store tests use a real SQLite file, reopened in one test and read through a second
 * connection in the other.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "credentials.hpp"
#include "rate_limiter.hpp"
#include "support.hpp"

namespace brindlecap::service::testing {
namespace {

TEST(Credentials, UserNameForm) {
    // Names of 3 to 24 characters pass: the one ending in x has 24, the one ending in y has 25.
    const std::pair<const char*, bool> cases[] = {
        {"abc", true},  {"a_b_9", true}, {"abcdefghijklmnopqrstuvwx", true},
        {"ab", false},  {"Abc", false},  {"abcdefghijklmnopqrstuvwxy", false},
        {"a-b", false}, {"ab c", false}, {"", false},
    };
    for (const auto& [name, ok] : cases)
        EXPECT_EQ(valid_username(name), ok) << name;
}

TEST(Credentials, PasswordLengthCountsCharacters) {
    EXPECT_FALSE(valid_password(std::string(14, 'x')));
    EXPECT_TRUE(valid_password(std::string(15, 'x')));
    EXPECT_TRUE(valid_password(std::string(128, 'x')));
    EXPECT_FALSE(valid_password(std::string(129, 'x')));
    // 15 two-byte characters are 15 characters, not 30.
    std::string umlauts;
    for (int i = 0; i < 15; ++i)
        umlauts += "\xC3\xA4";
    EXPECT_TRUE(valid_password(umlauts));
    std::string many;
    for (int i = 0; i < 100; ++i)
        many += "\xC3\xA4";
    // A limit applied to bytes would refuse this one, since 200 is above 128.
    EXPECT_TRUE(valid_password(many));                                // 200 bytes, 100 characters
    // The 15 x alone would pass, so these two refusals come from the broken UTF-8 tail and not
    // from the length.
    EXPECT_FALSE(valid_password(std::string(15, 'x') + "\xC3"));      // cut sequence
    EXPECT_FALSE(valid_password(std::string(15, 'x') + "\xC0\x80"));  // overlong
}

TEST(Credentials, TokensAreRandomHexKeptAsDigest) {
    ASSERT_TRUE(init_crypto());
    const std::string a = new_token();
    const std::string b = new_token();
    EXPECT_TRUE(valid_token(a));
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(token_digest(a), sha256_hex(a));
    EXPECT_NE(token_digest(a), a);
    // One digit short and one digit long are both refused. The third string has 63 + 1 = 64
    // characters and fails on the g.
    EXPECT_FALSE(valid_token(a.substr(1)));
    EXPECT_FALSE(valid_token(a + "0"));
    EXPECT_FALSE(valid_token(std::string(63, 'a') + "g"));
}

TEST(Credentials, PasswordHashIsArgon2id) {
    ASSERT_TRUE(init_crypto());
    PasswordHasher hasher(PasswordCost{1, 8 * 1024});
    auto hash = hasher.hash("correct horse battery");
    ASSERT_TRUE(hash);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(hash.value().rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(hasher.verify(hash.value(), "correct horse battery"));
    EXPECT_FALSE(hasher.verify(hash.value(), "correct horse battery!"));
}

TEST(RateLimiter, WindowRefills) {
    RateLimiter limiter(2, std::chrono::seconds(10));
    const auto t0 = RateLimiter::Clock::now();
    EXPECT_TRUE(limiter.allow("k", t0));
    EXPECT_TRUE(limiter.allow("k", t0));
    // The third call for k within its 10 seconds is refused, while the next line shows that
    // another key has its own count.
    EXPECT_FALSE(limiter.allow("k", t0 + std::chrono::seconds(1)));
    EXPECT_TRUE(limiter.allow("other", t0));
    // The end of the window is exclusive: at exactly 10 seconds k starts afresh.
    EXPECT_TRUE(limiter.allow("k", t0 + std::chrono::seconds(10)));
}

TEST(RateLimiter, NewKeysShareOneWindowWhenFull) {
    // The third argument bounds the keys that get a window of their own. With a and b held, c and
    // d fall into one common window, which has room for a single call.
    RateLimiter limiter(1, std::chrono::seconds(10), 2);
    const auto t0 = RateLimiter::Clock::now();
    EXPECT_TRUE(limiter.allow("a", t0));
    EXPECT_TRUE(limiter.allow("b", t0));
    EXPECT_TRUE(limiter.allow("c", t0));                             // the shared window
    EXPECT_FALSE(limiter.allow("d", t0));                            // used up by "c"
    EXPECT_TRUE(limiter.allow("d", t0 + std::chrono::seconds(11)));  // expired ones pruned
}

TEST(Store, ReopensAndKeepsData) {
    TempFolder dir;
    const std::string path = (dir.path() / "db.sqlite").string();
    {
        // The inner scope closes this store before the same file is opened again below.
        auto store = SqliteStore::open(path);
        ASSERT_TRUE(store);
        Account a;
        a.name = "alice";
        a.password_hash = "x";
        ASSERT_TRUE(store.value()->insert_account(a));
        ASSERT_TRUE(store.value()->insert_token("d1", "alice", 1, 5));
    }
    auto store = SqliteStore::open(path);
    ASSERT_TRUE(store);
    auto found = store.value()->find_account("alice");
    // Two layers are checked: the query worked, and it found an account.
    ASSERT_TRUE(found && found.value());
    // No status was set before the insert, yet the account reads back as pending.
    EXPECT_EQ(found.value()->status, AccountStatus::pending);
    // Tokens of an account that is not active do not authenticate.
    auto owner = store.value()->token_owner("d1", 0);
    // The lookup itself succeeds; the refusal shows as an empty owner inside the result.
    ASSERT_TRUE(owner);
    EXPECT_FALSE(owner.value().has_value());
}

TEST(Store, OnlyTheTokenDigestIsStored) {
    ServiceUnderTest service;
    const std::string token = service.make_user("alice");
    ASSERT_TRUE(valid_token(token));
    sqlite3* db = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(service.config().database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT digest FROM tokens WHERE name = 'alice'", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // Copied into a string because SQLite's text pointer is valid only until the statement is
    // stepped again or finalized.
    const std::string digest(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    EXPECT_EQ(digest, sha256_hex(token));
    EXPECT_NE(digest, token);
    // The statement goes first, since sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

}  // namespace
}  // namespace brindlecap::service::testing
