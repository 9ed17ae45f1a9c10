/*
 * Drives a running service over HTTPS and checks the statuses, JSON answers and headers it gives.
 * The fixture starts a fresh service for each of its tests, creates alice, bob and carol, and
 * sends requests through one client, where the token passed along decides who is asking. Tests
 * change state through the endpoints and read it back through me, members or the admin list, so a
 * change by one user is often checked in the answer to another. The update downloads are tested
 * without the fixture, as they need files in a folder and no accounts.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "credentials.hpp"
#include "support.hpp"

namespace brindlecap::service::testing {
namespace {

namespace http = boost::beast::http;

// Body shared by the friends and admin endpoints, which both take the name of the person acted on
// and an action.
json account(const std::string& name, const std::string& action) {
    return {{"username", name}, {"action", action}};
}

// Gives a test three active accounts that are not yet friends with anyone. The strings named after
// them hold their tokens, not their names, so a call such as friends(alice, "bob", "request") acts
// as alice on bob.
class Rest : public ::testing::Test {
  protected:
    void SetUp() override {
        alice = service.make_user("alice");
        bob = service.make_user("bob");
        carol = service.make_user("carol");
    }
    unsigned post(const std::string& path, const json& body, const std::string& token) {
        return client.post(path, body, token).status;
    }
    // Acts as the owner of the token; name is the other person.
    unsigned friends(const std::string& token, const std::string& name, const std::string& action) {
        return post("friends", account(name, action), token);
    }
    json members(const std::string& token) { return client.get("members", token).parsed(); }

    // Must stay declared before client, whose initializer calls into it. Members are also
    // destroyed in reverse order, so the client goes before the service it talks to.
    ServiceUnderTest service;
    HttpsClient client = service.http();
    std::string alice, bob, carol;
};

TEST_F(Rest, AccessRequestWaitsForApproval) {
    // password_of gives the same password for the same name, so this one body serves both register
    // and login.
    const json body = {{"username", "dave"}, {"password", ServiceUnderTest::password_of("dave")}};
    EXPECT_EQ(client.post("register", body).status, 204u);
    // The name is taken from the first request on, even though nobody has approved it yet.
    EXPECT_EQ(client.post("register", body).status, 409u);
    // The password is right, but a pending account gets the same 401 as a wrong password.
    EXPECT_EQ(client.post("login", body).status, 401u);

    auto me = client.get("me", service.owner_token()).parsed();
    // Here pending tells an admin that access requests are waiting; it says nothing about boss's
    // own account. It turns false at the end, once dave is approved.
    EXPECT_EQ(me,
              (json{{"username", "boss"}, {"admin", true}, {"owner", true}, {"pending", true}}));

    EXPECT_EQ(post("admin", account("dave", "approve"), service.owner_token()), 204u);
    auto login = client.post("login", body);
    ASSERT_EQ(login.status, 200u);
    const json answer = login.parsed();
    // The default makes a missing token an empty string, which fails the check instead of
    // throwing.
    EXPECT_TRUE(valid_token(answer.value("token", "")));
    EXPECT_EQ(answer["username"], "dave");
    EXPECT_EQ(answer["admin"], false);
    EXPECT_EQ(answer["owner"], false);
    EXPECT_EQ(client.get("me", service.owner_token()).parsed()["pending"], false);
}

TEST_F(Rest, RegisterAndLoginRefusals) {
    struct Case {
        const char* path;
        json body;
        unsigned status;
    };
    // Malformed input to register is 400, and a taken name is 409. At login a wrong password, an
    // unknown name and a password too short to have been registered all give 401, so the status
    // does not tell which names exist.
    const Case cases[] = {
        {"register", {{"username", "Dave"}, {"password", "long enough password"}}, 400},
        {"register", {{"username", "da"}, {"password", "long enough password"}}, 400},
        {"register", {{"username", "dave"}, {"password", "too short"}}, 400},
        {"register", {{"username", "dave"}, {"password", std::string(129, 'p')}}, 400},
        {"register", {{"username", "dave"}}, 400},
        {"register", json::array(), 400},
        {"register", {{"username", "alice"}, {"password", "another long password"}}, 409},
        {"login", {{"username", "alice"}, {"password", "wrong but long password"}}, 401},
        {"login", {{"username", "nobody"}, {"password", "wrong but long password"}}, 401},
        {"login", {{"username", "alice"}, {"password", "short"}}, 401},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client.post(c.path, c.body).status, c.status) << c.path << " " << c.body.dump();
}

TEST_F(Rest, MeAndAuthorization) {
    // The whole object is compared, so this also shows that a user who is no admin gets no pending
    // key.
    EXPECT_EQ(client.get("me", alice).parsed(),
              (json{{"username", "alice"}, {"admin", false}, {"owner", false}}));
    EXPECT_EQ(client.get("me").status, 401u);
    // This token has the form of a real one but was issued to nobody; the next is not even the
    // right length. Both get the same status as no token.
    EXPECT_EQ(client.get("me", std::string(64, 'a')).status, 401u);
    EXPECT_EQ(client.get("me", "short").status, 401u);
    // Built by hand, with no token, because the header of the answer is needed as well as its
    // status.
    HttpCall basic;
    basic.target = "/v1/me";
    auto answer = client.call(basic);
    EXPECT_EQ(answer.status, 401u);
    EXPECT_EQ(answer.header(http::field::www_authenticate), "Bearer");
}

TEST_F(Rest, MethodsAndPaths) {
    HttpCall c;
    // With a token in place the statuses below speak of the route and not of a missing sign-in.
    c.token = alice;
    // A known path with the wrong method is 405 and an unknown path 404. The signal path answers a
    // plain GET with 426, since it expects an upgrade to a WebSocket.
    const std::tuple<const char*, const char*, unsigned> cases[] = {
        {"POST", "/v1/me", 405},      {"GET", "/v1/login", 405},  {"GET", "/v1/friends", 405},
        {"PUT", "/v1/groups", 405},   {"GET", "/v1/logout", 405}, {"POST", "/v1/avatar", 405},
        {"GET", "/v1/nothing", 404},  {"GET", "/nothing", 404},   {"GET", "/v1/signal", 426},
        {"DELETE", "/v1/admin", 405},
    };
    for (const auto& [method, target, status] : cases) {
        c.method = method;
        c.target = target;
        EXPECT_EQ(client.call(c).status, status) << method << " " << target;
    }
}

TEST_F(Rest, FriendRequestLifecycle) {
    EXPECT_EQ(friends(alice, "bob", "request"), 204u);
    EXPECT_EQ(friends(alice, "bob", "request"), 409u);
    EXPECT_EQ(members(alice)["outgoing"], json::array({"bob"}));
    EXPECT_EQ(members(bob)["incoming"], json::array({"alice"}));
    EXPECT_EQ(friends(bob, "alice", "accept"), 204u);
    // The request was used up by the first accept and the two are friends now, so this is a
    // conflict; accepting where there was never a request is 404 instead.
    EXPECT_EQ(friends(bob, "alice", "accept"), 409u);
    EXPECT_EQ(friends(alice, "bob", "request"), 409u);

    // The empty parts of the answer are present as empty arrays, or an empty object for avatars,
    // and are not left out.
    const json m = members(alice);
    EXPECT_EQ(m["friends"], json::array({"bob"}));
    EXPECT_EQ(m["incoming"], json::array());
    EXPECT_EQ(m["outgoing"], json::array());
    EXPECT_EQ(m["groups"], json::array());
    EXPECT_EQ(m["avatars"], json::object());

    // Either side can end a friendship. Here bob, who accepted it, does so, and alice's list
    // empties too.
    EXPECT_EQ(friends(bob, "alice", "remove"), 204u);
    EXPECT_EQ(friends(bob, "alice", "remove"), 404u);
    EXPECT_EQ(members(alice)["friends"], json::array());
}

TEST_F(Rest, FriendActionsThatMakeNoSense) {
    struct Case {
        std::string name;
        std::string action;
        unsigned status;
    };
    // A badly formed name gets the same 404 as an unknown one, while an unknown action is 400.
    const Case cases[] = {
        {"alice", "request", 403},  // oneself
        {"nobody", "request", 404}, {"Bad-Name", "request", 404},
        {"bob", "accept", 404},   // nothing to accept
        {"bob", "decline", 404},  // nothing to decline
        {"bob", "cancel", 404},   // nothing to cancel
        {"bob", "remove", 404},   // not a friend
        {"bob", "befriend", 400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(friends(alice, c.name, c.action), c.status) << c.action;
    // The action is missing altogether.
    EXPECT_EQ(post("friends", {{"username", "bob"}}, alice), 400u);

    // A pending account cannot be asked.
    ASSERT_EQ(client
                  .post("register",
                        {{"username", "dave"}, {"password", ServiceUnderTest::password_of("dave")}})
                  .status,
              204u);
    // dave exists by now, yet the answer is the same as for a name nobody has.
    EXPECT_EQ(friends(alice, "dave", "request"), 404u);
}

TEST_F(Rest, DeclineCancelAndMutualRequests) {
    EXPECT_EQ(friends(alice, "bob", "request"), 204u);
    // A decline comes from the one who was asked and clears the asker's outgoing list; the cancel
    // below comes from the asker and clears the other's incoming list.
    EXPECT_EQ(friends(bob, "alice", "decline"), 204u);
    EXPECT_EQ(members(alice)["outgoing"], json::array());
    // Being declined does not block a new request.
    EXPECT_EQ(friends(alice, "bob", "request"), 204u);
    EXPECT_EQ(friends(alice, "bob", "cancel"), 204u);
    EXPECT_EQ(members(bob)["incoming"], json::array());
    // Both asking each other is a friendship.
    EXPECT_EQ(friends(alice, "carol", "request"), 204u);
    // The second request acts as an accept: it succeeds, and no request is left open on either
    // side.
    EXPECT_EQ(friends(carol, "alice", "request"), 204u);
    EXPECT_EQ(members(alice)["friends"], json::array({"carol"}));
    EXPECT_EQ(members(carol)["outgoing"], json::array());
}

TEST_F(Rest, GroupsAreMadeOfTwoToNineFriends) {
    // Groups can be made only of the caller's friends, so both friendships have to exist first.
    service.befriend(alice, "alice", bob, "bob");
    service.befriend(alice, "alice", carol, "carol");
    std::vector<std::string> many;
    // Ten names, one more than allowed. They belong to nobody, and the 400 instead of a 403 shows
    // that the size is what gets refused.
    for (int i = 0; i < 10; ++i)
        many.push_back("user" + std::to_string(i));
    // The caller is not to be listed: naming alice is refused like naming bob twice. One friend is
    // too few, and a well-formed list with a stranger in it is 403, not 400.
    const std::pair<json, unsigned> refusals[] = {
        {{{"members", {"bob"}}}, 400},         {{{"members", many}}, 400},
        {{{"members", {"bob", "bob"}}}, 400},  {{{"members", {"bob", "alice"}}}, 400},
        {{{"members", {"bob", 7}}}, 400},      {{{"members", "bob"}}, 400},
        {{{"members", {"bob", "boss"}}}, 403},  // not a friend
    };
    for (const auto& [body, status] : refusals)
        EXPECT_EQ(post("groups", body, alice), status) << body;

    auto made = client.post("groups", {{"members", {"bob", "carol"}}}, alice);
    ASSERT_EQ(made.status, 200u);
    const std::string id = made.parsed().value("id", "");
    EXPECT_TRUE(valid_group_id(id));
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);

    // alice is a member without having been in the request, and both members asked below see the
    // same list.
    const json expected = json::array({{{"id", id}, {"members", {"alice", "bob", "carol"}}}});
    EXPECT_EQ(members(alice)["groups"], expected);
    EXPECT_EQ(members(carol)["groups"], expected);  // carol is not bob's friend, yet a member
    // Being the owner gives no view of other people's groups.
    EXPECT_EQ(members(service.owner_token())["groups"], json::array());
}

TEST_F(Rest, AdminListAndRules) {
    EXPECT_EQ(client.get("admin", alice).status, 403u);
    EXPECT_EQ(post("admin", account("bob", "ban"), alice), 403u);

    EXPECT_EQ(post("admin", account("alice", "promote"), service.owner_token()), 204u);
    // The token from before the promotion is used, so the new right applies without another login.
    EXPECT_EQ(client.get("me", alice).parsed()["admin"], true);
    const json list = client.get("admin", alice).parsed();
    ASSERT_TRUE(list.is_array());
    // Rows are sorted by name: alice, bob, boss, carol. That puts boss at index 2.
    EXPECT_EQ(
        list[0],
        (json{{"username", "alice"}, {"admin", true}, {"status", "active"}, {"owner", false}}));
    EXPECT_EQ(list[2],
              (json{{"username", "boss"}, {"admin", true}, {"status", "active"}, {"owner", true}}));

    // An admin who is not the owner can promote others, but the cases below show that she cannot
    // undo it.
    EXPECT_EQ(post("admin", account("bob", "promote"), alice), 204u);
    struct Case {
        std::string actor;
        std::string target;
        std::string action;
        unsigned status;
    };
    const std::string owner = service.owner_token();
    // alice and bob are both admins here. 403 keeps an admin from acting against the owner,
    // another admin or herself, and the owner from demoting himself. 409 means the action does not
    // fit the state of the target, such as approving carol, who is already active. An unknown name
    // is 404 and an unknown action 400.
    const Case cases[] = {
        {alice, "boss", "ban", 403},     {alice, "boss", "demote", 403},
        {alice, "bob", "demote", 403},   {alice, "bob", "ban", 403},
        {alice, "alice", "demote", 403}, {owner, "boss", "demote", 403},
        {alice, "nobody", "ban", 404},   {alice, "carol", "approve", 409},
        {alice, "carol", "unban", 409},  {alice, "carol", "demote", 409},
        {owner, "bob", "promote", 409},  {alice, "carol", "elevate", 400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(post("admin", account(c.target, c.action), c.actor), c.status)
            << c.action << " " << c.target;
    // The same demotion was 403 for alice; the owner may do it.
    EXPECT_EQ(post("admin", account("bob", "demote"), owner), 204u);
    EXPECT_EQ(client.get("me", bob).parsed()["admin"], false);

    // A pending account cannot be made an admin before approval.
    ASSERT_EQ(client
                  .post("register",
                        {{"username", "dave"}, {"password", ServiceUnderTest::password_of("dave")}})
                  .status,
              204u);
    EXPECT_EQ(post("admin", account("dave", "promote"), alice), 403u);
    // A ban needs no approval first: a pending account goes straight to banned.
    EXPECT_EQ(post("admin", account("dave", "ban"), alice), 204u);
    std::string dave_status;
    // Searched by name, so this does not depend on the position of the row.
    for (const auto& row : client.get("admin", alice).parsed())
        if (row["username"] == "dave")
            dave_status = row["status"];
    EXPECT_EQ(dave_status, "banned");
}

TEST_F(Rest, BanRevokesTokensAndUnbanAllowsLoginAgain) {
    // A second token besides the one from the fixture, so that the ban has to end both.
    const std::string second = service.login("carol");
    EXPECT_EQ(post("admin", account("carol", "ban"), service.owner_token()), 204u);
    // Banning twice is a conflict, which also shows that the first ban took effect.
    EXPECT_EQ(post("admin", account("carol", "ban"), service.owner_token()), 409u);
    EXPECT_EQ(client.get("me", carol).status, 401u);
    EXPECT_EQ(client.get("me", second).status, 401u);
    const json credentials = {{"username", "carol"},
                              {"password", ServiceUnderTest::password_of("carol")}};
    // The password is right; the account's state alone refuses it. The same body succeeds after
    // the unban.
    EXPECT_EQ(client.post("login", credentials).status, 401u);
    EXPECT_EQ(post("admin", account("carol", "unban"), service.owner_token()), 204u);
    EXPECT_EQ(client.get("me", carol).status, 401u);  // old tokens stay dead
    EXPECT_EQ(client.post("login", credentials).status, 200u);
}

TEST_F(Rest, LogoutEndsOnlyThatToken) {
    const std::string second = service.login("alice");
    EXPECT_EQ(client.post("logout", nullptr, alice).status, 204u);
    EXPECT_EQ(client.get("me", alice).status, 401u);
    // The token died with the first logout, so the second is turned away as not signed in.
    EXPECT_EQ(client.post("logout", nullptr, alice).status, 401u);
    EXPECT_EQ(client.get("me", second).status, 200u);
}

TEST_F(Rest, PicturesAreExactSizeAndVisibleToChatsOnly) {
    service.befriend(alice, "alice", bob, "bob");
    auto put = [&](std::size_t size) {
        return client.put_picture(std::string(size, '\x7f'), alice).status;
    };
    // One byte too few and one too many are refused, so the size must match exactly.
    EXPECT_EQ(put(49151), 400u);
    EXPECT_EQ(put(49153), 400u);
    EXPECT_EQ(put(0), 400u);
    EXPECT_EQ(put(49152), 204u);

    // The avatars part of members maps a name to the SHA-256 of that person's picture, so the
    // expected value can be worked out here from the same bytes.
    const std::string hash = sha256_hex(std::string(49152, '\x7f'));
    EXPECT_EQ(members(bob)["avatars"], (json{{"alice", hash}}));
    // One's own picture is listed too, under one's own name.
    EXPECT_EQ(members(alice)["avatars"], (json{{"alice", hash}}));
    // carol shares no chat with alice, so the picture is missing from her answer and fetching it
    // below is 403.
    EXPECT_EQ(members(carol)["avatars"], json::object());

    auto picture = client.get("avatar/alice", bob);
    EXPECT_EQ(picture.status, 200u);
    EXPECT_EQ(picture.header(http::field::content_type), "application/octet-stream");
    EXPECT_EQ(picture.body.size(), 49152u);
    EXPECT_EQ(sha256_hex(picture.body), hash);
    EXPECT_EQ(client.get("avatar/alice", alice).status, 200u);
    EXPECT_EQ(client.get("avatar/alice", carol).status, 403u);
    EXPECT_EQ(client.get("avatar/alice").status, 401u);
    EXPECT_EQ(client.get("avatar/bob", alice).status, 404u);  // no picture
    // A name with an encoded slash and dots is answered like a missing picture.
    EXPECT_EQ(client.get("avatar/..%2fx", alice).status, 404u);

    HttpCall remove;
    remove.method = "DELETE";
    remove.target = "/v1/avatar";
    remove.token = alice;
    EXPECT_EQ(client.call(remove).status, 204u);
    // bob could fetch this a moment ago, so 404 here means the picture is gone and not that he
    // lost access.
    EXPECT_EQ(client.get("avatar/alice", bob).status, 404u);
    EXPECT_EQ(members(bob)["avatars"], json::object());
}

// bob and carol are friends of alice but not of each other, so the group is the only thing that
// lets carol see bob's picture.
TEST_F(Rest, PictureOfAGroupMember) {
    service.befriend(alice, "alice", bob, "bob");
    service.befriend(alice, "alice", carol, "carol");
    ASSERT_EQ(client.post("groups", {{"members", {"bob", "carol"}}}, alice).status, 200u);
    ASSERT_EQ(client.put_picture(std::string(49152, 'b'), bob).status, 204u);
    EXPECT_EQ(client.get("avatar/bob", carol).status, 200u);
    EXPECT_TRUE(members(carol)["avatars"].contains("bob"));
}

TEST_F(Rest, CorsForThePageOrigin) {
    HttpCall preflight;
    preflight.method = "OPTIONS";
    preflight.target = "/v1/members";
    // The call has no token, as browsers send preflights without credentials; it has to succeed
    // all the same.
    preflight.origin = "brindlecap://localhost";
    auto answer = client.call(preflight);
    EXPECT_EQ(answer.status, 204u);
    EXPECT_EQ(answer.header(http::field::access_control_allow_origin), "brindlecap://localhost");
    EXPECT_NE(answer.header(http::field::access_control_allow_headers).find("Authorization"),
              std::string::npos);
    EXPECT_NE(answer.header(http::field::access_control_allow_methods).find("PUT"),
              std::string::npos);
    // An answer with status 204 has no body and must not carry a Content-Length.
    EXPECT_TRUE(answer.header(http::field::content_length).empty());
    // Sign-in travels in the Authorization header and not in cookies, so the page needs no
    // permission for credentials.
    EXPECT_TRUE(answer.header(http::field::access_control_allow_credentials).empty());

    preflight.origin = "https://evil.example";
    answer = client.call(preflight);
    // A foreign origin is refused at the preflight already, so the browser does not go on to the
    // real request.
    EXPECT_EQ(answer.status, 403u);
    EXPECT_TRUE(answer.header(http::field::access_control_allow_origin).empty());

    HttpCall me;
    me.target = "/v1/me";
    me.token = alice;
    me.origin = "brindlecap://localhost";
    answer = client.call(me);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.header(http::field::access_control_allow_origin), "brindlecap://localhost");
    EXPECT_EQ(answer.header(http::field::cache_control), "no-store");
    me.origin = "https://evil.example";
    // Without this header the browser keeps the answer from the foreign page, whatever its status
    // is.
    EXPECT_TRUE(client.call(me).header(http::field::access_control_allow_origin).empty());
}

TEST_F(Rest, BodyLimit) {
    HttpCall c;
    c.method = "POST";
    c.target = "/v1/friends";
    c.token = alice;
    // One byte over the configured limit, so the test follows the setting if it changes.
    c.body = std::string(service.config().max_body + 1, ' ');
    EXPECT_EQ(client.call(c).status, 413u);
}

// An answer refused for its size needs the CORS headers as much as a normal one: without them the
// browser would show the page a failed request and not the 413 or 431.
TEST_F(Rest, OversizedRequestsFromThePageCarryItsCorsHeaders) {
    HttpCall body;
    body.method = "POST";
    body.target = "/v1/friends";
    body.token = alice;
    body.body = std::string(service.config().max_body + 1, ' ');
    HttpCall header;
    header.target = "/v1/me";
    // A token of 9000 characters makes the header itself too large, which gives 431, where an
    // oversized body gives 413.
    header.token = std::string(9000, 't');
    const std::pair<HttpCall, unsigned> cases[] = {{body, 413u}, {header, 431u}};
    // The pair is copied, so setting the origin changes neither the array nor body, which is
    // reused below with a foreign origin.
    for (auto [call, status] : cases) {
        call.origin = "brindlecap://localhost";
        auto answer = client.call(call);
        EXPECT_EQ(answer.status, status);
        EXPECT_EQ(answer.header(http::field::access_control_allow_origin), "brindlecap://localhost")
            << status;
        // Tells caches that the answer depends on the origin of the request.
        EXPECT_EQ(answer.header(http::field::vary), "Origin") << status;
    }
    body.origin = "https://evil.example";
    auto answer = client.call(body);
    EXPECT_EQ(answer.status, 413u);
    EXPECT_TRUE(answer.header(http::field::access_control_allow_origin).empty());
}

TEST(Updates, ServesTheFolderOnly) {
    ServiceUnderTest service;
    const auto dir = std::filesystem::path(service.config().updates_dir);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is requested.
    std::ofstream(dir / "latest.json") << R"({"version":"0.2.0"})";
    std::ofstream(dir / "Brindlecap_0.2.0_x64-setup.exe") << std::string(100000, 'i');
    std::ofstream(dir / ".hidden") << "secret";
    // A real file outside the served folder, so that link.json leads somewhere and its 404 is a
    // refusal, not a broken link.
    std::ofstream(service.folder() / "outside.json") << "outside";
    std::filesystem::create_symlink(service.folder() / "outside.json", dir / "link.json");
    std::filesystem::create_directories(dir / "sub");

    const auto client = service.http();
    // No token is set, and the downloads below succeed without one.
    HttpCall c;
    c.target = "/updates/latest.json";
    auto manifest = client.call(c);
    EXPECT_EQ(manifest.status, 200u);
    EXPECT_EQ(manifest.body, R"({"version":"0.2.0"})");
    EXPECT_EQ(manifest.header(http::field::content_type), "application/json");

    c.target = "/updates/Brindlecap_0.2.0_x64-setup.exe";
    auto installer = client.call(c);
    EXPECT_EQ(installer.status, 200u);
    EXPECT_EQ(installer.body.size(), 100000u);

    // Refused paths look just like missing ones. The path through sub and back would end at
    // latest.json, a file that is served, yet it is refused for its form.
    for (const char* target :
         {"/updates/", "/updates", "/updates/.hidden", "/updates/link.json", "/updates/sub",
          "/updates/../outside.json", "/updates/%2e%2e/outside.json", "/updates/sub/../latest.json",
          "/updates/missing.json"}) {
        c.target = target;
        EXPECT_EQ(client.call(c).status, 404u) << target;
    }
    c.method = "POST";
    c.target = "/updates/latest.json";
    // Unlike the paths under /v1, a wrong method here is 404 and not 405.
    EXPECT_EQ(client.call(c).status, 404u);
}

}  // namespace
}  // namespace brindlecap::service::testing
