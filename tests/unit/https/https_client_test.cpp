/*
 * Runs https_get against a TLS server that each test starts for itself, except the one on
 * malformed URLs, which needs none. A lambda makes the server's reply, and server.request() gives
 * a request that already reaches this server and accepts its certificate. The tests then alter
 * single parts of the request or the reply. An outcome holds a response or else a fault, and
 * server.requests() lists what arrived, which tells a request stopped before sending from one that
 * was answered.
 */
#include "platform/https_client.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "support/tls_test_server.hpp"

namespace brindlecap {
namespace {

using namespace std::chrono_literals;
using platform::https_get;
using platform::HttpsFault;
using testing::TlsReply;
using testing::TlsRequest;
using testing::TlsTestServer;

TEST(HttpsClient, AnswersStatusBodyAndLength) {
    TlsTestServer server([](const TlsRequest& r) {
        return TlsReply{
            200, {{"Content-Type", "application/json"}}, "{\"path\":\"" + r.target + "\"}"};
    });
    auto request = server.request("/v1/me?x=1");
    request.headers = {{"Authorization", "Bearer secret-token"}, {"Cache-Control", "no-store"}};
    // Spelled in lower case although the header is not. Marking a header as sensitive must not
    // change what is sent, as the server's record shows below.
    request.sensitive_headers = {"authorization"};
    auto outcome = https_get(request);
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->status, 200);
    EXPECT_EQ(outcome.response->body, "{\"path\":\"/v1/me?x=1\"}");
    EXPECT_EQ(outcome.response->content_length, outcome.response->body.size());

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(seen[0].header("Cache-Control"), "no-store");
    EXPECT_EQ(seen[0].body, "");
}

TEST(HttpsClient, RedirectIsAnsweredNotFollowed) {
    TlsTestServer server([](const TlsRequest& r) {
        // Reached only if the client follows the redirect, which would show as status 200 and a
        // second recorded request.
        if (r.target == "/elsewhere")
            return TlsReply{200, {}, "followed"};
        return TlsReply{302, {{"Location", "/elsewhere"}}, "moved"};
    });
    auto outcome = https_get(server.request("/updates/latest.json"));
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->status, 302);
    EXPECT_EQ(outcome.response->body, "moved");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpsClient, BodyLimit) {
    struct Case {
        const char* name;
        TlsReply::Framing framing;
        std::size_t size;
        bool accepted;
    };
    // No limit is set in this test, so the 4096 comes with the request from server.request(); if
    // that changes, these sizes must too. Chunked and until-close replies announce no length, so
    // the client has to count what it receives.
    std::vector<Case> cases = {
        {"announced, at the limit", TlsReply::Framing::content_length, 4096, true},
        {"announced, one over", TlsReply::Framing::content_length, 4097, false},
        {"chunked, at the limit", TlsReply::Framing::chunked, 4096, true},
        {"chunked, one over", TlsReply::Framing::chunked, 4097, false},
        {"until close, at the limit", TlsReply::Framing::until_close, 4096, true},
        {"until close, one over", TlsReply::Framing::until_close, 4097, false},
        {"empty", TlsReply::Framing::content_length, 0, true},
    };
    for (const auto& c : cases) {
        TlsTestServer server([&c](const TlsRequest&) {
            TlsReply reply{200, {}, std::string(c.size, 'b')};
            reply.framing = c.framing;
            // Pieces of 1000 bytes make the client add up several reads: 4097 bytes arrive as four
            // full pieces and 97 bytes, and only the last piece crosses the limit.
            reply.trickle_piece = 1000;
            return reply;
        });
        auto outcome = https_get(server.request("/"));
        if (c.accepted) {
            ASSERT_TRUE(outcome.response) << c.name;
            EXPECT_EQ(outcome.response->body.size(), c.size) << c.name;
        } else {
            EXPECT_FALSE(outcome.response) << c.name;
            EXPECT_EQ(outcome.fault, HttpsFault::too_large) << c.name;
        }
    }
}

TEST(HttpsClient, AnnouncedLengthFailsBeforeTheBody) {
    // The body would take a minute to arrive; the announced length alone must fail it.
    TlsTestServer server([](const TlsRequest&) {
        // One more than max_body below. The 600 bytes, sent ten at a time with a second between,
        // would need about a minute.
        TlsReply reply{200, {{"Content-Length", "268435457"}}, std::string(600, 'x')};
        reply.trickle_piece = 10;
        reply.trickle_delay = 1000ms;
        return reply;
    });
    auto request = server.request("/installer");
    request.max_body = 268435456;
    // Well above the five seconds checked at the end, so the time limit cannot be what ends the
    // request.
    request.timeout = 20s;
    auto before = std::chrono::steady_clock::now();
    auto outcome = https_get(request);
    EXPECT_FALSE(outcome.response);
    EXPECT_EQ(outcome.fault, HttpsFault::too_large);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST(HttpsClient, TimeLimitCoversTheWholeRequest) {
    struct Case {
        const char* name;
        TlsReply reply;
    };
    TlsReply stalled{200, {}, "late"};
    stalled.stall = 3000ms;
    TlsReply trickled{200, {}, std::string(40, 't')};
    trickled.trickle_piece = 4;
    // Ten pieces of 4 bytes take well over a second against a limit of 600 ms. A limit that
    // started anew with each piece would never run out.
    trickled.trickle_delay = 150ms;  // every piece in time, the whole body not
    std::vector<Case> cases = {{"stalled answer", stalled}, {"trickled body", trickled}};
    for (const auto& c : cases) {
        TlsTestServer server([&c](const TlsRequest&) { return c.reply; });
        auto request = server.request("/");
        request.timeout = 600ms;
        auto outcome = https_get(request);
        EXPECT_FALSE(outcome.response) << c.name;
        EXPECT_EQ(outcome.fault, HttpsFault::timeout) << c.name;
    }
}

TEST(HttpsClient, OnlyHttpsUrls) {
    // The last one has the right scheme but contains a line break, which could otherwise start a
    // header of its own.
    for (std::string url : {"http://127.0.0.1:1/", "ftp://127.0.0.1/", "file:///etc/passwd",
                            "127.0.0.1/", "", "https://127.0.0.1/\r\nX: y"}) {
        platform::HttpsRequest request;
        request.url = url;
        auto outcome = https_get(request);
        EXPECT_FALSE(outcome.response) << url;
        // No server runs here, so bad_url and not a connection failure shows that the URL is
        // judged first.
        EXPECT_EQ(outcome.fault, HttpsFault::bad_url) << url;
    }
}

TEST(HttpsClient, TrustsOnlyThePinnedCa) {
    TlsTestServer server([](const TlsRequest&) { return TlsReply{200, {}, "ok"}; });
    auto wrong = server.request("/");
    // A freshly made CA that did not sign this server's certificate.
    wrong.ca_pem = testing::make_test_pki().ca_pem;
    EXPECT_FALSE(https_get(wrong).response);

    auto empty = server.request("/");
    // A pin that is set but holds no certificate must fail as well; it is reset() below that
    // removes the pin.
    empty.ca_pem = std::string();
    EXPECT_FALSE(https_get(empty).response);

    // This build trusts the system store, which does not hold the test CA.
    auto system = server.request("/");
    system.ca_pem.reset();
    EXPECT_FALSE(https_get(system).response);

    // The unaltered request must work, so the failures above come from the CA alone.
    EXPECT_TRUE(https_get(server.request("/")).response);
    // Only the last request arrived: the other three ended before any HTTP was sent.
    EXPECT_TRUE(server.requests().size() == 1);
}

TEST(HttpsClient, HeaderInjectionIsRefused) {
    TlsTestServer server([](const TlsRequest&) { return TlsReply{200, {}, "ok"}; });
    auto request = server.request("/");
    request.headers = {{"Authorization", "Bearer a\r\nX-Evil: 1"}};
    EXPECT_FALSE(https_get(request).response);
    // The refusal comes before sending, so not even the part ahead of the line break reaches the
    // server.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace brindlecap
