/*
 * Runs the activate_profile command against a local TLS server and checks the reply, the store's
 * generation and the active profile. A test scripts one reply per bearer token with answer(), then
 * sends the command on its own thread or through activate_later(), and the server's handler looks
 * the token up under the same mutex. A successful activation moves the generation twice: once when
 * the previous profile is ended, before the request, and once when the confirmed profile is bound.
 * The overlap tests wait until the server has seen the first request before they send the next
 * command, which fixes the order in which the two began.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "session_fixtures.hpp"
#include "support/test_app.hpp"
#include "support/tls_test_server.hpp"

namespace brindlecap::session {
namespace {

namespace fs = std::filesystem;
using brindlecap::testing::TempHome;
using brindlecap::testing::TestApp;
using brindlecap::testing::TlsReply;
using brindlecap::testing::TlsRequest;
using brindlecap::testing::TlsTestServer;
using nlohmann::json;
using namespace std::chrono_literals;

// Sixty-four hex digits in both cases, so the token has a valid form and a change of case on its
// way into the header would show.
const std::string kToken = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF";
const std::string kOtherToken(64, 'c');
// Replies are compared as JSON text, so the expected sentences are dumped too and carry their
// quotes. This one answers a failed confirmation; kStorage answers a confirmed name that could not
// be bound, including one overtaken by a later command.
const std::string kUnverified = json("Could not verify the Brindlecap session.").dump();
const std::string kStorage = json("Could not access Brindlecap storage.").dump();

// A nonzero stall is how the tests below keep one activation pending while another command runs.
TlsReply identity(const std::string& username, std::chrono::milliseconds stall = 0ms) {
    TlsReply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = json{{"username", username}, {"admin", false}, {"owner", false}}.dump();
    reply.stall = stall;
    return reply;
}

// A body of exactly `size` bytes: a valid identity padded with white space.
std::string padded_identity(std::size_t size) {
    // The JSON text is 20 bytes long, so a size of 4096 adds 4076 spaces, which JSON allows after
    // the value. A size below 20 would cut the object short and make it invalid.
    std::string body = R"({"username":"alice"})";
    body.resize(size, ' ');
    return body;
}

// The service on 127.0.0.1: answers each token as scripted, and 401 to anything else.
class ActivationTest : public ::testing::Test {
  protected:
    // The backend needs the server's port and CA, so it is set up once the members exist. swap_ is
    // declared last and therefore destroyed first, while the server and the credentials are still
    // alive.
    void SetUp() override {
        swap_.emplace(SessionBackend{credentials, "127.0.0.1:" + std::to_string(server.port()),
                                     server.ca_pem()});
    }

    // The handler reads replies_ while serving requests, hence the lock. A second call for the
    // same token replaces its reply, which the table tests rely on.
    void answer(const std::string& token, TlsReply reply) {
        std::lock_guard lock(mutex_);
        replies_[token] = std::move(reply);
    }

    fw::CommandReply activate(const std::string& token) {
        return app.call("activate_profile", {{"token", token}});
    }

    // The token is copied into the task, so the caller's string need not outlive it. launch::async
    // makes the command start without waiting for get(), and the returned future blocks in its
    // destructor until the command ends, so the task cannot outlive a test that returns early.
    std::future<fw::CommandReply> activate_later(const std::string& token) {
        return std::async(std::launch::async, [this, token] { return activate(token); });
    }

    // Waits until the service has seen `count` requests in all.
    void wait_for_requests(std::size_t count) {
        // Up to 1000 naps of 10 ms give the request about ten seconds to arrive.
        for (int i = 0; i < 1000 && server.requests().size() < count; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        // The loop also ends when the time runs out, so the count is checked once more.
        ASSERT_GE(server.requests().size(), count);
    }

    // The data home is resolved first because the store keeps the canonical path as its base.
    fs::path profile_folder(const std::string& name) const {
        return fs::canonical(home.data_home()) / "app.brindlecap.net" / "profiles" /
               ("profile-" + name);
    }

    TempHome home;
    TestApp app;
    std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
    // mutex_ and replies_ must stay declared before server: its handler uses both, so they have to
    // exist before it starts and outlast it.
    std::mutex mutex_;
    std::map<std::string, TlsReply> replies_;
    TlsTestServer server{[this](const TlsRequest& request) {
        std::lock_guard lock(mutex_);
        auto bearer = request.header("Authorization");
        // "Bearer " is seven characters, so substr(7) leaves the bare token. A missing header,
        // another scheme or an unscripted token falls through to the 401 below. The scripted reply
        // is returned as a copy and stays in the map for further requests.
        if (bearer && bearer->starts_with("Bearer ")) {
            auto it = replies_.find(bearer->substr(7));
            if (it != replies_.end())
                return it->second;
        }
        TlsReply refused;
        refused.status = 401;
        refused.body = R"({"error":"unauthorized"})";
        return refused;
    }};
    std::optional<BackendSwap> swap_;
};

// With a fresh store at generation 0, the first activation ends at 2 and the repeated one at 4.
TEST_F(ActivationTest, BindsTheAccountsProfileAndRaisesTheGenerationByTwo) {
    answer(kToken, identity("alice_01"));
    const auto before = app.store.generation;

    auto reply = activate(kToken);
    ASSERT_FALSE(reply.rejected()) << reply.text();
    EXPECT_EQ(reply.text(), json("alice_01").dump());
    EXPECT_EQ(app.store.generation, before + 2);
    EXPECT_EQ(app.store.active_profile, "alice_01");
    EXPECT_EQ(app.store.storage_base, fs::canonical(home.data_home()));
    EXPECT_TRUE(fs::is_directory(profile_folder("alice_01")));
    EXPECT_TRUE(credentials->items.empty());  // activation saves nothing

    auto requests = server.requests();
    // Exactly one request is expected, so a retry or a separate probe would fail here. The count
    // is taken before the second activation, which sends its own.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v1/me");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kToken);
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-store");
    EXPECT_TRUE(requests[0].body.empty());

    // The same account again: it succeeds, and the generation rises by two once more.
    ASSERT_EQ(activate(kToken).text(), json("alice_01").dump());
    EXPECT_EQ(app.store.generation, before + 4);
    EXPECT_EQ(app.store.active_profile, "alice_01");
}

// The limit is inclusive: 4096 bytes pass here, and the table below refuses 4097.
TEST_F(ActivationTest, AcceptsABodyOfExactlyTheLimit) {
    TlsReply reply;
    reply.body = padded_identity(4096);
    answer(kToken, reply);
    EXPECT_EQ(activate(kToken).text(), json("alice").dump());
}

// Every case starts with bob active, so it shows both that alice is not bound and that bob is not
// brought back.
TEST_F(ActivationTest, AnythingButAValidConfirmationFailsAndLeavesNoProfile) {
    // The body stays a valid identity, so a client that ignored the status code would accept it.
    auto status = [](int code, std::vector<std::pair<std::string, std::string>> headers = {}) {
        TlsReply reply = identity("alice");
        reply.status = code;
        reply.headers = std::move(headers);
        return reply;
    };
    // Chunked framing announces no total length, so an oversized body can only be noticed while it
    // is being read.
    auto body = [](std::string text,
                   TlsReply::Framing framing = TlsReply::Framing::content_length) {
        TlsReply reply;
        reply.body = std::move(text);
        reply.framing = framing;
        return reply;
    };
    const std::vector<std::pair<const char*, TlsReply>> cases = {
        {"401", status(401)},
        {"302 to a confirming page",
         status(302, {{"Location", "https://127.0.0.1:" + std::to_string(server.port()) +
                                       "/v1/me-elsewhere"}})},
        {"500", status(500)},
        {"201", status(201)},
        {"4097 bytes, announced", body(padded_identity(4097))},
        {"4097 bytes, chunked", body(padded_identity(4097), TlsReply::Framing::chunked)},
        {"no JSON", body("alice")},
        {"username twice", body(R"({"username":"alice","username":"alice"})")},
        {"no username", body(R"({"admin":true})")},
    };
    for (const auto& [name, reply] : cases) {
        SCOPED_TRACE(name);
        {
            // The inner block releases the store's mutex before activate() runs the command, which
            // changes the same store.
            std::lock_guard lock(app.store.mutex);
            ASSERT_TRUE(storage::activate_profile_folder(app.store, app.store.generation,
                                                         fs::canonical(home.data_home()), "bob"));
        }
        answer(kToken, reply);
        // Read after bob is bound, so the difference counts only what the command itself does.
        const auto before = app.store.generation;
        auto answered = activate(kToken);
        ASSERT_TRUE(answered.rejected());
        EXPECT_EQ(answered.text(), kUnverified);
        // The previous profile ended before the request; nothing took its place.
        EXPECT_EQ(app.store.generation, before + 1);
        EXPECT_EQ(app.store.active_profile, std::nullopt);
    }
}

TEST_F(ActivationTest, AnUntrustedCertificateFails) {
    answer(kToken, identity("alice"));
    // The scripted answer is valid; only the CA differs from the server's. This swap lies over the
    // fixture's and is destroyed at the end of the test body, before swap_.
    BackendSwap untrusted{SessionBackend{credentials, "127.0.0.1:" + std::to_string(server.port()),
                                         brindlecap::testing::make_test_pki().ca_pem}};
    EXPECT_EQ(activate(kToken).text(), kUnverified);
    EXPECT_EQ(app.store.active_profile, std::nullopt);
}

TEST_F(ActivationTest, AnAnswerAfterTwelveSecondsFails) {
    // The stall is one second longer than the twelve in the test's name, and the identity is
    // otherwise valid, so only its lateness can make it fail.
    answer(kToken, identity("alice", 13s));
    EXPECT_EQ(activate(kToken).text(), kUnverified);
    EXPECT_EQ(app.store.active_profile, std::nullopt);
}

// The service confirms these names, so the answer is the storage sentence and not the verification
// one. They break the name rule by an upper-case letter, a hyphen, a length of 2, a length of 25
// and being empty.
TEST_F(ActivationTest, AConfirmedNameThatIsNoProfileNameIsRefusedLocally) {
    for (const std::string& name :
         std::vector<std::string>{"Alice", "al-ice", "al", std::string(25, 'a'), ""}) {
        SCOPED_TRACE(name);
        answer(kToken, identity(name));
        const auto before = app.store.generation;
        EXPECT_EQ(activate(kToken).text(), kStorage);
        EXPECT_EQ(app.store.generation, before + 1);
        EXPECT_EQ(app.store.active_profile, std::nullopt);
    }
    // A refused name leaves not even the parent folder behind.
    EXPECT_FALSE(fs::exists(home.data_home() / "app.brindlecap.net" / "profiles"));
}

// The first command raises the generation to 1, the second to 2, and binding bob to 3. Alice's
// confirmation comes after that and must neither replace bob nor raise the number.
TEST_F(ActivationTest, OfOverlappingActivationsTheLaterWinsWhenItFinishesFirst) {
    answer(kToken, identity("alice", 1500ms));
    answer(kOtherToken, identity("bob"));
    auto first = activate_later(kToken);
    wait_for_requests(1);
    auto second = activate_later(kOtherToken);
    EXPECT_EQ(second.get().text(), json("bob").dump());
    EXPECT_EQ(first.get().text(), kStorage);
    EXPECT_EQ(app.store.active_profile, "bob");
    EXPECT_EQ(app.store.generation, 3u);  // two deactivations and bob's activation
}

// Alice's answer arrives after 800 ms, while bob's is still pending and no profile is active. It
// is refused all the same: what counts is which activation began later, not whether another has
// already been bound.
TEST_F(ActivationTest, OfOverlappingActivationsTheLaterWinsWhenItFinishesLast) {
    answer(kToken, identity("alice", 800ms));
    answer(kOtherToken, identity("bob", 1600ms));
    auto first = activate_later(kToken);
    wait_for_requests(1);
    auto second = activate_later(kOtherToken);
    EXPECT_EQ(first.get().text(), kStorage);
    EXPECT_EQ(second.get().text(), json("bob").dump());
    EXPECT_EQ(app.store.active_profile, "bob");
}

// The activation raises the generation to 1 and the sign-out to 2. The 800 ms stall leaves time
// for the sign-out to come in between, and the confirmation that follows binds nothing.
TEST_F(ActivationTest, SignOutDuringAnActivationMakesItFail) {
    answer(kToken, identity("alice", 800ms));
    auto activation = activate_later(kToken);
    wait_for_requests(1);
    EXPECT_EQ(app.call("clear_session").text(), "null");
    EXPECT_EQ(activation.get().text(), kStorage);
    EXPECT_EQ(app.store.active_profile, std::nullopt);
    EXPECT_EQ(app.store.generation, 2u);
}

}  // namespace
}  // namespace brindlecap::session
