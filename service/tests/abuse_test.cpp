// What an outsider, or a signed-in user, can try against the service, and how it fails.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client_network.hpp"
#include "credentials.hpp"
#include "open_file_limit.hpp"
#include "rate_limiter.hpp"
#include "support.hpp"

namespace brindlecap::service::testing {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;

// Login and register take the same two fields, so this one body serves both routes in the tests
// below.
json credentials(const std::string& name, const std::string& password) {
    return {{"username", name}, {"password", password}};
}
json right_password(const std::string& name) {
    return credentials(name, ServiceUnderTest::password_of(name));
}
// Names an account that exists, so a refusal of this body is about the password and not about an
// unknown name.
const json kWrongPassword = credentials("boss", "not the right password");

// A sign-in as the API gets it from the server.
ApiRequest login_request(const json& body) {
    // Goes straight to Api::handle, with no connection behind it, so the peer address is filled in
    // by hand. The path has no /v1/ prefix, unlike the targets of the HttpCall requests below.
    ApiRequest login;
    login.method = "POST";
    login.path = "login";
    login.content_type = "application/json";
    login.body = body.dump();
    login.peer_address = "127.0.0.1";
    return login;
}

// The address limit is raised to 100 so that it cannot cause a 429 here: what is refused below is
// refused by the count of 3 failures on the name.
TEST(RestAbuse, AStrangersFailedSignInsDoNotLockTheRealUserOut) {
    ServiceUnderTest service([](Config& c) {
        c.limits.login_per_name = 3;
        c.limits.login_per_address = 100;
    });
    const auto stranger = service.http("127.0.0.2");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(stranger.post("login", kWrongPassword).status, 401u) << i;
    // The name is closed to addresses that failed on it, right password or not.
    EXPECT_EQ(stranger.post("login", kWrongPassword).status, 429u);
    EXPECT_EQ(stranger.post("login", right_password("boss")).status, 429u);

    // From an address without failures the right password still passes; a wrong one is refused
    // and makes that address one that failed.
    EXPECT_EQ(service.http("127.0.0.3").post("login", right_password("boss")).status, 200u);
    const auto guesser = service.http("127.0.0.4");
    // The first guess from this address already gets 429 and not 401, because the name's three
    // failures were used up from 127.0.0.2.
    EXPECT_EQ(guesser.post("login", kWrongPassword).status, 429u);
    EXPECT_EQ(guesser.post("login", right_password("boss")).status, 429u);
}

TEST(RestAbuse, AnAddressThatKeepsFailingIsStoppedForEveryName) {
    // The limits are the other way round from the test before: 100 for a name is out of reach, so
    // only the address's count of 3 can refuse. Each of the three names below adds one failure to
    // it.
    ServiceUnderTest service([](Config& c) {
        c.limits.login_per_name = 100;
        c.limits.login_per_address = 3;
    });
    service.make_user("alice");
    const auto stranger = service.http("127.0.0.2");
    for (const char* name : {"eve1", "eve2", "boss"})
        EXPECT_EQ(stranger.post("login", credentials(name, "not the right password")).status, 401u);
    // Nobody has failed on alice yet and the password is right, so this refusal can only come from
    // the address.
    EXPECT_EQ(stranger.post("login", right_password("alice")).status, 429u);
    // Successful sign-ins are not failures: another address goes on signing in.
    const auto user = service.http("127.0.0.3");
    // Five sign-ins are more than the limit of 3; if successes counted, the fourth would be
    // refused.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(user.post("login", right_password("alice")).status, 200u) << i;
}

TEST(RestAbuse, AccessRequestsAreLimitedPerAddressAndName) {
    ServiceUnderTest service([](Config& c) {
        c.limits.register_per_name = 2;
        c.limits.register_per_address = 4;
    });
    const auto client = service.http();
    const json request = credentials("dave", "a long enough password");
    EXPECT_EQ(client.post("register", request).status, 204u);
    EXPECT_EQ(client.post("register", request).status, 409u);
    // The attempt answered with 409 counted as well: with the first one it makes 2 for dave, so
    // the third is over the limit for the name.
    EXPECT_EQ(client.post("register", request).status, 429u);
    const json another = credentials("erin", "a long enough password");
    EXPECT_EQ(client.post("register", another).status, 204u);
    // This is only the second attempt for erin, within the limit of 2 for a name. The address is
    // what refuses it: three attempts for dave, the refused one included, and one for erin make 4.
    EXPECT_EQ(client.post("register", another).status, 429u);  // the address is used up
}

// Counts the password checks it makes.
class CountingHasher final : public PasswordHasher {
  public:
    CountingHasher() : PasswordHasher(PasswordCost{1, 8 * 1024}) {}
    // Counts and then passes the call on, so the API gets the real answer and the accounts behave
    // as they do with the plain hasher.
    bool verify(const std::string& stored, std::string_view password) const override {
        ++checks;
        return PasswordHasher::verify(stored, password);
    }
    // Mutable because verify is const, and atomic so that the count holds whichever thread makes
    // the check.
    mutable std::atomic<int> checks{0};
};

// Each refused sign-in must make exactly one password check. With none for an unknown name, the
// quicker answer would tell which names have an account.
TEST(RestAbuse, AnUnknownNameCostsTheSamePasswordCheck) {
    ASSERT_TRUE(init_crypto());
    TempFolder dir;
    auto store = SqliteStore::open((dir.path() / "service.sqlite").string());
    ASSERT_TRUE(store);
    auto hasher = std::make_shared<CountingHasher>();
    Api api(*store.value(), hasher, RateLimits{});
    ASSERT_TRUE(api.create_owner("boss", ServiceUnderTest::password_of("boss")));
    ApiRequest pending;
    // Registering through the API leaves an account that nobody has approved. The last case signs
    // in to it with its right password, so the 401 there comes from the account's state.
    pending.method = "POST";
    pending.path = "register";
    pending.content_type = "application/json";
    pending.body = right_password("waiting").dump();
    ASSERT_EQ(api.handle(pending).status, 204u);

    struct Case {
        const char* what;
        json body;
    };
    const Case cases[] = {
        {"unknown name", credentials("nobody_here", "not the right password")},
        {"known name, wrong password", kWrongPassword},
        {"account waiting for approval", right_password("waiting")},
    };
    for (const auto& c : cases) {
        // Taken anew for each case, so checks made by the setup or by earlier cases do not count.
        const int before = hasher->checks;
        EXPECT_EQ(api.handle(login_request(c.body)).status, 401u) << c.what;
        EXPECT_EQ(hasher->checks - before, 1) << c.what;
    }
}

// Follows one stored hash through three sign-ins: a wrong password leaves it alone, the first
// right one replaces it, and the second right one keeps the replacement.
TEST(RestAbuse, ASignInRehashesAPasswordMadeWithOtherCosts) {
    ASSERT_TRUE(init_crypto());
    TempFolder dir;
    auto store = SqliteStore::open((dir.path() / "service.sqlite").string());
    ASSERT_TRUE(store);
    // An owner made without the service's settings, then the service with its own costs: the
    // stand-in hash for unknown names has the current costs, so this account's check would be
    // told apart by its time until its hash has them too.
    const PasswordCost older{1, 8 * 1024};
    const PasswordCost current{2, 16 * 1024};
    {
        // This Api ends with the block, but the store it was given lives on, so the account and
        // its hash with the older cost are there for the next Api.
        Api maker(*store.value(), older, RateLimits{});
        ASSERT_TRUE(maker.create_owner("boss", ServiceUnderTest::password_of("boss")));
    }
    Api api(*store.value(), current, RateLimits{});
    const PasswordHasher hasher(current);
    // Reads the store directly, without going through the API. It dereferences the account
    // unchecked, so it may only be called once boss exists.
    auto stored_hash = [&] { return store.value()->find_account("boss").value()->password_hash; };
    const std::string made = stored_hash();
    // The starting point must really count as outdated, or a hash that stays the same would prove
    // nothing later on.
    ASSERT_TRUE(hasher.needs_rehash(made));

    auto sign_in = [&](const json& body) { return api.handle(login_request(body)).status; };
    EXPECT_EQ(sign_in(kWrongPassword), 401u);
    EXPECT_EQ(stored_hash(), made);  // only a sign-in that knows the password rehashes
    EXPECT_EQ(sign_in(right_password("boss")), 200u);
    const std::string rehashed = stored_hash();
    EXPECT_NE(rehashed, made);
    EXPECT_FALSE(hasher.needs_rehash(rehashed));
    // This 200 also shows that the new hash was made from the same password, since it is now the
    // one checked against.
    EXPECT_EQ(sign_in(right_password("boss")), 200u);
    EXPECT_EQ(stored_hash(), rehashed);  // once
}

TEST(RestAbuse, CrossSiteAndNonJsonRequestsAreRefusedBeforeAnyWork) {
    ServiceUnderTest service;
    const std::string alice = service.make_user("alice");
    const auto client = service.http();
    const std::string dave = credentials("dave", "a long enough password").dump();
    // Each row breaks one thing. The 403 rows have a JSON type, so the origin is at fault; the 415
    // rows have an origin that gets past its check, so the type is. Browsers send the origin
    // "null" from sandboxed pages, which is why it has a row beside a foreign site.
    struct Case {
        const char* origin;
        const char* content_type;
        unsigned status;
    };
    // What a form or a plain fetch from another site can send without a preflight, and an
    // allowed origin with a type that is not the body's.
    const Case refused[] = {
        {"https://evil.example", "application/json", 403u},
        {"null", "application/json", 403u},
        {"", "text/plain", 415u},
        {"", "application/x-www-form-urlencoded", 415u},
        {"", "multipart/form-data; boundary=x", 415u},
        {"brindlecap://localhost", "text/plain;charset=UTF-8", 415u},
        {"brindlecap://localhost", "", 415u},
    };
    for (const auto& c : refused) {
        for (const char* path : {"/v1/register", "/v1/login"}) {
            HttpCall call;
            call.method = "POST";
            call.target = path;
            call.origin = c.origin;
            call.content_type = c.content_type;
            call.body = dave;
            EXPECT_EQ(client.call(call).status, c.status) << path << " " << c.content_type;
        }
        // The same headers with a valid token: being signed in must not get a request past these
        // checks, since a browser could be led to send it from another site.
        HttpCall befriend;
        befriend.method = "POST";
        befriend.target = "/v1/friends";
        befriend.token = alice;
        befriend.origin = c.origin;
        befriend.content_type = c.content_type;
        befriend.body = json{{"username", "boss"}, {"action", "request"}}.dump();
        EXPECT_EQ(client.call(befriend).status, c.status) << c.content_type;
    }
    HttpCall picture;
    picture.method = "PUT";
    picture.target = "/v1/avatar";
    picture.token = alice;
    picture.content_type = "text/plain";
    // The same bytes get 204 further down, so this refusal is about the content type and not about
    // the picture's size.
    picture.body = std::string(49152, 'p');
    EXPECT_EQ(client.call(picture).status, 415u);

    // None of them did anything: no access request, no friend request.
    EXPECT_TRUE(service.http().get("members", alice).parsed()["outgoing"].empty());
    // What the page sends passes.
    HttpCall page;
    page.method = "POST";
    page.target = "/v1/register";
    page.origin = "brindlecap://localhost";
    page.content_type = "application/json";
    page.body = dave;
    // The body is the one refused in the loop, so only its headers were wrong there. The 204 also
    // shows that no earlier try registered dave, as a name that has already asked gets 409.
    EXPECT_EQ(client.call(page).status, 204u);
    // The call object is used again: method, target, token and body stay, and only the type and
    // the origin change.
    picture.content_type = "application/octet-stream";
    picture.origin = "brindlecap://localhost";
    EXPECT_EQ(client.call(picture).status, 204u);
    // Sets neither a body nor a content type, unlike the calls above, and must still pass. It
    // comes after the calls that need alice's token.
    HttpCall logout;
    logout.method = "POST";
    logout.target = "/v1/logout";
    logout.token = alice;
    logout.origin = "brindlecap://localhost";
    EXPECT_EQ(client.call(logout).status, 204u);
}

TEST(RestAbuse, FriendRequestsAreRateLimited) {
    ServiceUnderTest service([](Config& c) { c.limits.friend_requests_per_name = 2; });
    const std::string alice = service.make_user("alice");
    for (const char* name : {"bob", "carol", "dave"})
        service.make_user(name);
    const auto client = service.http();
    // Each call is signed in as alice, so all requests count against one name, whoever they are
    // addressed to.
    auto request = [&](const std::string& name) {
        return client.post("friends", {{"username", name}, {"action", "request"}}, alice).status;
    };
    EXPECT_EQ(request("bob"), 204u);
    EXPECT_EQ(request("carol"), 204u);
    EXPECT_EQ(request("dave"), 429u);
    // Cancelling is not a request: it passes although the limit of 2 is already reached.
    EXPECT_EQ(client.post("friends", {{"username", "bob"}, {"action", "cancel"}}, alice).status,
              204u);
    // The cancelled request is not given back to the count; otherwise asking and cancelling in
    // turn would get round the limit.
    EXPECT_EQ(request("bob"), 429u);
}

TEST(RestAbuse, PictureUploadsAreRateLimitedPerAccount) {
    ServiceUnderTest service([](Config& c) { c.limits.avatar_uploads_per_name = 2; });
    const std::string alice = service.make_user("alice");
    const std::string bob = service.make_user("bob");
    // Each upload comes from the same client address, with only the token differing. That bob
    // still gets 204 after alice's 429 shows that the account is counted and not the address.
    auto upload = [&](const std::string& token) {
        return service.http().put_picture(std::string(49152, 'p'), token).status;
    };
    EXPECT_EQ(upload(alice), 204u);
    EXPECT_EQ(upload(alice), 204u);
    EXPECT_EQ(upload(alice), 429u);
    EXPECT_EQ(upload(bob), 204u);
}

// Time that stands still until a test moves it, in milliseconds. It is atomic because the service
// may read it while the test advances it.
class ManualClock {
  public:
    std::int64_t now() const { return now_; }
    void advance(std::chrono::milliseconds by) { now_ += by.count(); }
    std::function<std::int64_t()> function() {
        // Captures this, so the clock must outlive the service that calls the function. The tests
        // declare the clock before the service, which destroys it after.
        return [this] { return now_.load(); };
    }

  private:
    std::atomic<std::int64_t> now_{1'700'000'000'000};
};

constexpr auto kLifetime = std::chrono::hours(24);

TEST(RestTokens, ATokenDiesWhenUnusedForItsLifetimeAndLivesWhileUsed) {
    ManualClock clock;
    ServiceUnderTest service([&](Config& c) { c.tokens.lifetime = kLifetime; });
    // Set before the first account is made, so that both tokens get their use time from this clock
    // and not from the real one.
    service.api().set_clock(clock.function());
    const std::string used = service.make_user("alice");
    const std::string idle = service.login("alice");
    const auto client = service.http();
    for (int day = 0; day < 3; ++day) {
        // Five minutes short of the lifetime. The token used at each step stays alive over three
        // steps, 71 hours 45 minutes in all, while the idle one has gone unused for that whole
        // time.
        clock.advance(kLifetime - std::chrono::minutes(5));
        EXPECT_EQ(client.get("me", used).status, 200u) << day;
    }
    EXPECT_EQ(client.get("me", idle).status, 401u);
    // Moves exactly one lifetime past the last use: a token unused for just that long is already
    // dead, not first a moment later.
    clock.advance(kLifetime);
    EXPECT_EQ(client.get("me", used).status, 401u);
    // A dead token stays dead, and signalling refuses it too.
    EXPECT_EQ(client.get("me", used).status, 401u);
    auto ws = service.socket();
    ASSERT_TRUE(ws->connect());
    // Connecting works without a token. The dead one is sent in the auth message, and the service
    // answers it by closing the socket.
    ws->send({{"type", "auth"}, {"token", used}});
    EXPECT_TRUE(ws->wait_closed());
}

TEST(RestTokens, ASignInPastTheCapDropsTheOldestTokenAndClosesItsSocket) {
    // With a cap of 3, the token from make_user and two sign-ins fill the account. The third
    // sign-in makes a fourth token, and tokens[0] goes.
    ServiceUnderTest service([](Config& c) { c.tokens.per_account = 3; });
    std::vector<std::string> tokens;
    tokens.push_back(service.make_user("alice"));
    // Goes online while the token is still good, so that the later sign-ins have an open socket to
    // close.
    auto oldest_online = service.online(tokens.front());
    for (int i = 0; i < 3; ++i)
        tokens.push_back(service.login("alice"));
    const auto client = service.http();
    EXPECT_EQ(client.get("me", tokens[0]).status, 401u);
    for (std::size_t i = 1; i < tokens.size(); ++i)
        EXPECT_EQ(client.get("me", tokens[i]).status, 200u) << i;
    EXPECT_TRUE(oldest_online->wait_closed());
}

TEST(RestTokens, AnOpenSocketKeepsItsTokenAlive) {
    ManualClock clock;
    // Real time only sets how often a socket renews its token (an eighth of the lifetime).
    const auto lifetime = std::chrono::milliseconds(800);
    // With 800 ms the socket renews every 100 ms of real time, while the age of a token is
    // measured on the manual clock.
    ServiceUnderTest service([&](Config& c) { c.tokens.lifetime = lifetime; });
    service.api().set_clock(clock.function());
    const std::string online = service.make_user("alice");
    const std::string offline = service.login("alice");
    auto ws = service.online(online);
    const std::string digest = token_digest(online);
    // Asks the store and not the service, because an HTTP request with the token would be a use of
    // its own. The bound 0 lets any later use time through, and -1 stands for a failed read or a
    // missing token.
    auto used_ms = [&] {
        auto use = service.store().token_owner(digest, 0);
        return use && use.value() ? use.value()->used_ms : std::int64_t{-1};
    };
    const std::int64_t signed_in = used_ms();
    clock.advance(lifetime * 3 / 4);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The renewal comes from a timer in the service, so the test polls for it; the deadline ends
    // the wait if it never comes.
    while (used_ms() == signed_in && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // The manual clock has not moved since the advance, so the renewed time must equal it exactly.
    EXPECT_EQ(used_ms(), clock.now());
    // The second step of 600 ms makes 1200 ms since the sign-in. That is past 800 ms for the token
    // without a socket, while the other was renewed at 600 ms and is only 600 ms old.
    clock.advance(lifetime * 3 / 4);
    const auto client = service.http();
    EXPECT_EQ(client.get("me", offline).status, 401u);
    EXPECT_EQ(client.get("me", online).status, 200u);
}

TEST(RestTokens, TokensOfAnOlderDatabaseLiveOnAfterTheUpgrade) {
    TempFolder dir;
    const std::string path = (dir.path() / "service.sqlite").string();
    {
        // The store is destroyed at the end of this block, before the file is changed through a
        // connection of its own.
        auto store = SqliteStore::open(path);
        ASSERT_TRUE(store);
        Account a;
        a.name = "alice";
        a.password_hash = "x";
        // token_owner answers for active accounts only, so a pending alice would make the last
        // check fail for the wrong reason.
        a.status = AccountStatus::active;
        ASSERT_TRUE(store.value()->insert_account(a));
        ASSERT_TRUE(store.value()->insert_token("old", "alice", 1, 5));
    }
    // The database as the previous version left it: no use time on tokens.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The index goes first, because SQLite refuses to drop a column that an index still uses.
    // SQLite itself gives user_version no meaning; it is set back so that the file claims the
    // layout it now has.
    for (const char* sql : {"DROP INDEX tokens_by_use", "ALTER TABLE tokens DROP COLUMN used_ms",
                            "PRAGMA user_version=1"})
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);

    auto store = SqliteStore::open(path);
    ASSERT_TRUE(store);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Asks for a use within the last minute. The token was made with the time 1, which could not
    // pass, so reopening the store has to give it a recent use time.
    auto use = store.value()->token_owner("old", now - 60000);
    ASSERT_TRUE(use && use.value());
    EXPECT_EQ(use.value()->name, "alice");
}

// A plain TCP connection from a client address that sends nothing.
struct IdleSocket {
    IdleSocket(net::io_context& ioc, const std::string& source, std::uint16_t port,
               const std::string& server = "127.0.0.1")
        : socket(ioc) {
        const auto from = net::ip::make_address(source);
        socket.open(from.is_v4() ? tcp::v4() : tcp::v6());
        // Binding picks the address the service sees, and port 0 lets the system choose a free
        // port. Linux accepts any 127.x.x.x address as a local one, so a test can play several
        // clients on one machine.
        socket.bind(tcp::endpoint(from, 0));
        socket.connect(tcp::endpoint(net::ip::make_address(server), port));
    }
    // Whether the service closed it within `limit`.
    bool closed_within(std::chrono::seconds limit) {
        // A blocking read would wait for as long as the service keeps the connection open, and the
        // deadline would never be looked at.
        socket.non_blocking(true);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char byte;
        while (std::chrono::steady_clock::now() < deadline) {
            beast::error_code ec;
            socket.read_some(net::buffer(&byte, 1), ec);
            // would_block only means that nothing has come yet. Any other error, such as an end of
            // file or a reset, means the connection is gone.
            if (ec && ec != net::error::would_block)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    tcp::socket socket;
};

TEST(ServiceConnections, OneAddressCannotTakeEverySlot) {
    ServiceUnderTest service([](Config& c) { c.max_connections_per_address = 3; });
    const std::string alice = service.make_user("alice");
    net::io_context ioc;
    std::vector<std::unique_ptr<IdleSocket>> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(std::make_unique<IdleSocket>(ioc, "127.0.0.2", service.port()));
    // The fourth from that address is closed at once; other addresses still get in.
    IdleSocket fourth(ioc, "127.0.0.2", service.port());
    EXPECT_TRUE(fourth.closed_within(20s));
    EXPECT_EQ(service.http().get("me", alice).status, 200u);
    EXPECT_EQ(service.http("127.0.0.2").get("me", alice).status, 0u);
    held.clear();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    unsigned status = 0;
    // The service learns of the closed sockets in its own time, so a first try may still be
    // refused.
    while (status != 200u && std::chrono::steady_clock::now() < deadline)
        status = service.http("127.0.0.2").get("me", alice).status;
    EXPECT_EQ(status, 200u);  // slots come back when their sockets close
}

TEST(ServiceClientNetwork, IsTheAddressForIPv4AndThe64ForIPv6) {
    // A /64 keeps the first four groups: 2001:db8:1:2:a:b:c:d and 2001:db8:1:2::1 give one key,
    // 2001:db8:1:3::1 another. Mapped addresses must be turned into IPv4 first, because their
    // first 64 bits are all zero and they would all fall into ::/64.
    const std::pair<const char*, const char*> cases[] = {
        {"127.0.0.2", "127.0.0.2"},
        {"::ffff:127.0.0.2", "127.0.0.2"},  // an IPv4 client on a dual-stack socket
        {"::ffff:198.51.100.9", "198.51.100.9"},
        {"2001:db8:1:2:a:b:c:d", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
    };
    for (const auto& [address, network] : cases)
        EXPECT_EQ(client_network(net::ip::make_address(address)), network) << address;
}

TEST(ServiceRateLimits, AFullTableCountsNewKeysInOneSharedBucket) {
    // The time is an argument of each call, so the test can step a minute ahead without waiting.
    const auto now = RateLimiter::Clock::now();
    // Two uses for a key within a minute, and room for two keys with a count of their own, which a
    // and b take.
    RateLimiter limiter(2, std::chrono::minutes(1), 2);
    EXPECT_TRUE(limiter.allow("a", now));
    EXPECT_TRUE(limiter.allow("b", now));
    // The table is full: new keys share one window with the same limit, so a flood of keys is
    // neither uncounted nor a refusal of everyone.
    EXPECT_TRUE(limiter.allow("c", now));
    EXPECT_TRUE(limiter.allow("d", now));
    // c and d have used both places of the shared window, so e is refused on its first try.
    EXPECT_FALSE(limiter.allow("e", now));
    EXPECT_FALSE(limiter.allow("c", now));
    EXPECT_TRUE(limiter.allow("a", now));  // keys in the table keep their own count
    EXPECT_TRUE(limiter.allow("e", now + std::chrono::minutes(1)));  // old windows make room

    // Failures counted after the fact go to the shared window too.
    RateLimiter failures(2, std::chrono::minutes(1), 1);
    failures.add("a", now);
    // The only place in the table belongs to a, so x looks at the shared window, which is still
    // empty.
    EXPECT_TRUE(failures.clean("x", now));
    failures.add("x", now);
    // y never failed, but it shares the window with x and so is no longer clean. One failure of 2
    // does not use the window up; the one from z does, for x as well.
    EXPECT_FALSE(failures.clean("y", now));
    EXPECT_FALSE(failures.used_up("y", now));
    failures.add("z", now);
    EXPECT_TRUE(failures.used_up("x", now));
    EXPECT_FALSE(failures.used_up("a", now));
}

// Clients with several addresses of one IPv6 /64, and one of another /64, in a private network
// namespace; the service listens on every address (IPv4 clients reach it as IPv4-mapped ones).
class ServiceIpv6Clients : public ::testing::Test {
  protected:
    static constexpr const char* kServer = "fd00:1:2:3::1";
    // All four begin with fd00:1:2:3 and differ only after the first 64 bits, two of them in the
    // fifth group. The server's address is in the same /64.
    static constexpr std::array<const char*, 4> kOneNetwork = {
        "fd00:1:2:3::2", "fd00:1:2:3::3", "fd00:1:2:3:4::4", "fd00:1:2:3:ffff::5"};
    static constexpr const char* kOtherNetwork = "fd00:1:2:4::1";

    void SetUp() override {
        // Clients bind to these addresses before they connect, so the namespace must own the
        // clients' addresses as well as the server's.
        std::vector<std::string> addresses = {kServer, kOtherNetwork};
        addresses.insert(addresses.end(), kOneNetwork.begin(), kOneNetwork.end());
        // A skip in SetUp keeps the test body from running, so a machine that does not allow
        // namespaces reports a skip and not a failure.
        if (!enter_private_network(addresses))
            GTEST_SKIP() << "needs a private network namespace (root, or unshare -n)";
    }
    static void listen_everywhere(Config& c) { c.listen_address = "::"; }
};

TEST_F(ServiceIpv6Clients, OneNetworkCannotTakeEverySlot) {
    ServiceUnderTest service([](Config& c) {
        listen_everywhere(c);
        c.max_connections_per_address = 3;
        c.handshake_timeout = 60s;  // held sockets stay; a refused one is closed at once
    });
    const std::string alice = service.make_user("alice");
    net::io_context ioc;
    std::vector<std::unique_ptr<IdleSocket>> held;
    // Each socket has another source address. A count by single address would see one connection
    // from each and let the fourth in.
    for (int i = 0; i < 3; ++i)
        held.push_back(std::make_unique<IdleSocket>(ioc, kOneNetwork[i], service.port(), kServer));
    // A fourth address of the same /64 is the same client; another /64 is another.
    IdleSocket fourth(ioc, kOneNetwork[3], service.port(), kServer);
    // Held sockets may stay silent for 60 s, so a close within 5 s can only be the refusal.
    EXPECT_TRUE(fourth.closed_within(5s));
    EXPECT_EQ(service.http_to(kServer, kOneNetwork[3]).get("me", alice).status, 0u);
    EXPECT_EQ(service.http_to(kServer, kOtherNetwork).get("me", alice).status, 200u);

    // IPv4 clients on the dual-stack socket are one address each, not one /64 of mapped ones.
    for (int i = 0; i < 3; ++i)
        held.push_back(std::make_unique<IdleSocket>(ioc, "127.0.0.2", service.port()));
    IdleSocket fourth_v4(ioc, "127.0.0.2", service.port());
    EXPECT_TRUE(fourth_v4.closed_within(5s));
    EXPECT_EQ(service.http("127.0.0.3").get("me", alice).status, 200u);
}

TEST_F(ServiceIpv6Clients, SignInsAndAccessRequestsCountPerNetwork) {
    ServiceUnderTest service([](Config& c) {
        listen_everywhere(c);
        c.limits.login_per_address = 3;
        c.limits.register_per_address = 2;
    });
    auto from = [&](const char* source) { return service.http_to(kServer, source); };
    for (int i = 0; i < 3; ++i) {
        const json guess = credentials("eve" + std::to_string(i), "not the right password");
        // Three addresses fail once each, with a new name every time, so only a count for the
        // whole network reaches 3.
        EXPECT_EQ(from(kOneNetwork[i]).post("login", guess).status, 401u) << i;
    }
    // This address has not failed itself, and the password is right: the 429 comes from its
    // neighbours' failures.
    EXPECT_EQ(from(kOneNetwork[3]).post("login", right_password("boss")).status, 429u);
    EXPECT_EQ(from(kOtherNetwork).post("login", right_password("boss")).status, 200u);

    const json requests[] = {credentials("dave", "a long enough password"),
                             credentials("erin", "a long enough password"),
                             credentials("frank", "a long enough password")};
    EXPECT_EQ(from(kOneNetwork[0]).post("register", requests[0]).status, 204u);
    EXPECT_EQ(from(kOneNetwork[1]).post("register", requests[1]).status, 204u);
    EXPECT_EQ(from(kOneNetwork[2]).post("register", requests[2]).status, 429u);
    // The request refused just before passes from the other /64, so neither the name nor the
    // password was the reason.
    EXPECT_EQ(from(kOtherNetwork).post("register", requests[2]).status, 204u);
}

TEST(ServiceConnections, SocketsThatSendNothingAreClosed) {
    // The two times are far apart, so that a close within 20 s can only come from the 300 ms one.
    ServiceUnderTest service([](Config& c) {
        c.handshake_timeout = 300ms;
        c.request_timeout = 60s;
    });
    net::io_context ioc;
    // Silent before the TLS handshake.
    IdleSocket silent(ioc, "127.0.0.2", service.port());
    EXPECT_TRUE(silent.closed_within(20s));

    // Silent after it: the first request has the same deadline, not the keep-alive time.
    ssl::context tls(ssl::context::tls_client);
    tls.set_verify_mode(ssl::verify_none);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, tls);
    beast::get_lowest_layer(stream).connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), service.port()));
    stream.handshake(ssl::stream_base::client);
    beast::get_lowest_layer(stream).expires_after(20s);
    char byte;
    beast::error_code ec;
    stream.read_some(net::buffer(&byte, 1), ec);
    // A peer that ends TLS properly gives eof, and one that just drops the TCP connection gives
    // stream_truncated. Either way the service has hung up.
    EXPECT_TRUE(ec == net::error::eof || ec == ssl::error::stream_truncated) << ec.message();
}

// Adds up all threads of the process, so the accept loop counts although it runs beside the test,
// and a sleeping thread adds nothing.
double process_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST(ServiceConnections, OutOfDescriptorsTheAcceptLoopWaitsInsteadOfSpinning) {
    ServiceUnderTest service;
    const std::string alice = service.make_user("alice");
    net::io_context ioc;
    tcp::socket waiting(ioc);
    waiting.open(tcp::v4());  // its descriptor is made before they run out
    rlimit normal{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &normal), 0);
    // No descriptor can be made: the lowest free number is past the limit.
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    // The limit is one above the highest number allowed. With 12 as the lowest free number, a
    // limit of 12 allows 0 to 11, which are all taken. Descriptors already open go on working.
    rlimit none = normal;
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    beast::error_code ec;
    // The kernel completes the connection in the listen queue before the service accepts it. So
    // this succeeds, and leaves the service with a connection waiting that it has no descriptor
    // for.
    waiting.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), service.port()), ec);
    const double cpu_before = process_cpu_seconds();
    std::this_thread::sleep_for(1s);
    const double cpu_used = process_cpu_seconds() - cpu_before;
    // Put back before the results are looked at, because the requests below need new descriptors
    // on both sides.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &normal), 0);
    EXPECT_FALSE(ec) << ec.message();
    // A loop that retries at once keeps a core busy the whole second.
    EXPECT_LT(cpu_used, 0.3);
    // With descriptors back, connections are taken again.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    unsigned status = 0;
    // The accept loop may still be in its wait when the limit is back, so a failed try is repeated
    // until the deadline.
    while (status != 200u && std::chrono::steady_clock::now() < deadline)
        status = service.http().get("me", alice).status;
    EXPECT_EQ(status, 200u);
}

TEST(ServiceConnections, TheOpenFileLimitIsRaisedForMaxConnectionsOrWarnedAbout) {
    struct Case {
        rlim_t soft;
        rlim_t hard;
        std::size_t connections;
        rlim_t soft_after;
        bool warns;
    };
    // For 1000 connections, the first row has room under its hard limit and is raised as far as
    // needed. The second stops at its hard limit of 500, which is too few, and warns. The third
    // has enough already and must not be lowered.
    const Case cases[] = {
        {100, 4000, 1000, 1000 + kSpareDescriptors, false},
        {100, 500, 1000, 500, true},
        {5000, 8000, 1000, 5000, false},
    };
    for (const auto& c : cases) {
        // In a child: the limits are the process's own.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // A failed expectation in the child would not reach the parent's test run, so the result
        // travels in the exit status. _exit leaves without running the exit handlers copied from
        // the parent.
        if (child == 0) {
            rlimit set{c.soft, c.hard};
            // Fails where the process may not raise its hard limit to the row's value. The status
            // 10 stays apart from the results, which run from 0 to 3, with 3 meaning that both are
            // wrong.
            if (::setrlimit(RLIMIT_NOFILE, &set) != 0)
                ::_exit(10);
            const bool warned = fit_open_file_limit(c.connections).has_value();
            rlimit after{};
            ::getrlimit(RLIMIT_NOFILE, &after);
            ::_exit((after.rlim_cur == c.soft_after ? 0 : 1) | (warned == c.warns ? 0 : 2));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // False when a signal killed the child, in which case there is no exit status to read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.soft << "/" << c.hard << " for " << c.connections
                                          << ": 1 wrong limit, 2 wrong warning";
    }
}

TEST(ServiceTls, OffersTls13AndTls12AeadSuitesOnly) {
    ServiceUnderTest service;
    struct Case {
        int version;
        const char* ciphers;  // TLS 1.2 cipher list; TLS 1.3 keeps its defaults
        bool connects;
    };
    // The TLS 1.1 row lowers the client's security level to 0, so that OpenSSL on the client side
    // does not rule the old version out itself.
    const Case cases[] = {
        {TLS1_3_VERSION, nullptr, true},
        {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", true},
        {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA", false},     // CBC with SHA-1
        {TLS1_2_VERSION, "ECDHE-ECDSA-AES256-SHA384", false},  // CBC
        {TLS1_2_VERSION, "AES128-GCM-SHA256", false},          // no forward secrecy
        {TLS1_1_VERSION, "ALL:@SECLEVEL=0", false},
    };
    for (const auto& c : cases) {
        net::io_context ioc;
        ssl::context tls(ssl::context::tls_client);
        tls.set_verify_mode(ssl::verify_none);
        // Lowest and highest version are the same, so the handshake cannot settle on another
        // version and pass for the wrong reason.
        SSL_CTX_set_min_proto_version(tls.native_handle(), c.version);
        SSL_CTX_set_max_proto_version(tls.native_handle(), c.version);
        if (c.ciphers) {
            // OpenSSL returns 0 when it knows no cipher in the list. Without this check, a client
            // with nothing to offer would look like a refusal by the service.
            ASSERT_EQ(SSL_CTX_set_cipher_list(tls.native_handle(), c.ciphers), 1) << c.ciphers;
        }
        beast::ssl_stream<beast::tcp_stream> stream(ioc, tls);
        beast::get_lowest_layer(stream).connect(
            tcp::endpoint(net::ip::make_address("127.0.0.1"), service.port()));
        beast::get_lowest_layer(stream).expires_after(20s);
        beast::error_code ec;
        // Takes the error code instead of throwing, because four of the seven rows expect this
        // step to fail.
        stream.handshake(ssl::stream_base::client, ec);
        EXPECT_EQ(!ec, c.connects) << (c.ciphers ? c.ciphers : "TLS 1.3") << ": " << ec.message();
    }
}

}  // namespace
}  // namespace brindlecap::service::testing
