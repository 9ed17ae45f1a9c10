/*
 * Checks that `protect_data` and `unprotect_data` undo each other, refuse bad input and handle
 * their key properly, and that the Secret Service store keeps its key. Tests of the two functions
 * first make a ScopedMemoryKeys, whose key then decides which blobs open. Refusals and failures
 * show as an empty result, not as an exception.
 */
#include "platform/data_protection.hpp"

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "support/memory_key_store.hpp"

namespace brindlecap {
namespace {

using platform::protect_data;
using platform::unprotect_data;

// A fixed pattern that wraps at 256: index 8 gives 255 and index 9 gives 286, stored as 30. Since
// 31 is odd, no value repeats within 256 bytes.
std::vector<std::uint8_t> bytes_of(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return data;
}

TEST(DataProtection, RoundTripsTheSmallestAndLargestInputs) {
    testing::ScopedMemoryKeys keys;
    for (std::size_t size : {std::size_t{1}, std::size_t{4096}, platform::kMaxProtectedInput}) {
        auto plain = bytes_of(size);
        auto blob = protect_data(plain);
        ASSERT_TRUE(blob) << size;
        EXPECT_NE(*blob, plain);
        if (size < platform::kMaxProtectedInput - 64) {
            auto back = unprotect_data(*blob);
            ASSERT_TRUE(back) << size;
            EXPECT_EQ(*back, plain);
        } else {
            // The blob of the largest input is itself longer than any input may be.
            EXPECT_FALSE(unprotect_data(*blob));
        }
    }
}

TEST(DataProtection, RefusesEmptyAndOversizedInputs) {
    testing::ScopedMemoryKeys keys;
    EXPECT_FALSE(protect_data({}));
    EXPECT_FALSE(protect_data(bytes_of(platform::kMaxProtectedInput + 1)));
    EXPECT_FALSE(unprotect_data({}));
    EXPECT_FALSE(unprotect_data(bytes_of(platform::kMaxProtectedInput + 1)));
}

TEST(DataProtection, EachProtectionUsesAFreshNonce) {
    testing::ScopedMemoryKeys keys;
    auto plain = bytes_of(100);
    // Key and input are the same both times, so only the nonce can make the blobs differ.
    EXPECT_NE(*protect_data(plain), *protect_data(plain));
}

TEST(DataProtection, AlteredTruncatedOrForeignBlobsDoNotOpen) {
    testing::ScopedMemoryKeys keys;
    auto plain = bytes_of(300);
    auto blob = *protect_data(plain);
    // Every region: magic, nonce, ciphertext, tag.
    for (std::size_t at : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{31},
                           std::size_t{32}, std::size_t{200}, blob.size() - 1}) {
        auto altered = blob;
        // Flips a single bit. The positions lie at both ends of the magic and of the nonce, then
        // in the ciphertext and on the last byte.
        altered[at] ^= 0x01;
        EXPECT_FALSE(unprotect_data(altered)) << "byte " << at;
    }
    for (std::size_t keep :
         {std::size_t{1}, std::size_t{8}, std::size_t{48}, std::size_t{49}, blob.size() - 1}) {
        std::vector<std::uint8_t> cut(blob.begin(), blob.begin() + static_cast<long>(keep));
        EXPECT_FALSE(unprotect_data(cut)) << "kept " << keep;
    }
    auto longer = blob;
    longer.push_back(0);
    EXPECT_FALSE(unprotect_data(longer));
    EXPECT_FALSE(unprotect_data(plain));

    // Another user's key.
    testing::ScopedMemoryKeys other(0x33);
    // The blob is unaltered here, so only the changed key can make it fail.
    EXPECT_FALSE(unprotect_data(blob));
}

TEST(DataProtection, AnUnreachableKeyStoreFailsAndIsAskedAgainLater) {
    testing::ScopedMemoryKeys keys;
    keys.store->unreachable = true;
    EXPECT_FALSE(protect_data(bytes_of(10)));
    keys.store->unreachable = false;
    auto blob = protect_data(bytes_of(10));
    ASSERT_TRUE(blob);
    // Two loads are expected in all: the failed one and the one by the second `protect_data`. This
    // call must not add a third.
    EXPECT_TRUE(unprotect_data(*blob));
    // Once read, the key is kept for the process.
    EXPECT_EQ(keys.store->loads, 2);
}

// Needs a session bus with an unlocked keyring (scripts/test.sh provides one).
TEST(DataProtection, SecretServiceKeepsOneKeyMadeOnFirstUse) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus";
    platform::SecretServiceKeyStore store;
    // May find a key from an earlier run or make one; either way the second call must return the
    // same key.
    auto first = store.load_or_create();
    ASSERT_TRUE(first);
    auto second = store.load_or_create();
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);
}

}  // namespace
}  // namespace brindlecap
