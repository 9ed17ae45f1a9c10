/*
 * Feeds release manifests and dates as literal text to the parsers, with no network or files
 * involved. The first test takes each manifest through both read_release, which wants parsed JSON,
 * and read_release_text, which parses for itself, and requires them to agree on validity. The
 * other two cover text that is not exactly one JSON value and the date format that pub_date has to
 * follow.
 */
#include "backend/updater/manifest.hpp"

#include <string>

#include <gtest/gtest.h>

namespace brindlecap::updater {
namespace {

using nlohmann::json;

// The normalised form: H.EXAMPLE and the segments x/.. in one case below have to come out as this
// same address.
constexpr const char* kUrl = "https://h.example/updates/Brindlecap_0.2.0_x64-setup.run";

TEST(ReleaseManifest, ReadsEveryShape) {
    struct Case {
        const char* what;
        const char* manifest;
        // When this is null the url is not looked at either.
        const char* version;  // nullptr: invalid
        const char* url;
    };
    // Arrays are read by position: version, notes, pub_date, platforms, url, signature. The array
    // of five therefore lacks its signature and is invalid, while null may fill a place that is
    // not used. Having both version and name is refused even when they are equal, and a platforms
    // object wins over a flat url beside it.
    const Case cases[] = {
        {"platforms object",
         R"({"version":"0.2.0","notes":"n","pub_date":"2026-12-30T10:00:00Z","platforms":{
            "windows-x86_64":{"url":"https://other/x","signature":"w"},
            "linux-x86_64":{"url":"https://h.example/updates/Brindlecap_0.2.0_x64-setup.run",
                            "signature":"s"}}})",
         "0.2.0", kUrl},
        {"name for version",
         R"({"name":"v0.2.0","url":"https://H.EXAMPLE/updates/x/../Brindlecap_0.2.0_x64-setup.run","signature":"s"})",
         "0.2.0", kUrl},
        {"platform entry as array",
         R"({"version":"0.2.0","platforms":{"linux-x86_64":["https://h.example/a","s"]}})", "0.2.0",
         "https://h.example/a"},
        {"array of six", R"(["0.2.0",null,null,null,"https://h.example/a","s"])", "0.2.0",
         "https://h.example/a"},
        {"array with platforms",
         R"(["0.2.0","notes","2026-12-30T10:00:00+01:00",{"linux-x86_64":["https://h.example/b","s"]},null,null])",
         "0.2.0", "https://h.example/b"},
        {"platforms win over flat",
         R"({"version":"0.2.0","url":"https://h.example/flat","signature":"s","platforms":{"linux-x86_64":{"url":"https://h.example/p","signature":"s"}}})",
         "0.2.0", "https://h.example/p"},
        {"version and name",
         R"({"version":"0.2.0","name":"0.2.0","url":"https://h.example/a","signature":"s"})",
         nullptr, nullptr},
        {"no version", R"({"url":"https://h.example/a","signature":"s"})", nullptr, nullptr},
        {"version not semver", R"({"version":"0.2","url":"https://h.example/a","signature":"s"})",
         nullptr, nullptr},
        {"flat without signature", R"({"version":"0.2.0","url":"https://h.example/a"})", nullptr,
         nullptr},
        {"flat without url", R"({"version":"0.2.0","signature":"s"})", nullptr, nullptr},
        {"platform missing",
         R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://h.example/a","signature":"s"}}})",
         nullptr, nullptr},
        {"entry without signature",
         R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h.example/a"}}})",
         nullptr, nullptr},
        {"bad pub_date",
         R"({"version":"0.2.0","pub_date":"30/12/2026","url":"https://h.example/a","signature":"s"})",
         nullptr, nullptr},
        {"notes not text",
         R"({"version":"0.2.0","notes":5,"url":"https://h.example/a","signature":"s"})", nullptr,
         nullptr},
        {"url not a url", R"({"version":"0.2.0","url":"not a url","signature":"s"})", nullptr,
         nullptr},
        {"array of five", R"(["0.2.0",null,null,null,"https://h.example/a"])", nullptr, nullptr},
        {"not an object", R"("0.2.0")", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto release = read_release(json::parse(c.manifest), "linux-x86_64");
        // Compared before the split into valid and invalid cases, so that the two entry points are
        // also held to the same refusals.
        EXPECT_EQ(read_release_text(c.manifest, "linux-x86_64").ok(), release.ok()) << c.what;
        if (!c.version) {
            EXPECT_FALSE(release.ok()) << c.what;
            // A failed result holds no release, so the field checks below must not be reached.
            continue;
        }
        ASSERT_TRUE(release.ok()) << c.what;
        EXPECT_EQ(release->version.text(), c.version) << c.what;
        EXPECT_EQ(release->url, c.url) << c.what;
        // Every valid case signs its Linux entry with s, whereas the Windows entry in the first
        // case carries w, so choosing the wrong platform shows up here.
        EXPECT_EQ(release->signature, "s") << c.what;
    }
}

TEST(ReleaseManifest, TextThatIsNotOneJsonValueIsInvalid) {
    const std::string valid = R"({"version":"0.2.0","url":"https://h.example/a","signature":"s"})";
    // Shows that the base text is accepted, so the refusals of its variants below come from the
    // one thing changed in each.
    ASSERT_TRUE(read_release_text(valid, "linux-x86_64").ok());
    // In order: nothing at all, an object without its closing brace, a second value after the
    // first, a byte that can never occur in UTF-8, and a byte order mark with no value behind it.
    for (const std::string& text : {std::string(), valid.substr(0, valid.size() - 1), valid + " {}",
                                    valid + "\xff", std::string("\xef\xbb\xbf")}) {
        EXPECT_FALSE(read_release_text(text, "linux-x86_64").ok()) << text;
    }
}

TEST(ReleaseManifest, Rfc3339DateTimes) {
    // Lower-case t and z, a leap second of 60, fractions of any length shown here and an offset of
    // -00:00 all count as valid. 29 February passes because 2024 is a leap year.
    for (const char* ok : {"2026-12-30T10:00:00Z", "2026-12-30t10:00:00z", "2024-02-29T23:59:60Z",
                           "2026-12-30T10:00:00.123456+05:30", "2026-12-30T10:00:00-00:00"}) {
        EXPECT_TRUE(is_rfc3339(ok)) << ok;
    }
    // Each of these breaks a rule that a loose parser might let through: a missing offset, a space
    // in place of the T, 29 February in 2025, hour 24, a dot with no digits after it, an offset
    // without its colon, or a trailing space.
    for (const char* bad :
         {"2026-12-30", "2026-12-30T10:00:00", "2026-12-30 10:00:00Z", "2025-02-29T10:00:00Z",
          "2026-13-01T10:00:00Z", "2026-12-30T24:00:00Z", "2026-12-30T10:00:00.Z",
          "2026-12-30T10:00:00+0530", "2026-12-30T10:00:00Z ", "Wed, 30 Dec 2026 10:00:00 GMT"}) {
        EXPECT_FALSE(is_rfc3339(bad)) << bad;
    }
}

}  // namespace
}  // namespace brindlecap::updater
