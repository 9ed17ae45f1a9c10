/*
 * Signs data with freshly made keys and checks that verify_minisign accepts only the untouched
 * combination of data, signature, key and version. The fixture gives each test its own signer and
 * the public key parsed from that signer's setting text. Most refusal tests first show that the
 * unmodified signature passes or that signing worked, then change one thing.
 */
#include "backend/updater/minisign.hpp"

#include <gtest/gtest.h>

#include "signing.hpp"

namespace brindlecap::updater {
namespace {

using testing::SigningKey;
using testing::to_base64;

// The span points into the string and copies nothing, so the string has to outlive its use.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class Minisign : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so no test works with a
        // missing signer or an unparsed key.
        ASSERT_TRUE(signer.ok());
        auto parsed = parse_minisign_key(signer.pubkey_setting());
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        key = *parsed;
    }
    SigningKey signer;
    MinisignKey key;
    const std::string data = "#!/bin/sh\necho installer\n";
};

TEST_F(Minisign, KeySettingIs152Base64Characters) {
    EXPECT_EQ(signer.pubkey_setting().size(), 152u);
}

TEST_F(Minisign, AcceptsTheCliSignatureInPlainAndBase64Form) {
    auto sig = signer.sign(data, "version:0.2.0");
    ASSERT_FALSE(sig.empty());
    // With nullopt there is no version to look for; the calls below also require the trusted
    // comment to name 0.2.0.
    EXPECT_TRUE(verify_minisign(key, bytes_of(data), sig, std::nullopt).ok());
    EXPECT_TRUE(verify_minisign(key, bytes_of(data), sig, "0.2.0").ok());
    EXPECT_TRUE(verify_minisign(key, bytes_of(data), to_base64(sig), "0.2.0").ok());
}

TEST_F(Minisign, RefusesAnyChangeToDataSignatureOrTrustedComment) {
    auto sig = signer.sign(data, "timestamp:1\tversion:0.2.0");
    ASSERT_FALSE(sig.empty());
    ASSERT_TRUE(verify_minisign(key, bytes_of(data), sig, "0.2.0").ok());

    std::string flipped = data;
    // Turns the b of /bin into a c: a single bit changes and the length stays the same.
    flipped[3] ^= 0x01;
    EXPECT_FALSE(verify_minisign(key, bytes_of(flipped), sig, "0.2.0").ok());

    // A different trusted comment breaks the global signature.
    auto edited = sig;
    // The edited version is also the one asked for below, so the version comparison alone would
    // pass and only the signature can refuse it.
    edited.replace(edited.find("0.2.0"), 5, "0.3.0");
    EXPECT_FALSE(verify_minisign(key, bytes_of(data), edited, "0.3.0").ok());

    // Another key with the same key id is not enough.
    SigningKey other;
    ASSERT_TRUE(other.ok());
    auto other_key = parse_minisign_key(other.pubkey_setting());
    ASSERT_TRUE(other_key.ok());
    // With equal ids the key cannot be turned away by its id, so the refusal has to come from the
    // signature check.
    other_key->key_id = key.key_id;
    EXPECT_FALSE(verify_minisign(*other_key, bytes_of(data), sig, "0.2.0").ok());
}

TEST_F(Minisign, TrustedCommentMustNameTheOfferedVersion) {
    struct Case {
        const char* comment;
        bool accepted;
    };
    // Fields are separated by tabs and matched whole. The 0.2.0 inside the file name does not
    // count, a second version field spoils a matching first one, and a space after the colon
    // becomes part of the value.
    const Case cases[] = {
        {"version:0.2.0", true},
        {"timestamp:1767225600\tfile:Brindlecap_0.2.0_x64-setup.run\tversion:0.2.0", true},
        {"version:0.3.0", false},
        {"version:0.2.0-rc.1", false},
        {"timestamp:1767225600\tfile:Brindlecap_0.2.0_x64-setup.run", false},
        {"version:0.2.0\tversion:0.3.0", false},
        {"version: 0.2.0", false},
    };
    for (const auto& c : cases) {
        // Each comment is properly signed, so a refusal can only be about what the comment says.
        auto sig = signer.sign(data, c.comment);
        ASSERT_FALSE(sig.empty()) << c.comment;
        EXPECT_EQ(verify_minisign(key, bytes_of(data), sig, "0.2.0").ok(), c.accepted) << c.comment;
    }
}

TEST_F(Minisign, RefusesMalformedKeysAndSignatures) {
    EXPECT_FALSE(parse_minisign_key("").ok());
    EXPECT_FALSE(parse_minisign_key("not base64!").ok());
    // The outer base64 is valid here; the key line inside is four characters, at most three bytes,
    // too short for a key.
    EXPECT_FALSE(parse_minisign_key(to_base64("untrusted comment: x\nRWQ=\n")).ok());
    EXPECT_FALSE(verify_minisign(key, bytes_of(data), "", std::nullopt).ok());
    EXPECT_FALSE(
        verify_minisign(key, bytes_of(data), "untrusted comment: x\nAAAA\n", std::nullopt).ok());
}

}  // namespace
}  // namespace brindlecap::updater
