// GCC's null-dereference analysis misfires on Asio's inlined executor code.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "desktop/resource_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "desktop_api/file_scope.hpp"
#include "support/test_app.hpp"

namespace brindlecap {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The status stays 0 when closed is set, so a test that compares the status fails on a lost
// connection too. The headers are a list, not a map, so that their order and repeats can be
// compared.
struct Answer {
    int status = 0;
    Headers headers;
    std::string body;
    bool closed = false;  // the connection ended without an answer
};

// A plain HTTP/1.1 client on one connection.
class Client {
  public:
    // Connects at once and throws if that fails, which the IPv6 test relies on.
    explicit Client(std::uint16_t port, bool v6 = false) : socket_(ioc_) {
        tcp::endpoint end(v6 ? net::ip::address(net::ip::address_v6::loopback())
                             : net::ip::address(net::ip::address_v4::loopback()),
                          port);
        socket_.connect(end);
    }

    Answer send(const std::string& method, const std::string& target, const Headers& headers,
                const std::string& body = {}) {
        // Written by hand, so the fields go out exactly in this order.
        std::string text = method + " " + target + " HTTP/1.1\r\n";
        // Nothing is escaped or filled in: without a Host entry none is sent, and a target may
        // itself contain line breaks, which the chunked case below makes use of.
        for (const auto& [name, value] : headers)
            text += name + ": " + value + "\r\n";
        if (!body.empty())
            text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        text += "\r\n" + body;
        beast::error_code ec;
        net::write(socket_, net::buffer(text), ec);
        if (ec)
            return Answer{0, {}, {}, true};
        // An answer to HEAD may announce a length with no body behind it, so the reader must be
        // told.
        return receive(method == "HEAD");
    }

    Answer receive(bool head = false) {
        // A parser takes in one message, so each answer gets a new one.
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        // Without this, the answer to HEAD that announces 5000 bytes would leave the read waiting
        // for a body that never comes.
        parser.skip(head);
        beast::error_code ec;
        // The buffer belongs to the client, not to this call: a read may take in bytes past the
        // end of this answer, and the next one on the connection must start with them.
        http::read(socket_, buffer_, parser, ec);
        if (ec)
            return Answer{0, {}, {}, true};
        Answer answer;
        auto& res = parser.get();
        answer.status = static_cast<int>(res.result_int());
        for (const auto& field : res) {
            answer.headers.emplace_back(std::string(field.name_string()),
                                        std::string(field.value()));
        }
        answer.body = res.body();
        return answer;
    }

  private:
    // Must stay ahead of socket_, which is constructed from it.
    net::io_context ioc_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
};

// Gives the first field of that name, ignoring case. An absent field gives no value, which differs
// from an empty one.
std::optional<std::string> header(const Answer& answer, std::string_view name) {
    for (const auto& [key, value] : answer.headers) {
        if (beast::iequals(key, name))
            return value;
    }
    return std::nullopt;
}

class ResourceServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Stands in for a real host with three behaviours chosen by path: no answer, a late answer
        // from another thread, and an immediate one. Every request is recorded first, so an empty
        // seen() proves that nothing got as far as the handler.
        server_.add_host(
            "receipt", [this](fw::ResourceRequest request, fw::ResourceResponder respond) {
                // The handler does not run on the test's thread, and seen() may read the list
                // meanwhile.
                std::lock_guard lock(mutex_);
                seen_.push_back(request);
                if (request.path == "/drop")
                    return;  // the responder goes unanswered
                if (request.path == "/later") {
                    // The responder is copied into the thread because the parameter is gone once
                    // the handler returns.
                    std::thread([respond] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        respond(fw::ResourceResponse{201, {{"X-Late", "yes"}}, "late"});
                        // Must have no effect, since the request has been answered already.
                        respond(fw::ResourceResponse{299, {}, "twice"});
                    }).detach();
                    return;
                }
                // The fields are deliberately out of alphabetical order and the status is not the
                // usual 200, so sorting or a default would show.
                respond(fw::ResourceResponse{
                    207, {{"X-B", "2"}, {"Content-Type", "text/x"}, {"X-A", "1"}}, "payload"});
            });
        ASSERT_TRUE(server_.start().ok());
    }

    // The port is part of the name, as a Host without it is refused.
    std::string host(const std::string& word = "receipt") const {
        return word + ".localhost:" + std::to_string(server_.port());
    }
    std::string target(const std::string& rest) const { return "/" + server_.key() + rest; }

    // Returns a copy, so the caller can look through it after the lock is released.
    std::vector<fw::ResourceRequest> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    fw::ResourceServer server_;
    std::mutex mutex_;
    std::vector<fw::ResourceRequest> seen_;
};

TEST_F(ResourceServerTest, KeyAndUrlForms) {
    EXPECT_EQ(server_.key().size(), 64u);
    // npos means that no character outside lower-case hex was found.
    EXPECT_EQ(server_.key().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(server_.key(), fw::ResourceServer().key());
    // "asset" is not registered in this fixture, so an origin can be had for any word, served or
    // not.
    EXPECT_EQ(server_.origin("asset"), "http://asset.localhost:" + std::to_string(server_.port()));
    EXPECT_EQ(server_.base_url("receipt"), server_.origin("receipt") + "/" + server_.key());
}

TEST_F(ResourceServerTest, RefusesWrongHostOrKey) {
    std::string key = server_.key();
    std::string upper_key = key;
    // toupper takes an int that must fit an unsigned char; a negative char would be undefined
    // behaviour.
    for (char& c : upper_key)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string other_key = key;
    // Only the last character differs, so a comparison that stopped early would let it through. A
    // final 0 becomes 1, and anything else becomes 0.
    other_key[63] = other_key[63] == '0' ? '1' : '0';
    std::string port = std::to_string(server_.port());
    struct Case {
        std::string host;
        std::string target;
    };
    // The targets lack the key, alter it, cut it short or lengthen it, leave out the slash after
    // it, or use the absolute form. The hosts are near misses: no port, a port with a 1 put before
    // it, a trailing dot, an address, a longer name, or no Host at all.
    std::vector<Case> cases = {
        {host(), "/a/b"},
        {host(), "/" + other_key + "/a"},
        {host(), "/" + upper_key + "/a"},
        {host(), "/" + key},
        {host(), "/" + key + "a/b"},
        {host(), "/" + key.substr(0, 63) + "/a"},
        {host(), "http://" + host() + "/" + key + "/a"},
        {host("asset"), target("/a")},  // not registered
        {"receipt.localhost", target("/a")},
        {"receipt.localhost:1" + port, target("/a")},
        {"receipt.localhost.:" + port, target("/a")},
        {"127.0.0.1:" + port, target("/a")},
        {"localhost:" + port, target("/a")},
        {"x.receipt.localhost:" + port, target("/a")},
        {"", target("/a")},
    };
    for (const auto& c : cases) {
        // A new connection for each case, so that one refusal cannot influence the next.
        Client client(server_.port());
        Headers headers;
        if (!c.host.empty())
            headers.emplace_back("Host", c.host);
        Answer answer = client.send("GET", c.target, headers);
        EXPECT_EQ(answer.status, 403) << c.host << " " << c.target;
        EXPECT_EQ(answer.body, "");
    }
    // Two Host fields.
    Client client(server_.port());
    // Each of the two fields would be accepted alone; the repeat is what gets refused.
    EXPECT_EQ(client.send("GET", target("/a"), {{"Host", host()}, {"Host", host()}}).status, 403);
    EXPECT_TRUE(seen().empty());
}

TEST_F(ResourceServerTest, HandsOnTheRequestWithoutTheKey) {
    Client client(server_.port());
    // The host is matched without regard to case, and the two spellings of X-Two must stay
    // separate fields.
    Headers sent = {{"Host", "Receipt.LOCALHOST:" + std::to_string(server_.port())},
                    {"Origin", "brindlecap://localhost"},
                    {"X-Two", "a"},
                    {"Range", "bytes=0-"},
                    {"x-two", "b"}};
    Answer answer = client.send("GET", target("/alice/AB%2Fcd?t=1&u"), sent);
    EXPECT_EQ(answer.status, 207);
    EXPECT_EQ(client.send("HEAD", target("/p/q?"), {{"Host", host()}}).status, 207);
    EXPECT_EQ(client.send("OPTIONS", target("/"), {{"Host", host()}}).status, 207);

    auto requests = seen();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].scheme, "receipt");
    EXPECT_EQ(requests[0].host, "localhost");
    EXPECT_EQ(requests[0].method, "GET");
    // The escaped slash must stay escaped: decoded, AB%2Fcd would turn into two path segments.
    EXPECT_EQ(requests[0].path, "/alice/AB%2Fcd");
    EXPECT_EQ(requests[0].query, "t=1&u");
    // Compares names as they were spelled, values and order, with repeats kept.
    EXPECT_EQ(requests[0].headers, sent);
    EXPECT_EQ(requests[0].header_values("X-TWO"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(requests[1].method, "HEAD");
    EXPECT_EQ(requests[1].path, "/p/q");
    // A bare question mark gives an empty query, while a target without one gives no query at all,
    // as the last request shows.
    EXPECT_EQ(requests[1].query, "");
    EXPECT_EQ(requests[2].path, "/");
    EXPECT_FALSE(requests[2].query.has_value());
}

TEST_F(ResourceServerTest, SendsExactlyWhatTheHandlerMade) {
    Client client(server_.port());
    Answer answer = client.send("GET", target("/x"), {{"Host", host()}});
    EXPECT_EQ(answer.status, 207);
    EXPECT_EQ(answer.body, "payload");
    // The whole list is compared, so the server may add only Content-Length, after the handler's
    // own fields and with the 7 bytes of "payload".
    Headers expected = {
        {"X-B", "2"}, {"Content-Type", "text/x"}, {"X-A", "1"}, {"Content-Length", "7"}};
    EXPECT_EQ(answer.headers, expected);

    // Same connection: a late answer from another thread, given twice; the first one counts.
    Answer late = client.send("GET", target("/later"), {{"Host", host()}});
    EXPECT_EQ(late.status, 201);
    EXPECT_EQ(late.body, "late");
    // A dropped responder answers 500, and the connection still serves the next request.
    EXPECT_EQ(client.send("GET", target("/drop"), {{"Host", host()}}).status, 500);
    EXPECT_EQ(client.send("GET", target("/x"), {{"Host", host()}}).status, 207);
}

TEST_F(ResourceServerTest, RequestWithBodyIsRefused) {
    Client client(server_.port());
    Answer answer = client.send("POST", target("/x"), {{"Host", host()}}, "data");
    // The connection ends without any status, unlike a wrong key, which answers 403.
    EXPECT_TRUE(answer.closed);
    Client chunked(server_.port());
    // The target carries the rest of a chunked request by hand. send() then appends its own "
    // HTTP/1.1" after the final "GET /", which makes a second request behind the body; neither may
    // reach the handler.
    Answer second =
        chunked.send("POST",
                     target("/x") + " HTTP/1.1\r\nHost: " + host() +
                         "\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ndata\r\n0\r\n\r\nGET /",
                     {});
    EXPECT_TRUE(second.closed);
    EXPECT_TRUE(seen().empty());
}

TEST_F(ResourceServerTest, ServesIpv6LoopbackOnTheSamePort) {
    std::unique_ptr<Client> client;
    try {
        // Connecting throws where the machine has no IPv6 loopback. The pointer lets the client be
        // made inside the try block and used after it.
        client = std::make_unique<Client>(server_.port(), true);
    } catch (const boost::system::system_error&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    EXPECT_EQ(client->send("GET", target("/x"), {{"Host", host()}}).status, 207);
}

TEST_F(ResourceServerTest, ManyConnectionsAtOnce) {
    std::vector<std::future<int>> results;
    for (int i = 0; i < 24; ++i) {
        // The async policy gives each client its own thread; deferred tasks would run one after
        // another in get().
        results.push_back(std::async(std::launch::async, [this, i] {
            Client client(server_.port());
            int ok = 0;
            for (int j = 0; j < 5; ++j) {
                // Mixes slow and immediate answers on each connection: client 0 asks for /later in
                // rounds 0 and 3 and for /x in the others.
                auto path = (i + j) % 3 == 0 ? "/later" : "/x";
                int status = client.send("GET", target(path), {{"Host", host()}}).status;
                ok += status == 207 || status == 201;
            }
            return ok;
        }));
    }
    for (auto& r : results)
        EXPECT_EQ(r.get(), 5);
}

TEST(AssetOverHttp, RangesHeadAndWithdraw) {
    testing::TempDir dir;
    auto file = dir.path() / "clip.mp4";
    // The temporary stream closes at the end of this statement, so all 5000 bytes are in the file
    // before it is served.
    std::ofstream(file, std::ios::binary) << std::string(5000, 'z');
    // The temporary directory may be reached through a link. Resolving it first gives the scope
    // and the URL the same path.
    file = std::filesystem::canonical(file);
    fw::FileScope scope;
    scope.allow(file);
    fw::ResourceServer server;
    server.add_host("asset", fw::asset_host_handler(scope));
    ASSERT_TRUE(server.start().ok());
    std::string host = "asset.localhost:" + std::to_string(server.port());
    std::string target = "/" + server.key() + "/" + file.string();

    Client client(server.port());
    // The file's last byte is 4999, so an open range from 4990 covers ten bytes.
    Answer range = client.send("GET", target, {{"Host", host}, {"Range", "bytes=4990-"}});
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(header(range, "Content-Range"), "bytes 4990-4999/5000");
    EXPECT_EQ(range.body, std::string(10, 'z'));
    // HEAD keeps the file's length on the same connection, and sends no body.
    Answer head = client.send("HEAD", target, {{"Host", host}});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(header(head, "Content-Length"), "5000");
    EXPECT_EQ(head.body, "");
    // The handler must see this change at once, even for a connection that is already open.
    scope.withdraw(file);
    Answer gone = client.send("GET", target, {{"Host", host}});
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, "");
}

TEST(ResourceServerLife, StoppedServerDropsLateAnswers) {
    // Carries the responder out of the handler to the test, so that it can outlive the server. A
    // promise can be set only once, which is enough for the single request.
    std::promise<fw::ResourceResponder> held;
    auto server = std::make_unique<fw::ResourceServer>();
    server->add_host("asset", [&held](fw::ResourceRequest, fw::ResourceResponder respond) {
        held.set_value(std::move(respond));
    });
    ASSERT_TRUE(server->start().ok());
    auto port = server->port();
    std::string target = "/" + server->key() + "/a";
    // Needs its own thread, because send() blocks until an answer comes or the connection ends.
    std::thread client([port, target] {
        Client c(port);
        c.send("GET", target, {{"Host", "asset.localhost:" + std::to_string(port)}});
    });
    // Waits until the request has reached the handler, so the server is destroyed with a call
    // still open.
    auto respond = held.get_future().get();
    server.reset();  // the client's connection goes with it
    // Returns only because the closed connection makes the client's read fail; one left open would
    // hang here.
    client.join();
    respond(fw::ResourceResponse{});  // nowhere to go: no effect, no crash
}

}  // namespace
}  // namespace brindlecap
