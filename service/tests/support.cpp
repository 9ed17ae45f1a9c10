/*
 * Starts the service inside the test process and drives it over real TLS connections from blocking
 * clients. HTTPS calls open a new connection each and report a transport failure as status 0
 * rather than throwing. The WebSocket client runs its own I/O thread, which fills a queue of
 * frames that the test thread waits on under a mutex. The service fixture builds store, API, hub
 * and server in dependency order, then creates an owner over the API and logs in over HTTPS; later
 * accounts are approved with that owner's token.
 */
#include "support.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdlib>
#include <stdexcept>

namespace brindlecap::service::testing {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// The service's own certificate file is passed as the CA file, so it is its own trust root. The
// peer must present a certificate that chains to it and names 127.0.0.1.
void client_tls(ssl::context& tls, const std::string& ca_file) {
    tls.load_verify_file(ca_file);
    tls.set_verify_mode(ssl::verify_peer);
    tls.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
}

}  // namespace

HttpAnswer HttpsClient::call(const HttpCall& c) const {
    net::io_context ioc;
    ssl::context tls(ssl::context::tls_client);
    // Must come before the stream is built: an SSL object copies its verify settings from the
    // context when it is created.
    client_tls(tls, ca_file_);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, tls);
    auto& socket = beast::get_lowest_layer(stream).socket();
    const auto source = net::ip::make_address(source_);
    // Opened by hand because a socket has to be open before it can be bound; connect then keeps
    // the open socket and its source address. Port 0 leaves the choice of source port to the
    // kernel. Source and server must be of the same address family.
    socket.open(source.is_v4() ? tcp::v4() : tcp::v6());
    socket.bind(tcp::endpoint(source, 0));
    beast::error_code connect_ec;
    beast::get_lowest_layer(stream).connect(tcp::endpoint(net::ip::make_address(server_), port_),
                                            connect_ec);
    if (connect_ec)
        return {};
    beast::get_lowest_layer(stream).socket().set_option(tcp::no_delay(true));
    beast::error_code handshake_ec;
    stream.handshake(ssl::stream_base::client, handshake_ec);
    if (handshake_ec)
        return {};  // status 0: the connection was refused or closed

    http::request<http::string_body> req{http::string_to_verb(c.method), c.target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    if (!c.token.empty())
        req.set(http::field::authorization, "Bearer " + c.token);
    if (!c.content_type.empty())
        req.set(http::field::content_type, c.content_type);
    if (!c.origin.empty())
        req.set(http::field::origin, c.origin);
    req.body() = c.body;
    // Derives Content-Length from the body, so it has to follow the body assignment.
    req.prepare_payload();
    req.keep_alive(false);
    // The server may answer (413) before the whole body is sent; read its answer all the same.
    beast::error_code write_ec;
    http::write(stream, req, write_ec);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A longer body ends the read with an error, which the caller sees as status 0.
    parser.body_limit(64 * 1024 * 1024);
    // A reply to HEAD may announce a Content-Length but carries no body; without the skip the
    // parser would wait for those bytes and the read would fail.
    if (req.method() == http::verb::head)
        parser.skip(true);
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    HttpAnswer answer;
    if (ec)
        return answer;
    auto res = parser.release();
    answer.status = res.result_int();
    answer.body = res.body();
    // Setting replaces an earlier field of the same name, so of a repeated header only the last
    // value is kept.
    for (const auto& field : res)
        answer.headers.set(field.name_string(), field.value());
    // The answer is already complete, so an error while closing does not change it.
    stream.shutdown(ec);
    return answer;
}

HttpAnswer HttpsClient::get(const std::string& path, const std::string& token) const {
    HttpCall c;
    c.target = "/v1/" + path;
    c.token = token;
    return call(c);
}

HttpAnswer HttpsClient::post(const std::string& path, const json& body,
                             const std::string& token) const {
    HttpCall c;
    c.method = "POST";
    c.target = "/v1/" + path;
    c.token = token;
    // A null body sends no content and no content type, whereas an empty JSON object is sent as
    // "{}".
    if (!body.is_null()) {
        c.body = body.dump();
        c.content_type = "application/json";
    }
    return call(c);
}

HttpAnswer HttpsClient::put_picture(const std::string& picture, const std::string& token) const {
    HttpCall c;
    c.method = "PUT";
    c.target = "/v1/avatar";
    c.token = token;
    c.content_type = "application/octet-stream";
    c.body = picture;
    return call(c);
}

WsClient::WsClient(std::uint16_t port, const std::string& ca_file)
    : port_(port), tls_(ssl::context::tls_client), ws_(ioc_, tls_) {
    client_tls(tls_, ca_file);
}

WsClient::~WsClient() {
    // The close is posted so that it runs on the I/O thread, the one using the socket. It makes
    // the pending read fail, which leaves run() without work and lets the join return. If
    // connect() failed there is no thread to join.
    net::post(ioc_, [this] {
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
    });
    if (thread_.joinable())
        thread_.join();
}

bool WsClient::connect(const std::string& origin) {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_),
                                         ec);
    if (ec)
        return false;
    ws_.next_layer().handshake(ssl::stream_base::client, ec);
    if (ec)
        return false;
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
        if (!origin.empty())
            req.set(beast::http::field::origin, origin);
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(port_), "/v1/signal", ec);
    if (ec)
        return false;
    // The first read is queued before the thread starts, since run() returns at once when it has
    // no work.
    read();
    thread_ = std::thread([this] { ioc_.run(); });
    return true;
}

// Keeps exactly one read pending. Calling it again with the mutex held cannot deadlock, because a
// completion handler is not run from inside the call that starts the operation.
void WsClient::read() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
        std::lock_guard lock(mutex_);
        if (ec) {
            closed_ = true;
            cv_.notify_all();
            return;
        }
        // Text that is not JSON is queued as a discarded value instead of throwing on the I/O
        // thread.
        frames_.push_back(json::parse(beast::buffers_to_string(buffer_.data()), nullptr, false));
        buffer_.consume(buffer_.size());
        cv_.notify_all();
        read();
    });
}

void WsClient::send_text(std::string text) {
    // The queue is touched only on the I/O thread, so it needs no lock. A size of 1 means no write
    // is in flight: a first send starts writing, a second makes the size 2 and waits for the first
    // one's handler.
    net::post(ioc_, [this, text = std::move(text)]() mutable {
        outgoing_.push_back(std::move(text));
        if (outgoing_.size() == 1)
            write();
    });
}

void WsClient::write() {
    ws_.text(true);
    // The buffer points into the front string, which therefore stays queued until the handler
    // runs; appending to a deque does not move it.
    ws_.async_write(net::buffer(outgoing_.front()), [this](beast::error_code ec, std::size_t) {
        outgoing_.pop_front();
        if (!ec && !outgoing_.empty())
            write();
    });
}

std::optional<json> WsClient::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [this] { return !frames_.empty() || closed_; });
    // Frames that arrived before the close are still handed out; a closed socket gives nothing
    // only once the queue is empty.
    if (frames_.empty())
        return std::nullopt;
    json frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

std::optional<json> WsClient::next_of(const std::string& type, std::chrono::milliseconds timeout) {
    // One deadline covers all skipped frames: with 2 s, an unrelated frame after 500 ms leaves
    // 1500 ms. Skipped frames are dropped, so a later call cannot find them.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return std::nullopt;
        auto frame = next(left);
        if (!frame)
            return std::nullopt;
        if (frame->value("type", "") == type)
            return frame;
    }
}

bool WsClient::wait_closed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return closed_; });
}

ServiceUnderTest::ServiceUnderTest(const std::function<void(Config&)>& adjust) {
    if (!init_crypto())
        throw std::runtime_error("libsodium");
    write_test_certificate(temp_.path());
    ca_file_ = (temp_.path() / "cert.pem").string();
    std::filesystem::create_directories(temp_.path() / "updates");
    config_.port = 0;
    config_.cert_file = ca_file_;
    config_.key_file = (temp_.path() / "key.pem").string();
    config_.database = (temp_.path() / "service.sqlite").string();
    config_.updates_dir = (temp_.path() / "updates").string();
    // The cheapest Argon2id setting: tests check behaviour, not hashing cost.
    config_.password_cost = PasswordCost{1, 8 * 1024};
    config_.limits = RateLimits{1000, 1000, 1000, 1000, 1000, 1000, std::chrono::minutes(1)};
    config_.auth_timeout = 400ms;
    // Runs after the defaults, so a test can override them, and before anything below reads the
    // configuration.
    if (adjust)
        adjust(config_);

    auto store = SqliteStore::open(config_.database);
    if (!store)
        throw std::runtime_error(store.error());
    store_ = std::move(store.value());
    api_ = std::make_unique<Api>(*store_, config_.password_cost, config_.limits, config_.tokens);
    hub_ = std::make_unique<SignalHub>(*api_, config_.signal_sockets_per_account);
    api_->set_listener(hub_.get());
    auto updates = UpdatesFolder::open(config_.updates_dir);
    if (!updates)
        throw std::runtime_error(updates.error());
    updates_.emplace(std::move(updates.value()));
    server_ = std::make_unique<Server>(config_, *api_, *hub_, *updates_);
    if (auto started = server_->start(); !started)
        throw std::runtime_error(started.error());

    // The owner is created directly on the API, but the login goes over HTTPS and so needs the
    // started server.
    if (!api_->create_owner("boss", password_of("boss")))
        throw std::runtime_error("owner");
    owner_token_ = login("boss");
}

ServiceUnderTest::~ServiceUnderTest() {
    // The server stops first, while everything it refers to still exists. The listener is cleared
    // next because the hub is destroyed before the API, which would otherwise hold a dangling
    // pointer.
    server_->stop();
    api_->set_listener(nullptr);
}

std::string ServiceUnderTest::login(const std::string& name) {
    auto answer = http().post("login", {{"username", name}, {"password", password_of(name)}});
    EXPECT_EQ(answer.status, 200u) << name;
    return answer.parsed().value("token", "");
}

std::string ServiceUnderTest::make_user(const std::string& name) {
    const auto c = http();
    EXPECT_EQ(c.post("register", {{"username", name}, {"password", password_of(name)}}).status,
              204u);
    EXPECT_EQ(c.post("admin", {{"username", name}, {"action", "approve"}}, owner_token_).status,
              204u);
    return login(name);
}

void ServiceUnderTest::befriend(const std::string& a_token, const std::string& a,
                                const std::string& b_token, const std::string& b) {
    const auto c = http();
    // Each side names the other: a requests b with a's token, then b accepts a with b's.
    EXPECT_EQ(c.post("friends", {{"username", b}, {"action", "request"}}, a_token).status, 204u);
    EXPECT_EQ(c.post("friends", {{"username", a}, {"action", "accept"}}, b_token).status, 204u);
}

std::unique_ptr<WsClient> ServiceUnderTest::online(const std::string& token, json* presence) {
    auto ws = socket();
    EXPECT_TRUE(ws->connect());
    ws->send({{"type", "auth"}, {"token", token}});
    // Waiting for this frame means the service has handled the authentication before the test goes
    // on. If none comes, the test is marked failed, the socket is still returned and *presence
    // stays unchanged.
    auto first = ws->next_of("presence");
    EXPECT_TRUE(first.has_value());
    if (presence && first)
        *presence = *first;
    return ws;
}

bool enter_private_network(const std::vector<std::string>& ipv6_addresses,
                           const std::string& also) {
    // Moves only the calling thread; threads it starts later inherit the namespace. The move is
    // not undone when a command below fails and the answer is false.
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    // Loopback is down in a new namespace. The commands are joined with &&, so the first failure
    // skips the rest and gives a non-zero exit status.
    std::string commands = "ip link set lo up";
    for (const auto& address : ipv6_addresses)
        commands += " && ip -6 addr add " + address + "/64 dev lo nodad";
    if (!also.empty())
        commands += " && " + also;
    return std::system(commands.c_str()) == 0;
}

}  // namespace brindlecap::service::testing
