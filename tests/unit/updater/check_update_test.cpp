/*
 * Runs check_update and fetch_limited against a local TLS endpoint that each test creates for
 * itself through UpdateWorld. A test serves a reply under a path, makes the call and compares what
 * comes back. The manifest table keeps one world and replaces the reply at /updates/latest.json
 * before each call, so the cases run in turn and not side by side. The remaining tests change the
 * environment, or call the fetch helper directly with tight limits on size and time.
 */
#include <gtest/gtest.h>

#include "backend/updater/fetch.hpp"
#include "update_fixture.hpp"

namespace brindlecap::updater {
namespace {

using nlohmann::json;
using testing::manifest_for;
using testing::TlsReply;
using testing::UpdateWorld;

// What check_update answers: the offered version, null, or a rejection.
std::string outcome(const UpdateEnv& env) {
    auto r = check_update(env);
    if (!r.ok())
        return "<rejected>";
    // The first star unwraps the result and the second the value inside it, which may be empty, so
    // the failure check above has to come first.
    return *r ? **r : "null";
}

// Pads the notes so that the whole manifest has exactly `size` bytes.
std::string manifest_of_size(const std::string& pinned, std::size_t size) {
    json m = json::parse(manifest_for("0.2.0", pinned, "sig"));
    // With the notes emptied, the dump measures everything else, including the quotes around them.
    // Each letter n then adds exactly one byte, as it needs no escaping. If the bare manifest took
    // 300 bytes, a size of 32768 would need 32468 letters. The size must not be below the bare
    // length, because the unsigned subtraction would wrap to a huge count.
    m["notes"] = "";
    auto bare = m.dump().size();
    m["notes"] = std::string(size - bare, 'n');
    return m.dump();
}

TEST(CheckUpdate, ManifestCases) {
    UpdateWorld w;
    const auto pinned = w.endpoint.pinned("0.2.0");
    // The pin cases rebuild the address by hand with this port, so that each differs from the
    // pinned one in a single respect.
    const auto port = std::to_string(w.endpoint.server().port());
    struct Case {
        std::string what;
        TlsReply reply;
        std::string expected;
    };
    auto ok = [](std::string body) { return TlsReply{200, {}, std::move(body)}; };
    auto flat = [](json m) { return m.dump(); };
    // The running version is 0.1.0, so that release gives null, as does 0.1.0-rc.1, which sorts
    // before it. The nested arrays are 16384 + 16384 = 32768 bytes, a size accepted two cases
    // earlier, so it is their content that is refused and not their length. Capitals in the scheme
    // and dot segments vanish when the address is normalised, so those two still match the pin.
    const std::vector<Case> cases = {
        {"newer release", ok(manifest_for("0.2.0", pinned, "sig")), "0.2.0"},
        {"exactly 32768 bytes", ok(manifest_of_size(pinned, 32768)), "0.2.0"},
        {"32769 bytes", ok(manifest_of_size(pinned, 32769)), "<rejected>"},
        {"32769 bytes, chunked",
         [&] {
             // Chunked framing announces no total length, so the limit has to hold against the
             // bytes as they arrive.
             TlsReply r{200, {}, manifest_of_size(pinned, 32769)};
             r.framing = TlsReply::Framing::chunked;
             return r;
         }(),
         "<rejected>"},
        {"status 204", TlsReply{204, {}, ""}, "<rejected>"},
        {"status 201 with a manifest", TlsReply{201, {}, manifest_for("0.2.0", pinned, "sig")},
         "<rejected>"},
        {"redirect", TlsReply{302, {{"Location", "/updates/other.json"}}, ""}, "<rejected>"},
        {"not JSON", ok("version: 0.2.0"), "<rejected>"},
        {"deeply nested", ok(std::string(16384, '[') + std::string(16384, ']')), "<rejected>"},
        {"same version", ok(manifest_for("0.1.0", w.endpoint.pinned("0.1.0"), "sig")), "null"},
        {"older pre-release", ok(manifest_for("0.1.0-rc.1", w.endpoint.pinned("0.1.0-rc.1"), "s")),
         "null"},
        {"flat form", ok(flat({{"name", "0.2.0"}, {"url", pinned}, {"signature", "s"}})), "0.2.0"},
        {"flat without signature", ok(flat({{"version", "0.2.0"}, {"url", pinned}})), "<rejected>"},
        {"no entry for this platform",
         ok(flat({{"version", "0.2.0"},
                  {"platforms", {{"windows-x86_64", {{"url", pinned}, {"signature", "s"}}}}}})),
         "<rejected>"},
        {"pub_date not RFC 3339",
         ok(flat({{"version", "0.2.0"},
                  {"pub_date", "2026-12-30 10:00"},
                  {"url", pinned},
                  {"signature", "s"}})),
         "<rejected>"},
        {"no pub_date", ok(flat({{"version", "0.2.0"}, {"url", pinned}, {"signature", "s"}})),
         "0.2.0"},
        {"pin: other host",
         ok(manifest_for("0.2.0",
                         "https://127.0.0.2:" + port + "/updates/Brindlecap_0.2.0_x64-setup.run",
                         "s")),
         "<rejected>"},
        {"pin: other port",
         ok(manifest_for("0.2.0", "https://127.0.0.1:1/updates/Brindlecap_0.2.0_x64-setup.run",
                         "s")),
         "<rejected>"},
        {"pin: other path",
         ok(manifest_for(
             "0.2.0", "https://127.0.0.1:" + port + "/files/Brindlecap_0.2.0_x64-setup.run", "s")),
         "<rejected>"},
        {"pin: other version in the name",
         ok(manifest_for("0.2.0", w.endpoint.pinned("0.3.0"), "s")), "<rejected>"},
        {"pin: a query", ok(manifest_for("0.2.0", pinned + "?x=1", "s")), "<rejected>"},
        {"pin: plain http",
         ok(manifest_for(
             "0.2.0", "http://127.0.0.1:" + port + "/updates/Brindlecap_0.2.0_x64-setup.run", "s")),
         "<rejected>"},
        {"pin: scheme in capitals",
         ok(manifest_for("0.2.0",
                         "HTTPS://127.0.0.1:" + port + "/updates/Brindlecap_0.2.0_x64-setup.run",
                         "s")),
         "0.2.0"},
        {"pin: dot segments",
         ok(manifest_for(
             "0.2.0", "https://127.0.0.1:" + port + "/updates/x/../Brindlecap_0.2.0_x64-setup.run",
             "s")),
         "0.2.0"},
        {"version written with a v", ok(manifest_for("v0.2.0", pinned, "sig")), "0.2.0"},
    };
    for (const auto& c : cases) {
        w.endpoint.serve("/updates/latest.json", c.reply);
        EXPECT_EQ(outcome(w.env), c.expected) << c.what;
    }
}

TEST(CheckUpdate, HostCaseIsNormalised) {
    UpdateWorld w;
    // The manifest below spells the same host as LocalHost, so the offer stands only if the
    // comparison ignores the case of host names.
    w.env.service_host = "localhost:" + std::to_string(w.endpoint.server().port());
    w.endpoint.serve_manifest(
        manifest_for("0.2.0",
                     "https://LocalHost:" + std::to_string(w.endpoint.server().port()) +
                         "/updates/Brindlecap_0.2.0_x64-setup.run",
                     "sig"));
    EXPECT_EQ(outcome(w.env), "0.2.0");
}

TEST(CheckUpdate, MisconfiguredBuildOffersNothingWithoutAsking) {
    UpdateWorld w;
    // A valid newer release is on offer, so a null below comes from the configuration and not from
    // a lack of updates.
    w.endpoint.serve_manifest(manifest_for("0.2.0", w.endpoint.pinned("0.2.0"), "sig"));
    auto env = w.env;
    env.app_identifier = "net.example.other";
    EXPECT_EQ(outcome(env), "null");
    // Starting again from the unchanged environment leaves the empty key as the only fault.
    env = w.env;
    env.settings.pubkey.clear();
    EXPECT_EQ(outcome(env), "null");
    // Covers both calls above and shows that they ended before any request. It has to stay ahead
    // of the next call, for which no such count is checked.
    EXPECT_EQ(w.endpoint.requests_for("/updates/latest.json"), 0u);
    // A key that is no minisign key makes the updater unusable: a failure, not "no update".
    env = w.env;
    env.settings.pubkey = "bm90IGEga2V5";
    EXPECT_EQ(outcome(env), "<rejected>");
}

TEST(FetchLimited, StatusLengthAndTime) {
    UpdateWorld w;
    auto& server = w.endpoint.server();
    auto fetch = [&](const std::string& path, std::uint64_t limit, std::chrono::seconds time) {
        return updater::fetch_limited(server.url(path), limit, time, server.ca_pem());
    };
    w.endpoint.serve("/ok", {200, {}, std::string(100, 'a')});
    // The limit is inclusive: 100 bytes pass a limit of 100 and fail one of 99.
    EXPECT_EQ(fetch("/ok", 100, std::chrono::seconds(5)), std::string(100, 'a'));
    EXPECT_FALSE(fetch("/ok", 99, std::chrono::seconds(5)));

    // An announced length over the limit fails before the body is read.
    w.endpoint.serve("/announced", {200, {{"Content-Length", "1000000"}}, std::string(10, 'a')});
    // Only 10 bytes are sent, well below the limit of 100, so counting received bytes would not
    // trip it.
    EXPECT_FALSE(fetch("/announced", 100, std::chrono::seconds(5)));

    TlsReply slow{200, {}, "late"};
    // The stall of 2.5 seconds outlasts the one second allowed, while the four-byte body fits the
    // limit, so time is what ends this fetch.
    slow.stall = std::chrono::milliseconds(2500);
    w.endpoint.serve("/slow", slow);
    EXPECT_FALSE(fetch("/slow", 100, std::chrono::seconds(1)));

    // Path, limit, time and CA equal those of the first successful fetch; only the scheme differs.
    EXPECT_FALSE(updater::fetch_limited("http://127.0.0.1:" + std::to_string(server.port()) + "/ok",
                                        100, std::chrono::seconds(5), server.ca_pem()));
    // Without the test CA the server is not trusted.
    EXPECT_FALSE(updater::fetch_limited(server.url("/ok"), 100, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace brindlecap::updater
