/*
 * Checks the signalling socket of a running service: who is shown as online to whom, and which
 * offers, answers, declines and cancels are passed on. The fixture creates five accounts and a
 * group; tests then open sockets by name and compare the frames that arrive. Sign-ins of others
 * put presence frames in a socket's queue, so a test either reads them with next or goes on to a
 * given type with next_of. HTTP calls in between change friendships, pictures or tokens, and the
 * open sockets show the effect. One test checks the parsing of frames without a service.
 */
#include <gtest/gtest.h>

#include "support.hpp"

namespace brindlecap::service::testing {
namespace {

json presence(std::vector<std::string> online) {
    return {{"type", "presence"}, {"online", online}};
}

// Frame sent when the members answer is no longer what it was. It carries the full online list as
// well, even if that has stayed the same.
json changed(std::vector<std::string> online) {
    json frame = presence(std::move(online));
    frame["changed"] = true;
    return frame;
}

json offer(const std::string& to, const std::string& sdp, const std::string& group = {}) {
    json frame = {{"type", "offer"}, {"to", to}, {"sdp", sdp}};
    // A direct offer has no groupId key at all, rather than an empty one.
    if (!group.empty())
        frame["groupId"] = group;
    return frame;
}

json answer(const std::string& to, const std::string& sdp) {
    return {{"type", "answer"}, {"to", to}, {"sdp", sdp}};
}

// alice is friends with bob, carol and dave; group = alice, bob, carol (bob and carol are not
// friends); erin has no chat with anyone.
class Signal : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"alice", "bob", "carol", "dave", "erin"})
            token[name] = service.make_user(name);
        // Accounts come first, because befriending needs the tokens of both sides.
        for (const char* name : {"bob", "carol", "dave"})
            service.befriend(token["alice"], "alice", token[name], name);
        auto made = service.http().post("groups", {{"members", {"bob", "carol"}}}, token["alice"]);
        group = made.parsed().value("id", "");
        // A missing id has become an empty string and fails here; a fatal failure in SetUp keeps
        // the test body from running.
        ASSERT_EQ(group.size(), 32u);
    }

    // The first presence frame of the new socket is already read when this returns, so a later
    // next gives what came after it. Pass first to look at that frame.
    std::unique_ptr<WsClient> online(const std::string& name, json* first = nullptr) {
        return service.online(token[name], first);
    }

    ServiceUnderTest service;
    std::map<std::string, std::string> token;
    std::string group;
};

TEST_F(Signal, PresenceAfterAuthAndOnEveryChange) {
    json first;
    auto alice = online("alice", &first);
    EXPECT_EQ(first, presence({}));

    auto bob = online("bob", &first);
    EXPECT_EQ(first, presence({"alice"}));
    // An update holds the whole new list, not just the name that was added.
    EXPECT_EQ(alice->next(), presence({"bob"}));

    // carol shares only the group with bob, and is listed for him all the same.
    auto carol = online("carol", &first);
    EXPECT_EQ(first, presence({"alice", "bob"}));
    EXPECT_EQ(alice->next(), presence({"bob", "carol"}));
    EXPECT_EQ(bob->next(), presence({"alice", "carol"}));

    // Someone without a shared chat comes and goes unseen.
    auto erin = online("erin", &first);
    EXPECT_EQ(first, presence({}));
    // Destroying the client ends its connection.
    erin.reset();

    bob.reset();
    // This would be a list with erin in it, had her visit been reported to alice.
    EXPECT_EQ(alice->next(), presence({"carol"}));
    EXPECT_EQ(carol->next(), presence({"alice"}));
    EXPECT_FALSE(alice->next(300ms).has_value());
}

TEST_F(Signal, ChangedWhenMembersAnswerChanges) {
    auto alice = online("alice");
    auto erin = online("erin");
    const auto client = service.http();
    ASSERT_EQ(client.post("friends", {{"username", "alice"}, {"action", "request"}}, token["erin"])
                  .status,
              204u);
    // A request alone changes the incoming and outgoing lists, so both hear of it. The online
    // lists stay empty, because the two share no chat yet.
    EXPECT_EQ(alice->next(), changed({}));
    EXPECT_EQ(erin->next(), changed({}));
    ASSERT_EQ(
        client.post("friends", {{"username", "erin"}, {"action", "accept"}}, token["alice"]).status,
        204u);
    // Once accepted they share a chat, so the same frame now also shows them to each other.
    EXPECT_EQ(alice->next(), changed({"erin"}));
    EXPECT_EQ(erin->next(), changed({"alice"}));

    // A new picture changes what members answers to everyone sharing a chat.
    auto bob = online("bob");
    // Coming online changes presence but not the members answer, hence no changed flag.
    EXPECT_EQ(alice->next(), presence({"bob", "erin"}));
    ASSERT_EQ(client.put_picture(std::string(49152, 'p'), token["bob"]).status, 204u);
    EXPECT_EQ(alice->next(), changed({"bob", "erin"}));
    EXPECT_EQ(bob->next(), changed({"alice"}));
    // erin shares a chat with alice but none with bob, so his picture is no news to her.
    EXPECT_FALSE(erin->next(200ms).has_value());

    // Removing the friendship drops erin from alice's list at once.
    ASSERT_EQ(
        client.post("friends", {{"username", "erin"}, {"action", "remove"}}, token["alice"]).status,
        204u);
    // erin's socket is still open; she is left out because the friendship is gone.
    EXPECT_EQ(alice->next(), changed({"bob"}));
    EXPECT_EQ(erin->next(), changed({}));
}

TEST_F(Signal, AdminsHearOfAccessRequests) {
    auto boss = service.online(service.owner_token());
    ASSERT_EQ(service.http()
                  .post("register", {{"username", "frank"},
                                     {"password", ServiceUnderTest::password_of("frank")}})
                  .status,
              204u);
    // The new request changes what the owner gets to see, so the flag is set. The list is empty
    // because boss has no chats.
    EXPECT_EQ(boss->next(), changed({}));
}

TEST_F(Signal, DirectOfferAndAnswerAreRelayed) {
    auto alice = online("alice");
    auto bob = online("bob");
    // Reads the presence frame caused by bob's arrival.
    alice->next();
    alice->send(offer("bob", "v=0 offer"));
    // The service swaps the to of the sender for a from, which it fills in itself.
    EXPECT_EQ(bob->next_of("offer"),
              (json{{"type", "offer"}, {"from", "alice"}, {"sdp", "v=0 offer"}}));
    bob->send(answer("alice", "v=0 answer"));
    EXPECT_EQ(alice->next_of("answer"),
              (json{{"type", "answer"}, {"from", "bob"}, {"sdp", "v=0 answer"}}));
}

TEST_F(Signal, GroupAnswerCarriesTheOffersGroupId) {
    auto alice = online("alice");
    auto bob = online("bob");
    auto carol = online("carol");
    alice->send(offer("carol", "sdp-a", group));
    EXPECT_EQ(carol->next_of("offer"),
              (json{{"type", "offer"}, {"from", "alice"}, {"sdp", "sdp-a"}, {"groupId", group}}));
    // carol's answer names no group. The service remembers the one from alice's offer and adds it
    // to the frame that alice gets.
    carol->send(answer("alice", "sdp-c"));
    EXPECT_EQ(alice->next_of("answer"),
              (json{{"type", "answer"}, {"from", "carol"}, {"sdp", "sdp-c"}, {"groupId", group}}));

    // bob and carol are not friends, but share the group.
    bob->send(offer("carol", "sdp-b", group));
    EXPECT_EQ(carol->next_of("offer").value()["from"], "bob");
    // The same two people without the group: they are not friends, so a direct offer is not
    // delivered.
    bob->send(offer("carol", "sdp-b"));
    EXPECT_EQ(bob->next_of("unavailable"), (json{{"type", "unavailable"}, {"peer", "carol"}}));
}

TEST_F(Signal, OfferFromANonMemberIsNotRelayed) {
    auto alice = online("alice");
    auto dave = online("dave");
    auto erin = online("erin");
    alice->next();  // dave's arrival
    // dave is a friend of alice and could reach her directly, but the offer names a group he does
    // not belong to, and the group is what counts.
    dave->send(offer("alice", "sdp-d", group));
    EXPECT_EQ(dave->next_of("unavailable"), (json{{"type", "unavailable"}, {"peer", "alice"}}));
    // erin has no chat with alice at all, and gets the same answer as dave.
    erin->send(offer("alice", "sdp-e"));
    EXPECT_EQ(erin->next_of("unavailable"), (json{{"type", "unavailable"}, {"peer", "alice"}}));
    for (const char* bad : {"not-a-group", "", "00000000000000000000000000000000"}) {
        json frame = offer("alice", "sdp", "x");
        frame["groupId"] = bad;
        if (std::string(bad).empty())
            continue;
        dave->send(frame);
        EXPECT_EQ(dave->next_of("unavailable").value()["peer"], "alice");
    }
    // Had one of the refused offers above been relayed, it would be waiting here.
    EXPECT_FALSE(alice->next(300ms).has_value());
    // An answer nobody asked for goes nowhere either.
    dave->send(answer("alice", "sdp"));
    EXPECT_FALSE(alice->next(200ms).has_value());
}

TEST_F(Signal, OfferToAnOfflinePeerIsUnavailable) {
    auto alice = online("alice");
    alice->send(offer("bob", "sdp"));
    // An offline friend, a name nobody has and oneself all give the same frame, so the caller does
    // not learn the reason.
    EXPECT_EQ(alice->next_of("unavailable"), (json{{"type", "unavailable"}, {"peer", "bob"}}));
    alice->send(offer("nobody", "sdp"));
    EXPECT_EQ(alice->next_of("unavailable").value()["peer"], "nobody");
    alice->send(offer("alice", "sdp"));
    EXPECT_EQ(alice->next_of("unavailable").value()["peer"], "alice");
}

TEST_F(Signal, DeclineAndCancel) {
    auto alice = online("alice");
    auto bob = online("bob");
    // Clears the frame of bob's arrival, so that the plain next calls below meet the decline and
    // not a presence update.
    alice->next();
    alice->send(offer("bob", "sdp"));
    ASSERT_TRUE(bob->next_of("offer"));
    bob->send({{"type", "decline"}, {"to", "alice"}});
    // A decline reaches the caller as two frames in this order: the decline with bob as from, then
    // unavailable with bob as peer.
    EXPECT_EQ(alice->next(), (json{{"type", "decline"}, {"from", "bob"}}));
    EXPECT_EQ(alice->next(), (json{{"type", "unavailable"}, {"peer", "bob"}}));
    // The declined offer is gone: a late answer is not relayed.
    bob->send(answer("alice", "late"));
    EXPECT_FALSE(alice->next(200ms).has_value());

    // The decline ended one offer only; a new one goes through.
    alice->send(offer("bob", "sdp2"));
    ASSERT_TRUE(bob->next_of("offer"));
    alice->send({{"type", "cancel"}, {"to", "bob"}});
    // A cancel goes the other way, from the caller to the one who was called.
    EXPECT_EQ(bob->next(), (json{{"type", "cancel"}, {"from", "alice"}}));

    // Without a shared chat nothing is relayed.
    auto erin = online("erin");
    erin->send({{"type", "cancel"}, {"to", "alice"}});
    erin->send({{"type", "decline"}, {"to", "alice"}});
    EXPECT_FALSE(alice->next(200ms).has_value());
}

TEST_F(Signal, FramesAreCheckedAndIgnoredWhenMalformed) {
    auto alice = online("alice");
    auto bob = online("bob");
    alice->next();
    // None of the frames from here to the presence frame may reach bob, get the socket closed or
    // change who alice is signed in as.
    alice->send_text("not json");
    alice->send({{"type", "offer"}, {"to", "bob"}});              // no sdp
    alice->send({{"type", "offer"}, {"to", 7}, {"sdp", "x"}});    // bad target
    alice->send({{"type", "offer"}, {"to", "bob"}, {"sdp", 1}});  // bad sdp
    alice->send({{"type", "auth"}, {"token", token["bob"]}});     // no second sign-in
    alice->send({{"type", "presence"}, {"to", "bob"}, {"online", json::array()}});
    EXPECT_FALSE(bob->next(300ms).has_value());
    // The socket is still usable.
    alice->send(offer("bob", "ok"));
    // The from also shows that the auth frame with bob's token did not change whose socket this
    // is.
    EXPECT_EQ(bob->next_of("offer").value()["from"], "alice");
}

TEST(SignalFrames, OnlyAnObjectIsAFrameAndOnlyAnAuthFrameCarriesAToken) {
    // Valid JSON is not enough: an array, a string and null are refused, and so is an object with
    // more text after it.
    for (const char* text : {"", "not json", "[1]", "\"auth\"", "{} {}", "null"})
        EXPECT_FALSE(read_signal_frame(text).has_value()) << text;
    struct Case {
        const char* frame;
        const char* token;  // nullptr: none
    };
    // The order of keys and extra keys do not matter. The type must be exactly the string auth, so
    // Auth and a list holding auth give no token, and neither does a token that is a number.
    const Case cases[] = {
        {R"({"type":"auth","token":"abc"})", "abc"},
        {R"({"token":"abc","type":"auth","extra":1})", "abc"},
        {R"({"type":"Auth","token":"abc"})", nullptr},
        {R"({"type":"auth","token":7})", nullptr},
        {R"({"type":["auth"],"token":"abc"})", nullptr},
        {R"({"token":"abc"})", nullptr},
        {R"({"type":"auth"})", nullptr},
    };
    for (const auto& c : cases) {
        auto frame = read_signal_frame(c.frame);
        // Each case is an object and so reads as a frame; whether it carries a token is decided in
        // the next step.
        ASSERT_TRUE(frame.has_value()) << c.frame;
        auto token = auth_frame_token(*frame);
        EXPECT_EQ(token.has_value(), c.token != nullptr) << c.frame;
        // EXPECT_EQ above does not stop the test, so both sides are checked again before they are
        // used.
        if (token && c.token) {
            EXPECT_EQ(*token, c.token) << c.frame;
        }
    }
}

TEST_F(Signal, SocketsThatDoNotAuthenticateAreClosed) {
    auto silent = service.socket();
    ASSERT_TRUE(silent->connect());
    // Nothing was sent, so it is the service that gives up waiting for the sign-in.
    EXPECT_TRUE(silent->wait_closed(2s));

    auto wrong = service.socket();
    ASSERT_TRUE(wrong->connect());
    // The token has the right form but was never issued.
    wrong->send({{"type", "auth"}, {"token", std::string(64, 'f')}});
    EXPECT_TRUE(wrong->wait_closed(2s));

    auto first_not_auth = service.socket();
    ASSERT_TRUE(first_not_auth->connect());
    // Any other frame in place of the sign-in ends the connection, even a well-formed offer.
    first_not_auth->send(offer("alice", "sdp"));
    EXPECT_TRUE(first_not_auth->wait_closed(2s));

    auto foreign = service.socket();
    // A foreign origin is turned away while connecting, before a frame could be sent.
    EXPECT_FALSE(foreign->connect("https://evil.example"));
}

TEST_F(Signal, OversizedFrameClosesTheSocket) {
    auto alice = online("alice");
    // The sdp alone is already one byte over the limit. Unlike a malformed frame, one that is too
    // large ends the connection.
    alice->send(offer("bob", std::string(service.config().max_frame + 1, 's')));
    EXPECT_TRUE(alice->wait_closed(2s));
}

TEST_F(Signal, BanAndLogoutCloseSockets) {
    auto alice = online("alice");
    auto bob = online("bob");
    auto second_token = service.login("alice");
    // alice now has two sockets, each signed in with its own token.
    auto alice_second = service.online(second_token);

    ASSERT_EQ(service.http().post("logout", nullptr, second_token).status, 204u);
    EXPECT_TRUE(alice_second->wait_closed(2s));
    // The other socket belongs to a token that is still good, so it has to stay open. The wait is
    // short because nothing is expected.
    EXPECT_FALSE(alice->wait_closed(200ms));

    ASSERT_EQ(service.http()
                  .post("admin", {{"username", "alice"}, {"action", "ban"}}, service.owner_token())
                  .status,
              204u);
    EXPECT_TRUE(alice->wait_closed(2s));
    // The first presence frame waiting for bob is the one without alice: her second socket coming
    // and going sent him none, as she was online throughout.
    EXPECT_EQ(bob->next_of("presence"), presence({}));

    auto again = service.socket();
    ASSERT_TRUE(again->connect());
    // The ban ended this token as well, so a new connection cannot sign in with it.
    again->send({{"type", "auth"}, {"token", token["alice"]}});
    EXPECT_TRUE(again->wait_closed(2s));
}

TEST_F(Signal, RelaysToTheSocketThatWasOfferedTo) {
    auto alice = online("alice");
    auto bob_old = online("bob");
    // A second login puts bob online on two sockets at once.
    auto bob_new = service.online(service.login("bob"));
    alice->send(offer("bob", "sdp"));
    // The offer goes to the socket that connected last, and that one is now the other end of the
    // call.
    ASSERT_TRUE(bob_new->next_of("offer"));
    bob_old->send(answer("alice", "from the other device"));
    // The sender is bob too, but on a socket that was not offered to, so the answer is dropped.
    EXPECT_FALSE(alice->next_of("answer", 200ms).has_value());
    bob_new->send(answer("alice", "right"));
    // The dropped answer did not use up the offer: the right socket can still answer it.
    EXPECT_EQ(alice->next_of("answer").value()["sdp"], "right");
}

}  // namespace
}  // namespace brindlecap::service::testing
