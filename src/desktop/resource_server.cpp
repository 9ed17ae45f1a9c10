/*
 * Serves HTTP on loopback from four threads running one io_context. Each accepted connection
 * becomes a Session on its own strand, which reads a request head, routes it through the gate,
 * then either calls a handler or gives the socket away to a lane session. Handlers may answer from
 * another thread: ReplySlot posts the answer back to the strand, where it cancels the session's
 * wait timer, and the timer's completion writes it. Hosts and lanes must be added before start(),
 * because sessions read the gate without a lock from then on. Stopping flips the shared life flag
 * first, so late answers are dropped.
 */
#include "desktop/resource_server.hpp"

#include <sodium.h>

// GCC's null-dereference analysis misfires on Asio's inlined executor code.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/byte_lane_session.hpp"
#include "desktop/resource_server_request.hpp"
#include "desktop/server_life.hpp"

namespace brindlecap::fw {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Handlers are called directly on these threads, so four that block at once hold up all other
// connections.
constexpr std::size_t kIoThreads = 4;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kKeyHex = kKeyBytes * 2;
static_assert(kKeyHex == kResourceKeyHex);
// Idle keep-alive connections and slow senders are closed after this.
constexpr auto kReadTimeout = 30s;
// One deadline for the whole answer, not for each piece of it.
constexpr auto kWriteTimeout = 60s;
// A handler that has not answered by then loses its connection.
constexpr auto kHandlerTimeout = 120s;
// How often bind() may look for a port that is free on both loopback addresses.
constexpr int kPortAttempts = 32;

std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

using Life = ServerLife;

// Declared early because ReplySlot keeps a weak reference; deliver() is defined after Session,
// whose members it calls.
class Session;

// Held by every copy of one request's responder; the first answer wins, and a responder dropped
// unanswered answers 500.
class ReplySlot {
  public:
    ReplySlot(std::shared_ptr<Life> life, std::weak_ptr<Session> session)
        : life_(std::move(life)), session_(std::move(session)) {}
    // The exchange makes this a no-op after an answer. Otherwise a handler that threw or forgot
    // its responder still produces a reply at once instead of waiting for the timeout.
    ~ReplySlot() {
        if (!answered_.exchange(true))
            deliver(ResourceResponse{500, {}, {}});
    }
    void answer(ResourceResponse response) {
        if (!answered_.exchange(true))
            deliver(std::move(response));
    }

  private:
    void deliver(ResourceResponse response);

    std::shared_ptr<Life> life_;
    // Weak, so a responder that a handler keeps for long does not hold the connection open.
    std::weak_ptr<Session> session_;
    // Atomic because copies of a responder may be called or dropped on different threads.
    std::atomic<bool> answered_{false};
};

// One connection, handling one request at a time. It has no owner: the pending operation's
// callback holds the shared pointer, so the session ends when nothing is pending.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, std::shared_ptr<const ResourceGate> hosts,
            std::shared_ptr<Life> life)
        : stream_(std::move(socket)),
          wait_timer_(stream_.get_executor()),
          hosts_(std::move(hosts)),
          life_(std::move(life)) {}

    void start() {
        // The accept callback does not run on the new socket's strand, so the first read has to be
        // moved there.
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
    }

    // On the session's strand.
    void on_reply(ResourceResponse response) {
        // An answer after the deadline finds waiting_ already false and is dropped.
        if (!waiting_)
            return;
        // Stored before the cancel, since on_wait_end() tells an answer from a timeout by reply_
        // alone. If the timer has already fired and its callback is queued, the answer is still
        // sent.
        reply_ = std::move(response);
        wait_timer_.cancel();
    }

    net::any_io_executor executor() { return stream_.get_executor(); }

  private:
    void read() {
        // A parser handles a single message, so each request gets a fresh one. buffer_ is kept, as
        // it may already hold the start of the next request.
        parser_.emplace();
        stream_.expires_after(kReadTimeout);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        // Covers a closed peer, the read timeout and parse errors alike, including a refused body:
        // the connection ends without a status.
        if (ec)
            return close();
        const WireRequestParser& req = *parser_;
        keep_alive_ = req.keep_alive();
        is_head_ = req.method == http::verb::head;

        auto routed = route_request(req, *hosts_);
        if (!routed) {
            keep_alive_ = false;
            return write(ResourceResponse{403, {}, {}});
        }
        // The lane check comes first because handler is null for a lane.
        if (routed->lane)
            return upgrade(req, routed->lane, routed->request.path);

        waiting_ = true;
        reply_.reset();
        wait_timer_.expires_after(kHandlerTimeout);
        // The error code is ignored because expiry and cancellation both end the wait. This
        // callback's reference is what keeps the session alive while the handler works.
        wait_timer_.async_wait(
            [self = shared_from_this()](beast::error_code) { self->on_wait_end(); });
        // Shared because a std::function must be copyable while the slot must answer once. A
        // handler that answers immediately is fine too: the answer is posted, so it runs after
        // on_read() returns.
        auto slot = std::make_shared<ReplySlot>(life_, weak_from_this());
        ResourceResponder responder = [slot](ResourceResponse response) {
            slot->answer(std::move(response));
        };
        try {
            (*routed->handler)(std::move(routed->request), std::move(responder));
        } catch (...) {
            // The slot answers 500 once the last copy of the responder is gone.
        }
    }

    // A lane opens only as a WebSocket from the lane's one Origin, on a route it knows; the
    // connection then leaves HTTP for good.
    void upgrade(const WireRequestParser& req, const std::shared_ptr<const LaneEndpoint>& lane,
                 const std::string& route) {
        // Beast's upgrade check and the lane session take a Beast request, so the parsed head is
        // copied into one, repeated fields included.
        http::request<http::empty_body> up;
        up.method(req.method);
        up.target(req.target);
        up.version(req.version);
        int origins = 0;
        bool origin_ok = false;
        for (const auto& [name, value] : req.fields) {
            up.insert(name, value);
            if (beast::iequals(name, "Origin")) {
                // origin_ok reflects the last Origin seen; the count of exactly one below is what
                // makes it decisive.
                ++origins;
                origin_ok = value == lane->origin;
            }
        }
        // The buffer must be empty because only the socket is handed over: bytes already read past
        // the head would be lost. An endpoint without a route check accepts nothing.
        const bool accepted = beast::websocket::is_upgrade(up) && origins == 1 && origin_ok &&
                              buffer_.size() == 0 && req.target.find('?') == std::string::npos &&
                              lane->accepts_route && lane->accepts_route(route);
        if (!accepted) {
            keep_alive_ = false;
            return write(ResourceResponse{403, {}, {}});
        }
        // Lifts the read deadline before the socket leaves this stream.
        stream_.expires_never();
        // Calls and answers are single frames that wait on each other: no coalescing delay.
        beast::error_code ignored;
        stream_.socket().set_option(tcp::no_delay(true), ignored);
        start_lane_session(stream_.release_socket(), std::move(up), lane, route, life_);
    }

    void on_wait_end() {
        // Cleared first, so an answer that arrives from here on is ignored.
        waiting_ = false;
        if (!reply_)
            return close();  // the handler took too long
        ResourceResponse response = std::move(*reply_);
        reply_.reset();
        write(std::move(response));
    }

    void write(ResourceResponse response) {
        // Held by the completion callback, because async_write needs the message to stay in place
        // until it ends.
        auto res = std::make_shared<http::response<http::string_body>>();
        res->version(11);
        res->result(static_cast<unsigned>(response.status));
        bool has_length = false;
        // Example: a HEAD answer with the handler's Content-Length of 5000 sends 5000 and no body.
        // For a GET that header is dropped and the real body size is sent.
        for (auto& [name, value] : response.headers) {
            if (beast::iequals(name, "Content-Length")) {
                // The framing must match what is sent; a HEAD answer keeps the handler's length.
                if (!is_head_)
                    continue;
                has_length = true;
            }
            // Persistence and framing are decided here, so a handler's values could contradict
            // what is sent.
            if (beast::iequals(name, "Connection") || beast::iequals(name, "Transfer-Encoding")) {
                continue;
            }
            // insert() rather than set(), so a repeated header such as Set-Cookie keeps all its
            // values.
            res->insert(name, value);
        }
        // HTTP allows no body with these statuses, so a body the handler supplied is left out.
        bool bodiless_status = (response.status >= 100 && response.status < 200) ||
                               response.status == 204 || response.status == 304;
        if (is_head_) {
            if (!has_length && !bodiless_status)
                res->content_length(response.body.size());
        } else if (!bodiless_status) {
            res->body() = std::move(response.body);
            res->content_length(res->body().size());
        }
        res->keep_alive(keep_alive_);

        stream_.expires_after(kWriteTimeout);
        http::async_write(stream_, *res,
                          [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                              self->on_write(ec);
                          });
    }

    void on_write(beast::error_code ec) {
        if (ec || !keep_alive_)
            return close();
        // Loops for the next request on the same connection.
        read();
    }

    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    net::steady_timer wait_timer_;
    beast::flat_buffer buffer_;
    std::optional<WireRequestParser> parser_;
    // Read by sessions on several threads without a lock, so it must not change once serving.
    std::shared_ptr<const ResourceGate> hosts_;
    std::shared_ptr<Life> life_;
    std::optional<ResourceResponse> reply_;
    // True from just before the handler is called until the wait ends; read and written on the
    // strand.
    bool waiting_ = false;
    bool keep_alive_ = false;
    bool is_head_ = false;
};

void ReplySlot::deliver(ResourceResponse response) {
    // Held through the post: stop() needs the same mutex before it goes on, so the io_context
    // still exists here. The local session pointer is also released before the lock.
    std::lock_guard lock(life_->mutex);
    if (!life_->running)
        return;
    auto session = session_.lock();
    if (!session)
        return;
    // Posted, not run in place, so on_reply() never executes on the caller's thread or under the
    // lock.
    net::post(session->executor(),
              [weak = std::weak_ptr<Session>(session), response = std::move(response)]() mutable {
                  if (auto s = weak.lock())
                      s->on_reply(std::move(response));
              });
}

}  // namespace

struct ResourceServer::Impl {
    // Declared first so that it is destroyed last, after the acceptors that use it.
    net::io_context ioc{static_cast<int>(kIoThreads)};
    std::vector<tcp::acceptor> acceptors;
    std::vector<std::thread> threads;
    std::shared_ptr<Life> life = std::make_shared<Life>();
    std::shared_ptr<ResourceGate> hosts = std::make_shared<ResourceGate>();
    std::shared_ptr<const ResourceGate> frozen;
    std::uint16_t port = 0;
    bool started = false;

    // Accepts one connection and then re-arms itself. The callback keeps a reference into
    // acceptors, so that vector must not change while the threads run.
    void accept(tcp::acceptor& acceptor) {
        acceptor.async_accept(
            net::make_strand(ioc), [this, &acceptor](beast::error_code ec, tcp::socket socket) {
                if (!ec) {
                    // The session starts before the next accept is armed; its pending read then
                    // keeps it alive.
                    std::make_shared<Session>(std::move(socket), frozen, life)->start();
                }
                if (!acceptor.is_open() || ec == net::error::operation_aborted) {
                    return;
                }
                if (!ec)
                    return accept(acceptor);
                // Out of descriptors and the like: try again shortly.
                auto pause = std::make_shared<net::steady_timer>(ioc, 100ms);
                pause->async_wait([this, &acceptor, pause](beast::error_code) {
                    if (acceptor.is_open())
                        accept(acceptor);
                });
            });
    }

    Status bind() {
        for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
            acceptors.clear();
            beast::error_code ec;
            tcp::acceptor v4(ioc);
            tcp::endpoint v4_end(net::ip::address_v4::loopback(), 0);
            if (v4.open(v4_end.protocol(), ec) || v4.bind(v4_end, ec) ||
                v4.listen(net::socket_base::max_listen_connections, ec)) {
                return fail("Could not start the local resource server.");
            }
            std::uint16_t chosen = v4.local_endpoint(ec).port();
            if (ec)
                return fail("Could not start the local resource server.");

            tcp::acceptor v6(ioc);
            tcp::endpoint v6_end(net::ip::address_v6::loopback(), chosen);
            // The chain stops at the first failure, so ec below belongs to the step that failed.
            bool v6_ok = !v6.open(v6_end.protocol(), ec) &&
                         !v6.set_option(net::ip::v6_only(true), ec) && !v6.bind(v6_end, ec) &&
                         !v6.listen(net::socket_base::max_listen_connections, ec);
            if (!v6_ok && ec == net::error::address_in_use)
                continue;  // another port for both
            port = chosen;
            acceptors.push_back(std::move(v4));
            // Without IPv6 loopback, 127.0.0.1 alone.
            if (v6_ok)
                acceptors.push_back(std::move(v6));
            return {};
        }
        return fail("Could not start the local resource server.");
    }

    // The order matters: block late answers, stop the loop, join, and close the acceptors once no
    // thread uses them. It joins the server's threads, so it must not be called from a handler
    // running on one of them.
    void stop() {
        {
            std::lock_guard lock(life->mutex);
            life->running = false;
        }
        ioc.stop();
        for (auto& t : threads) {
            if (t.joinable())
                t.join();
        }
        threads.clear();
        beast::error_code ignored;
        for (auto& a : acceptors)
            a.close(ignored);
    }
};

ResourceServer::ResourceServer() : impl_(std::make_unique<Impl>()) {
    if (sodium_init() < 0)
        std::abort();  // no safe random source: nothing may go on
    unsigned char bytes[kKeyBytes];
    randombytes_buf(bytes, sizeof bytes);
    // One extra character because sodium_bin2hex writes a terminating null, which the resize then
    // drops: 65 becomes 64.
    std::string hex(kKeyHex + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, sizeof bytes);
    hex.resize(kKeyHex);
    sodium_memzero(bytes, sizeof bytes);
    impl_->hosts->key = std::move(hex);
}

ResourceServer::~ResourceServer() {
    stop();
}

// Ignored once started. Adding a word again replaces its handler; lowercase matches how
// route_request() looks it up.
void ResourceServer::add_host(std::string word, ResourceHandler handler) {
    if (impl_->started)
        return;
    impl_->hosts->by_word[lowercase(word)] = std::move(handler);
}

void ResourceServer::add_lane(std::string word, LaneEndpoint endpoint) {
    if (impl_->started)
        return;
    impl_->hosts->lanes[lowercase(word)] =
        std::make_shared<const LaneEndpoint>(std::move(endpoint));
}

Status ResourceServer::start() {
    if (impl_->started)
        return fail("The local resource server is already running.");
    auto bound = impl_->bind();
    if (!bound)
        return bound;
    // Filled in before any accept is armed, since route_request() compares it with the Host's
    // port.
    impl_->hosts->port_text = std::to_string(impl_->port);
    impl_->frozen = impl_->hosts;
    // stop() leaves this set, so a server object runs once.
    impl_->started = true;
    // Armed before the threads exist, because run() returns at once when there is no work.
    for (auto& acceptor : impl_->acceptors)
        impl_->accept(acceptor);
    try {
        for (std::size_t i = 0; i < kIoThreads; ++i) {
            impl_->threads.emplace_back([this] { impl_->ioc.run(); });
        }
    } catch (const std::system_error&) {
        // Joins the threads that did start; destroying a joinable std::thread would end the
        // process.
        impl_->stop();
        return fail("Could not start the local resource server.");
    }
    return {};
}

void ResourceServer::stop() {
    if (impl_->started)
        impl_->stop();
}

std::uint16_t ResourceServer::port() const {
    return impl_->port;
}

const std::string& ResourceServer::key() const {
    return impl_->hosts->key;
}

std::string ResourceServer::origin(std::string_view word) const {
    return "http://" + std::string(word) + ".localhost:" + std::to_string(impl_->port);
}

std::string ResourceServer::base_url(std::string_view word) const {
    return origin(word) + "/" + key();
}

std::string ResourceServer::socket_origin(std::string_view word) const {
    return "ws://" + std::string(word) + ".localhost:" + std::to_string(impl_->port);
}

std::string ResourceServer::socket_url(std::string_view word) const {
    return socket_origin(word) + "/" + key();
}

}  // namespace brindlecap::fw
