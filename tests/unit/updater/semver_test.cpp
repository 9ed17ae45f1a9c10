/*
 * Checks parse_semver() against a table of accepted and refused texts, and compare_precedence()
 * along a list in ascending order.
 */
#include "backend/updater/semver.hpp"

#include <gtest/gtest.h>

namespace brindlecap::updater {
namespace {

TEST(SemVer, ParsesStrictlyAndWritesTheNormalForm) {
    struct Case {
        const char* text;
        const char* normal;  // nullptr: refused
    };
    // A lowercase "v" is dropped from the normal form. Leading zeros are refused in the core
    // numbers and in numeric pre-release parts, but allowed in build metadata, as in "+001". The
    // last entry is 2^64, one more than an unsigned 64-bit number can hold.
    const Case cases[] = {
        {"0.2.0", "0.2.0"},
        {"v1.2.3", "1.2.3"},
        {"1.0.0-rc.1+build.5", "1.0.0-rc.1+build.5"},
        {"1.0.0-alpha-1", "1.0.0-alpha-1"},
        {"1.0.0+001", "1.0.0+001"},
        {"01.0.0", nullptr},
        {"1.0", nullptr},
        {"1.0.0.0", nullptr},
        {"1.0.0-01", nullptr},
        {"1.0.0-", nullptr},
        {"1.0.0-a..b", nullptr},
        {"1.0.0+", nullptr},
        {"1.0.0-a_b", nullptr},
        {" 1.0.0", nullptr},
        {"V1.0.0", nullptr},
        {"18446744073709551616.0.0", nullptr},
    };
    for (const auto& c : cases) {
        auto v = parse_semver(c.text);
        if (c.normal) {
            // ASSERT rather than EXPECT, because the next line dereferences the result.
            ASSERT_TRUE(v) << c.text;
            EXPECT_EQ(v->text(), c.normal);
        } else {
            EXPECT_FALSE(v) << c.text;
        }
    }
}

TEST(SemVer, PrecedenceFollowsSemver2) {
    // Each is lower than the next.
    const char* ordered[] = {"0.1.0-alpha",  "0.1.0-alpha.1", "0.1.0-alpha.beta", "0.1.0-beta",
                             "0.1.0-beta.2", "0.1.0-beta.11", "0.1.0-rc.1",       "0.1.0",
                             "0.1.1",        "0.2.0",         "0.10.0",           "1.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = parse_semver(ordered[i]);
        auto b = parse_semver(ordered[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(compare_precedence(*a, *b) < 0) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_TRUE(compare_precedence(*b, *a) > 0);
    }
    // Build metadata takes no part in precedence.
    EXPECT_TRUE(compare_precedence(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")) == 0);
}

}  // namespace
}  // namespace brindlecap::updater
