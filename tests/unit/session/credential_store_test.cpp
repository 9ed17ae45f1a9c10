/*
 * Exercises the credential store kept in the Secret Service: replacing, reading and erasing blobs,
 * keeping targets apart, and failing when no service answers. The first two tests skip without a
 * reachable service and erase what they wrote under random targets; the last one runs in a child
 * process whose session bus address leads nowhere.
 */
#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace brindlecap::platform {
namespace {

// A target of its own per run, so parallel runs and a user's real items are never touched.
std::string fresh_target() {
    std::random_device rd;
    return "Brindlecap/test-" + std::to_string(rd()) + std::to_string(rd()) + "/v1/session";
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(SecretServiceStoreTest, WritesReplacesReadsAndDeletes) {
    if (!secret_service_reachable())
        GTEST_SKIP() << "no Secret Service on the session bus";
    auto store = make_secret_service_store();
    const std::string target = fresh_target();

    // Absent is a state of its own, distinct from failure, so a caller can tell an empty store
    // from an unreachable one.
    EXPECT_EQ(store->read(target).state, CredentialLookup::State::absent);
    const std::string first(64, 'a');
    const std::string second = "0123456789ABCDEF" + std::string(48, 'f');
    ASSERT_TRUE(store->write(target, bytes_of(first)));
    // Writing to a target that already has a blob must replace it; the read below has to return
    // the second one.
    ASSERT_TRUE(store->write(target, bytes_of(second)));
    auto read = store->read(target);
    ASSERT_EQ(read.state, CredentialLookup::State::present);
    EXPECT_EQ(read.blob, bytes_of(second));

    // A blob is kept byte for byte, whatever it holds.
    const std::vector<std::uint8_t> odd = {0x00, 0xff, 0x0a, 0x80};
    // The zero byte would end a C string, and 0xff is never valid UTF-8, so handling the blob as
    // text would damage it.
    ASSERT_TRUE(store->write(target, odd));
    EXPECT_EQ(store->read(target).blob, odd);

    ASSERT_TRUE(store->erase(target));
    EXPECT_EQ(store->read(target).state, CredentialLookup::State::absent);
    // Erasing a target that is already gone counts as success, so an erase can be repeated.
    EXPECT_TRUE(store->erase(target));
}

TEST(SecretServiceStoreTest, TargetsAreSeparate) {
    if (!secret_service_reachable())
        GTEST_SKIP() << "no Secret Service on the session bus";
    auto store = make_secret_service_store();
    const std::string one = fresh_target();
    const std::string two = fresh_target();
    ASSERT_TRUE(store->write(one, bytes_of(std::string(64, '1'))));
    EXPECT_EQ(store->read(two).state, CredentialLookup::State::absent);
    // Erasing the absent target must succeed without touching the other one, which the next line
    // reads again.
    ASSERT_TRUE(store->erase(two));
    EXPECT_EQ(store->read(one).state, CredentialLookup::State::present);
    ASSERT_TRUE(store->erase(one));
}

// No plaintext fallback: without a reachable service every operation fails, and fails fast.
TEST(SecretServiceStoreTest, WithoutASessionBusEveryOperationFails) {
    // The threadsafe style runs the test binary anew for the child, so it inherits no bus
    // connection opened by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through stderr: the write error, the erase error, and 1 if the read gave
    // the failure state, joined by bars. The pattern is anchored at both ends, so other output on
    // stderr would fail it too.
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brindlecap-bus", 1);
            ::unsetenv("DISPLAY");
            auto store = make_secret_service_store();
            const std::string target = fresh_target();
            Status written = store->write(target, bytes_of(std::string(64, 'a')));
            bool read_failed = store->read(target).state == CredentialLookup::State::failure;
            Status erased = store->erase(target);
            std::fprintf(stderr, "%s|%s|%d", written.ok() ? "ok" : written.error().c_str(),
                         erased.ok() ? "ok" : erased.error().c_str(), read_failed ? 1 : 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^Windows Credential Manager is unavailable\\.\\|Windows Credential Manager is "
        "unavailable\\.\\|1$");
}

}  // namespace
}  // namespace brindlecap::platform
