/*
 * Serves REST calls, update files and WebSocket signalling over one TLS port. Each admitted
 * connection gets a strand and an HttpSession, which reads one request, has a rest_pool thread
 * build the answer, and writes it back on the strand before reading the next. An upgrade to
 * /v1/signal moves the TLS stream and the connection slot into a SignalSession, whose frames are
 * handled on signal_pool. Sessions live through the shared pointers held by their pending
 * handlers, so a handler that starts nothing further lets its connection end.
 */
#include "server.hpp"

#include "client_network.hpp"

#include <openssl/ssl.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace brindlecap::service {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr std::size_t kHeaderLimit = 8 * 1024;
// A socket whose reader falls this far behind is dropped instead of buffering without end.
constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
constexpr auto kShutdownTimeout = std::chrono::seconds(5);
// Out of descriptors, a connection stays queued until one is free; trying again at once would
// keep a core busy.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

// Connections held at once, in all and per client network.
class ConnectionCounts {
  public:
    ConnectionCounts(std::size_t max_total, std::size_t max_per_address)
        : max_total_(max_total), max_per_address_(max_per_address) {}

    // Tests both caps and counts under one lock, so two threads cannot both take the last place.
    // Nothing stays counted on a refusal; a success must be matched by one give_back, which
    // ConnectionSlot sees to.
    bool take(const std::string& address) {
        std::lock_guard lock(mutex_);
        if (total_ >= max_total_)
            return false;
        // An address not seen before is inserted here with 0.
        std::size_t& mine = per_address_[address];
        if (mine >= max_per_address_) {
            // This happens when the cap itself is 0: the entry just inserted is removed, so
            // refused addresses do not pile up in the map.
            if (mine == 0)
                per_address_.erase(address);
            return false;
        }
        ++mine;
        ++total_;
        return true;
    }
    void give_back(const std::string& address) {
        std::lock_guard lock(mutex_);
        --total_;
        auto it = per_address_.find(address);
        // Dropping an entry at zero keeps the map no larger than the number of open connections.
        if (it != per_address_.end() && --it->second == 0)
            per_address_.erase(it);
    }

  private:
    std::size_t max_total_;
    std::size_t max_per_address_;
    std::mutex mutex_;
    std::size_t total_ = 0;
    std::unordered_map<std::string, std::size_t> per_address_;
};

// Owns one place that was already taken from ConnectionCounts and gives it back when destroyed.
// Moving passes the place on and leaves the source empty, so an upgrade from HTTP to signalling
// neither counts the connection twice nor frees it early.
class ConnectionSlot {
  public:
    ConnectionSlot(ConnectionCounts* counts, std::string address)
        : counts_(counts), address_(std::move(address)) {}
    ConnectionSlot(ConnectionSlot&& other) noexcept
        : counts_(other.counts_), address_(std::move(other.address_)) {
        other.counts_ = nullptr;
    }
    // Assigning over a slot would have to release the place it already holds, so a slot can only
    // be moved into a new one.
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ~ConnectionSlot() {
        if (counts_)
            counts_->give_back(address_);
    }
    const std::string& address() const { return address_; }

  private:
    ConnectionCounts* counts_;
    std::string address_;
};

// TLS 1.2 offers forward-secret AEAD suites only; TLS 1.3 suites are all AEAD.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

}  // namespace

// The state that the sessions and the accept loop share. The settings, Api, hub and updates folder
// are held by reference and must outlive it.
struct Server::Impl {
    Impl(const Config& c, Api& a, SignalHub& h, const UpdatesFolder& u)
        : config(c),
          api(a),
          hub(h),
          updates(u),
          ioc(static_cast<int>(c.io_threads)),
          tls(ssl::context::tls_server),
          acceptor(ioc),
          accept_backoff(ioc),
          rest_pool(c.workers),
          signal_pool(c.workers),
          connections(c.max_connections, c.max_connections_per_address) {}

    http::message_generator respond(const http::request<http::string_body>& req,
                                    const std::string& address);
    // No Origin (a native client) or the page's own.
    bool origin_allowed(const http::request<http::string_body>& req) const {
        const auto it = req.find(http::field::origin);
        return it == req.end() || it->value() == config.allowed_origin;
    }
    // Unlike origin_allowed, a missing Origin gives false here: a native client may call the
    // service but needs no CORS headers.
    bool from_page(const http::fields& req) const {
        const auto it = req.find(http::field::origin);
        return it != req.end() && it->value() == config.allowed_origin;
    }
    // The CORS headers of an answer under /v1/: without them the page sees no status at all.
    void add_cors(http::fields& res, bool page) const {
        // Set for other origins too, so a cache does not hand an answer made for one origin to
        // another.
        res.set(http::field::vary, "Origin");
        if (page)
            res.set(http::field::access_control_allow_origin, config.allowed_origin);
    }
    void accept();

    const Config& config;
    Api& api;
    SignalHub& hub;
    const UpdatesFolder& updates;
    net::io_context ioc;
    ssl::context tls;
    tcp::acceptor acceptor;
    net::steady_timer accept_backoff;
    net::thread_pool rest_pool;    // REST requests: database and password hashing
    net::thread_pool signal_pool;  // signalling frames, kept apart from slow sign-ins
    ConnectionCounts connections;
    std::vector<std::thread> threads;
    // Written by the thread that calls stop and read by accept handlers on the network threads.
    std::atomic<bool> stopped{false};
};

namespace {

using Stream = beast::ssl_stream<beast::tcp_stream>;

// One signalling socket. Its timers, queue and close flags belong to the stream's strand, and
// other threads reach them through net::post. The first readable frame must authenticate; after
// that, frames go to the hub. It has to be owned by a shared_ptr before run is called, because its
// handlers use shared_from_this.
class SignalSession final : public SignalPeer, public std::enable_shared_from_this<SignalSession> {
  public:
    SignalSession(Stream&& stream, Server::Impl& server, ConnectionSlot slot)
        : ws_(std::move(stream)),
          timer_(ws_.get_executor()),
          renew_timer_(ws_.get_executor()),
          write_timer_(ws_.get_executor()),
          server_(server),
          slot_(std::move(slot)) {}

    void run(http::request<http::string_body> req) {
        // The deadline left over from the HTTP session would otherwise cut the socket off; from
        // here the WebSocket stream's own timeout takes over.
        beast::get_lowest_layer(ws_).expires_never();
        // Pings keep idle sockets checked; a dead peer is dropped after the idle time.
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // A longer message makes the read fail, and on_read then ends the session.
        ws_.read_message_max(server_.config.max_frame);
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
            res.set(http::field::server, "brindlecap-service");
        }));
        // If the handshake fails, no handler holds the session any longer, so it is destroyed and
        // its slot freed; the hub has not heard of it yet.
        ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
            if (ec)
                return;
            self->arm_auth_timer();
            self->read();
        });
    }

    // May be called from any thread: the post puts frames in line on the strand. The frame is
    // shared, not copied, so one text can wait in several sockets' queues.
    void send(std::shared_ptr<const std::string> frame) override {
        net::post(ws_.get_executor(), [self = shared_from_this(), frame = std::move(frame)] {
            if (self->closing_)
                return;
            // The count includes the frame being written. With 4194000 bytes waiting, a frame of
            // 1000 would pass the limit of 4194304 and the socket is dropped.
            if (self->queued_bytes_ + frame->size() > kMaxQueuedBytes) {
                self->drop();
                return;
            }
            self->queued_bytes_ += frame->size();
            self->queue_.push_back(frame);
            // The frame being written stays at the front until on_write removes it, so a size of 1
            // means that no write is running. With more, on_write starts the next one; two writes
            // must not overlap on a WebSocket stream.
            if (self->queue_.size() == 1)
                self->write();
        });
    }

    void close() override {
        net::post(ws_.get_executor(), [self = shared_from_this()] {
            self->start_close(websocket::close_code::normal);
        });
    }

  private:
    void arm_auth_timer() {
        timer_.expires_after(server_.config.auth_timeout);
        // The weak pointer lets the session go when its socket ends early, instead of holding it
        // until the timeout. The authed_ test covers an expiry that was already queued when the
        // sign-in succeeded.
        timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            auto self = weak.lock();
            if (ec || !self || self->authed_)
                return;
            self->start_close(websocket::close_code::policy_error);
        });
    }

    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_read(ec);
        });
    }

    void on_read(beast::error_code ec) {
        // Errors and the peer's close both arrive here as a failed read, and this is the one way
        // into finish.
        if (ec) {
            finish();
            return;
        }
        if (!ws_.got_text()) {
            buffer_.consume(buffer_.size());
            // Binary messages are not accepted. Reading goes on after the close is started,
            // because the read that fails at the end is what detaches the session from the hub.
            start_close(websocket::close_code::unknown_data);
            read();
            return;
        }
        std::string text = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        // Frames of one socket are handled one after another, off the network threads.
        net::post(server_.signal_pool, [self = shared_from_this(), text = std::move(text)] {
            self->process(text);
            net::post(self->ws_.get_executor(), [self] { self->read(); });
        });
    }

    // Runs on a signal_pool thread, one call at a time for each session. A text that cannot be
    // read as a frame is ignored, before sign-in as well; the authentication deadline still runs
    // then.
    void process(const std::string& text) {
        const auto frame = read_signal_frame(text);
        if (!frame)
            return;
        if (authed_) {
            // Signed in but not attached means that the hub refused the session and a close is on
            // its way, so later frames are dropped.
            if (attached_)
                server_.hub.handle(this, *frame);
            return;
        }
        std::optional<Api::Caller> caller;
        // A readable first frame that carries no token leaves caller empty and closes the socket
        // just as a refused token does.
        if (const auto token = auth_frame_token(*frame))
            caller = server_.api.authenticate(*token);
        if (!caller) {
            close_with(websocket::close_code::policy_error);
            return;
        }
        authed_ = true;
        digest_ = caller->digest;
        // The timers are not thread-safe, so the change from the authentication timer to the
        // renewal timer is made on the strand. Posting it after digest_ is written also makes the
        // digest visible to the renewal.
        net::post(ws_.get_executor(), [self = shared_from_this()] {
            self->timer_.cancel();
            self->arm_renew_timer();
        });
        // The hub gets a shared pointer here; finish later calls detach with the plain one.
        if (server_.hub.attach(shared_from_this(), caller->name, caller->digest))
            attached_ = true;
        else
            close_with(websocket::close_code::internal_error);
    }

    // An open socket keeps its token alive, and closes once the token has died (dropped for a
    // newer sign-in, or expired while the service could not renew it).
    void arm_renew_timer() {
        const auto lifetime = server_.config.tokens.lifetime;
        // An eighth of the lifetime gives several tries before the token dies. Thirty days would
        // give 90 hours and are cut to one hour; 80 seconds give 10. The lower bound keeps a very
        // short lifetime from spinning.
        const auto interval = std::clamp<std::chrono::milliseconds>(
            lifetime / 8, std::chrono::milliseconds(100), std::chrono::hours(1));
        renew_timer_.expires_after(interval);
        renew_timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            auto self = weak.lock();
            if (ec || !self || self->closing_)
                return;
            // The token check runs on the pool so that it cannot hold up the network threads, and
            // its result returns to the strand, where timers and close state may be touched.
            net::post(self->server_.signal_pool, [self] {
                const bool alive = self->server_.api.authenticate_digest(self->digest_).has_value();
                net::post(self->ws_.get_executor(), [self, alive] {
                    // The session may have ended during the check; arming the timer again would
                    // then keep checking a token for a socket that is gone.
                    if (!alive)
                        self->start_close(websocket::close_code::policy_error);
                    else if (!self->finished_)
                        self->arm_renew_timer();
                });
            });
        });
    }

    // The form of start_close for pool threads, since that method reads and changes strand state
    // without a lock.
    void close_with(websocket::close_code code) {
        net::post(ws_.get_executor(),
                  [self = shared_from_this(), code] { self->start_close(code); });
    }

    // Needs a non-empty queue and no write in progress. The buffer points into the front frame,
    // which therefore stays queued until on_write.
    void write() {
        ws_.text(true);
        arm_write_deadline();
        ws_.async_write(
            net::buffer(*queue_.front()),
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
    }

    void on_write(beast::error_code ec) {
        if (ec) {
            queue_.clear();
            queued_bytes_ = 0;
            write_timer_.cancel();
            return;  // the pending read fails too and ends the session
        }
        // Frees the finished frame and picks the next step: another frame, which arms the deadline
        // afresh, then a close that was waiting for the queue, and otherwise idling without a
        // deadline.
        queued_bytes_ -= queue_.front()->size();
        queue_.pop_front();
        if (!queue_.empty())
            write();
        else if (close_code_)
            do_close();
        else
            write_timer_.cancel();
    }

    // A peer that takes no bytes for this long is dropped: pings and small frames of its own
    // would otherwise keep a socket open that never reads what is sent to it.
    void arm_write_deadline() {
        // Setting a new expiry cancels the earlier wait, whose handler then sees an error and does
        // nothing. One deadline at a time is active, counted from the start of the latest frame or
        // close.
        write_timer_.expires_after(server_.config.request_timeout);
        write_timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            auto self = weak.lock();
            if (!ec && self)
                self->drop();
        });
    }

    // Closes the TCP connection at once, without a closing handshake the peer would not read.
    void drop() {
        // Later sends and closes are ignored from here on. The session object remains until the
        // read fails on the closed socket and finish has run.
        closing_ = true;
        // A write in progress still uses the first frame; it ends with an error.
        if (queue_.size() > 1)
            queue_.erase(queue_.begin() + 1, queue_.end());
        queued_bytes_ = queue_.empty() ? 0 : queue_.front()->size();
        write_timer_.cancel();
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    void start_close(websocket::close_code code) {
        // The first close decides the code; later ones change nothing. Setting closing_ also makes
        // send discard new frames, so the queue can only shrink while the close waits.
        if (closing_)
            return;
        closing_ = true;
        close_code_ = code;
        // A close may not overlap a write: it waits for the queue to drain.
        if (queue_.empty())
            do_close();
    }

    // Needs close_code_ to be set and the queue to be empty. The write deadline is armed again so
    // that a peer that does not answer the close cannot hold the socket; finish cancels it when
    // the read ends.
    void do_close() {
        const auto code = *close_code_;
        arm_write_deadline();
        ws_.async_close(code, [self = shared_from_this()](beast::error_code) {});
    }

    // Reached from on_read alone. No read is pending while process works on a frame, so an attach
    // has returned before the matching detach can run. The timers are cancelled so that their
    // handlers do not act on an ended session.
    void finish() {
        if (finished_)
            return;
        finished_ = true;
        timer_.cancel();
        renew_timer_.cancel();
        write_timer_.cancel();
        server_.hub.detach(this);
    }

    websocket::stream<Stream> ws_;
    beast::flat_buffer buffer_;
    net::steady_timer timer_;
    net::steady_timer renew_timer_;
    net::steady_timer write_timer_;
    std::string digest_;  // written once, before the renewal timer starts
    Server::Impl& server_;
    ConnectionSlot slot_;
    // The front element is the frame being written, if any; its text must not be released before
    // the write completes.
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::size_t queued_bytes_ = 0;
    bool closing_ = false;
    std::optional<websocket::close_code> close_code_;
    bool finished_ = false;
    // Set on a pool thread and read by the authentication timer on the strand, hence atomic.
    std::atomic<bool> authed_{false};
    std::atomic<bool> attached_{false};
};

// One TLS connection carrying HTTP. It alternates strictly between reading a request and writing
// its answer, so a single parser_ and a single reply_ are enough. Bytes of a following request
// that arrive early wait in buffer_.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    // address_ is a copy because an upgrade moves the slot away. It is declared after slot_, which
    // must be initialized first for this to work.
    HttpSession(tcp::socket&& socket, Server::Impl& server, ConnectionSlot slot)
        : stream_(std::move(socket), server.tls),
          server_(server),
          slot_(std::move(slot)),
          address_(slot_.address()) {}

    void run() {
        // The accept handler does not run on this connection's strand, so the first operation is
        // moved there.
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
            beast::get_lowest_layer(self->stream_)
                .expires_after(self->server_.config.handshake_timeout);
            self->stream_.async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
                if (!ec)
                    self->read();
            });
        });
    }

  private:
    void read() {
        // A request parser serves one message, so each request gets a new one; buffer_ is kept, as
        // it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(server_.config.max_body);
        // A new connection must send its request soon; a kept-alive one may idle longer.
        beast::get_lowest_layer(stream_).expires_after(
            first_request_ ? server_.config.handshake_timeout : server_.config.request_timeout);
        first_request_ = false;
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        // The peer closed in order between two requests, so the TLS session is closed in order
        // too.
        if (ec == http::error::end_of_stream)
            return shutdown();
        if (ec == http::error::body_limit || ec == http::error::header_limit) {
            const bool body = ec == http::error::body_limit;
            const auto status = body ? http::status::payload_too_large
                                     : http::status::request_header_fields_too_large;
            // The request's version may not have been parsed, so the answer names HTTP/1.1 (11)
            // outright.
            http::response<http::string_body> res{status, 11};
            if (body) {
                // The header was read whole: answer as the route would.
                const auto& req = parser_->get();
                if (req.target().starts_with("/v1/"))
                    server_.add_cors(res, server_.from_page(req));
            } else {
                // The header was not read, so its Origin is unknown. Naming the page's origin lets
                // the page read the status and no other origin.
                server_.add_cors(res, true);
            }
            res.set(http::field::connection, "close");
            res.keep_alive(false);
            res.prepare_payload();
            return write(http::message_generator(std::move(res)), true);
        }
        // Timeouts, malformed requests and lost connections get no answer: returning releases the
        // session, which closes the socket.
        if (ec)
            return;
        auto req = parser_->release();
        if (websocket::is_upgrade(req)) {
            const auto target = std::string_view(req.target().data(), req.target().size());
            // The whole target is compared, query included, so "/v1/signal?a=1" gets the 403
            // below.
            if (target == "/v1/signal" && server_.origin_allowed(req)) {
                // The stream and the slot now belong to the new session. This one must not use
                // them again and ends when the handler returns.
                std::make_shared<SignalSession>(std::move(stream_), server_, std::move(slot_))
                    ->run(std::move(req));
                return;
            }
            http::response<http::string_body> res{http::status::forbidden, req.version()};
            res.keep_alive(false);
            res.prepare_payload();
            return write(http::message_generator(std::move(res)));
        }
        // The answer may wait for the database or for password hashing, so it is built off the
        // network threads. No read or write is pending meanwhile, and the result is posted back
        // because the stream may only be used on its strand.
        net::post(server_.rest_pool, [self = shared_from_this(), req = std::move(req)] {
            auto res = self->server_.respond(req, self->address_);
            net::post(self->stream_.get_executor(),
                      [self, res = std::move(res)]() mutable { self->write(std::move(res)); });
        });
    }

    // Starts one answer; the previous one must be complete. The generator is kept in reply_
    // because the buffers it hands out point into it while a chunk is being written.
    void write(http::message_generator msg, bool drain_after = false) {
        reply_.emplace(std::move(msg));
        drain_after_ = drain_after;
        reply_started_ = std::chrono::steady_clock::now();
        reply_written_ = 0;
        write_some();
    }

    // A reply is written a chunk at a time, and its deadline moves with the bytes the peer takes:
    // never more than the request timeout ahead, and never later than the floor rate allows for
    // what was written so far (with the request timeout to spare). A large download finishes over
    // a slow link; a peer that stops taking bytes, or takes them slower than the floor, is closed.
    void write_some() {
        beast::error_code failed;
        const auto buffers = reply_->prepare(failed);
        if (failed)
            return;  // e.g. the file could not be read: the connection ends
        const auto timeout = server_.config.request_timeout;
        // Keeps a setting of 0 from dividing by zero.
        const auto floor = std::max<std::size_t>(server_.config.min_send_bytes_per_second, 1);
        // At 4096 bytes per second, 40960 written bytes earn 10000 ms. With a request timeout of
        // 30 s the deadline is then 40 s after the start or 30 s from now, whichever comes first.
        const auto earned =
            std::chrono::milliseconds(static_cast<std::int64_t>(reply_written_ * 1000 / floor));
        beast::get_lowest_layer(stream_).expires_at(std::min(
            std::chrono::steady_clock::now() + timeout, reply_started_ + timeout + earned));
        stream_.async_write_some(buffers,
                                 [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                     if (ec)
                                         return;
                                     // A write may take part of the buffers; only what was sent is
                                     // consumed, and the next prepare continues from there.
                                     self->reply_->consume(n);
                                     self->reply_written_ += n;
                                     if (!self->reply_->is_done())
                                         return self->write_some();
                                     // Read before the reset, which destroys the message that
                                     // holds the answer.
                                     const bool keep_alive = self->reply_->keep_alive();
                                     self->reply_.reset();
                                     if (keep_alive)
                                         self->read();
                                     else if (self->drain_after_)
                                         self->drain(0);
                                     else
                                         self->shutdown();
                                 });
    }

    // After refusing an oversized request, read and drop what the client is still sending (up to
    // a budget and a time limit): closing with unread data would reset the connection, and the
    // client could lose the refusal before reading it.
    void drain(std::size_t drained) {
        // The deadline is set on the first call alone, so the two seconds cover the whole drain;
        // setting it at each read would let a slow sender stretch it.
        if (drained == 0)
            beast::get_lowest_layer(stream_).expires_after(kDrainTimeout);
        stream_.async_read_some(
            net::buffer(drain_buffer_),
            [self = shared_from_this(), drained](beast::error_code ec, std::size_t n) {
                // The end of the client's data, an expired deadline and a spent budget all lead to
                // the same closing step.
                if (ec || drained + n > kDrainBudget)
                    return self->shutdown();
                self->drain(drained + n);
            });
    }

    // Sends the TLS closing alert and waits for the peer's, within a time limit. The empty handler
    // keeps the session alive until then; releasing it closes the socket.
    void shutdown() {
        beast::get_lowest_layer(stream_).expires_after(kShutdownTimeout);
        stream_.async_shutdown([self = shared_from_this()](beast::error_code) {});
    }

    static constexpr std::size_t kDrainBudget = 8 * 1024 * 1024;
    static constexpr std::chrono::seconds kDrainTimeout{2};

    Stream stream_;
    beast::flat_buffer buffer_;
    std::array<char, 16384> drain_buffer_{};
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::message_generator> reply_;  // being written
    bool drain_after_ = false;
    std::chrono::steady_clock::time_point reply_started_;
    std::uint64_t reply_written_ = 0;
    Server::Impl& server_;
    ConnectionSlot slot_;
    std::string address_;
    bool first_request_ = true;
};

// prepare_payload, then no Content-Length on 204 (it has no body by definition).
template <class Response>
void finish(Response& res) {
    res.prepare_payload();
    // prepare_payload may write a length of 0 for the empty body, so the field is removed after it
    // and not before.
    if (res.result() == http::status::no_content)
        res.erase(http::field::content_length);
}

http::response<http::string_body> plain(http::status status, unsigned version, bool keep_alive) {
    http::response<http::string_body> res{status, version};
    res.set(http::field::server, "brindlecap-service");
    res.keep_alive(keep_alive);
    return res;
}

}  // namespace

// Runs on a rest_pool thread and may block. It works from the request and the shared state, not
// from the session. Paths under /v1/ are settled first, then update files, and what remains gets a
// 404. The generator type lets string, empty and file bodies come back through one return type.
http::message_generator Server::Impl::respond(const http::request<http::string_body>& req,
                                              const std::string& address) {
    const std::string target(req.target());
    // Without a '?' find gives npos and substr keeps the whole target; "/v1/x?y=1" becomes
    // "/v1/x".
    const std::string path = target.substr(0, target.find('?'));
    const bool keep_alive = req.keep_alive();

    if (path.rfind("/v1/", 0) == 0) {
        const bool cors = from_page(req);
        auto add_cors = [&](http::fields& res) { this->add_cors(res, cors); };
        // A browser sends this preflight before the real request, so it is answered here and does
        // not reach the Api. Another origin, or none, gets a 403 without the permission headers.
        if (req.method() == http::verb::options) {
            auto res = plain(cors ? http::status::no_content : http::status::forbidden,
                             req.version(), keep_alive);
            add_cors(res);
            if (cors) {
                res.set(http::field::access_control_allow_methods, "GET, POST, PUT, DELETE");
                res.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
                // In seconds: the browser may reuse this permission for ten minutes.
                res.set(http::field::access_control_max_age, "600");
            }
            finish(res);
            return res;
        }
        // An upgrade is taken by HttpSession before this point, so what arrives here is an
        // ordinary request and is told to upgrade.
        if (path == "/v1/signal") {
            auto res = plain(http::status::upgrade_required, req.version(), keep_alive);
            add_cors(res);
            res.prepare_payload();
            return res;
        }
        // Another site's page must not make the service act: refused before any work. Native
        // clients send no Origin.
        if (!origin_allowed(req)) {
            auto res = plain(http::status::forbidden, req.version(), keep_alive);
            add_cors(res);
            res.prepare_payload();
            return res;
        }
        ApiRequest request;
        request.method = std::string(req.method_string());
        // Drops the four characters of the prefix: "/v1/login" is passed on as "login".
        request.path = path.substr(4);
        if (const auto auth = req.find(http::field::authorization); auth != req.end())
            request.authorization = std::string(auth->value());
        if (const auto type = req.find(http::field::content_type); type != req.end())
            request.content_type = std::string(type->value());
        request.body = req.body();
        request.peer_address = address;
        ApiReply reply = api.handle(request);

        auto res = plain(static_cast<http::status>(reply.status), req.version(), keep_alive);
        add_cors(res);
        res.set(http::field::cache_control, "no-store");
        // HTTP requires a 401 to name the scheme the client should use.
        if (reply.status == 401)
            res.set(http::field::www_authenticate, "Bearer");
        // A 204 must not carry a body, so one given by the Api is left out.
        if (reply.status != 204 && !reply.body.empty()) {
            res.set(http::field::content_type,
                    reply.binary ? "application/octet-stream" : "application/json");
            res.body() = std::move(reply.body);
        }
        finish(res);
        return res;
    }

    if (path.rfind("/updates/", 0) == 0 &&
        (req.method() == http::verb::get || req.method() == http::verb::head)) {
        // The prefix has nine characters; the rest is passed on as it was sent, without
        // percent-decoding.
        const std::string name = path.substr(9);
        const int fd = updates.open_file(name);
        // A negative descriptor falls through to the 404 at the end, as does a file whose size
        // cannot be read.
        if (fd >= 0) {
            beast::error_code ec;
            beast::file file;
            // The file object owns the descriptor from here and closes it on each way out,
            // including HEAD and errors.
            file.native_handle(fd);
            http::file_body::value_type body;
            body.reset(std::move(file), ec);
            if (!ec) {
                // Taken now because the body is moved into the GET response before its length is
                // set.
                const auto size = body.size();
                const bool manifest = name.size() > 5 && name.substr(name.size() - 5) == ".json";
                auto set_headers = [&](auto& res) {
                    res.set(http::field::server, "brindlecap-service");
                    res.set(http::field::content_type,
                            manifest ? "application/json" : "application/octet-stream");
                    res.set(http::field::cache_control, "no-store");
                    res.keep_alive(keep_alive);
                };
                // HEAD sends the headers a GET would have, with the file's real length and no
                // body.
                if (req.method() == http::verb::head) {
                    http::response<http::empty_body> res{http::status::ok, req.version()};
                    set_headers(res);
                    res.content_length(size);
                    return res;
                }
                http::response<http::file_body> res{
                    std::piecewise_construct, std::make_tuple(std::move(body)),
                    std::make_tuple(http::status::ok, req.version())};
                set_headers(res);
                res.content_length(size);
                return res;
            }
        }
    }

    auto res = plain(http::status::not_found, req.version(), keep_alive);
    res.prepare_payload();
    return res;
}

// Keeps one accept pending: each completion starts the next, at once or after the back-off, until
// stop is called. Other accept errors are passed over and the loop goes on.
void Server::Impl::accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
        if (stopped)
            return;
        if (ec && ec.category() == boost::system::system_category() &&
            (ec.value() == EMFILE || ec.value() == ENFILE)) {
            accept_backoff.expires_after(kAcceptBackoff);
            accept_backoff.async_wait([this](beast::error_code waited) {
                if (!waited && !stopped)
                    accept();
            });
            return;
        }
        if (!ec) {
            beast::error_code ignored;
            // This fails if the peer has already gone; the socket is then closed without having
            // taken a place.
            const auto endpoint = socket.remote_endpoint(ignored);
            // Every per-address rule counts the client's network: its IPv6 /64, or its IPv4
            // address.
            std::string address = ignored ? std::string() : client_network(endpoint.address());
            // Past either cap the connection is closed at once: one client cannot take every
            // slot, and idle ones are closed by the handshake and first-request deadlines.
            if (ignored || !connections.take(address)) {
                socket.close(ignored);
            } else {
                // Small frames go out at once: signalling latency matters more than packets.
                socket.set_option(tcp::no_delay(true), ignored);
                // The slot takes over the place counted just above, so it is given back however
                // the session ends.
                std::make_shared<HttpSession>(std::move(socket), *this,
                                              ConnectionSlot(&connections, std::move(address)))
                    ->run();
            }
        }
        accept();
    });
}

Server::Server(const Config& config, Api& api, SignalHub& hub, const UpdatesFolder& updates)
    : impl_(std::make_unique<Impl>(config, api, hub, updates)) {}

// A server that was stopped before is left alone, since stop does its work once.
Server::~Server() {
    stop();
}

// Sets up TLS before it opens the socket, so a bad certificate or key fails without taking the
// port. Threads are started last, so a failed start leaves none running.
Status Server::start() {
    Impl& s = *impl_;
    beast::error_code ec;
    s.tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                          ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                      ec);
    SSL_CTX_set_min_proto_version(s.tls.native_handle(), TLS1_2_VERSION);
    if (SSL_CTX_set_cipher_list(s.tls.native_handle(), kTls12Ciphers) != 1)
        return fail("Could not set the TLS cipher suites.");
    s.tls.use_certificate_chain_file(s.config.cert_file, ec);
    if (ec)
        return fail("Could not load the certificate " + s.config.cert_file + ".");
    // The key is loaded after the certificate so that OpenSSL can also reject one that does not
    // match it.
    s.tls.use_private_key_file(s.config.key_file, ssl::context::pem, ec);
    if (ec)
        return fail("Could not load the private key " + s.config.key_file + ".");

    const auto address = net::ip::make_address(s.config.listen_address, ec);
    if (ec)
        return fail("Cannot listen on " + s.config.listen_address + ": not an address.");
    const tcp::endpoint endpoint(address, s.config.port);
    // Each step runs if the ones before it succeeded, so ec still holds the first failure when the
    // message is built.
    s.acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        s.acceptor.bind(endpoint, ec);
    if (!ec)
        s.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        return fail("Cannot listen on " + s.config.listen_address + ":" +
                    std::to_string(s.config.port) + ": " + ec.message() + ".");
    // An io_context without work returns from run at once, so the first accept must be pending
    // before the threads start.
    s.accept();
    for (unsigned i = 0; i < s.config.io_threads; ++i)
        s.threads.emplace_back([&s] { s.ioc.run(); });
    return {};
}

std::uint16_t Server::port() const {
    beast::error_code ec;
    const auto endpoint = impl_->acceptor.local_endpoint(ec);
    // Answers 0 while the acceptor is not open.
    return ec ? 0 : endpoint.port();
}

// Must not be called on one of the server's own threads, because it joins them. The network
// threads end first; the pools then finish the work already queued, and the hub is cleared when no
// thread of the server can call into it.
void Server::stop() {
    Impl& s = *impl_;
    // The exchange lets one caller through, so an explicit stop followed by the destructor joins
    // the threads once.
    if (s.stopped.exchange(true))
        return;
    net::post(s.ioc, [&s] {
        beast::error_code ec;
        s.acceptor.close(ec);
    });
    // Makes run return without waiting for open connections; handlers that have not started are
    // left unrun.
    s.ioc.stop();
    for (auto& t : s.threads)
        t.join();
    s.threads.clear();
    s.rest_pool.join();
    s.signal_pool.join();
    s.hub.clear();
}

}  // namespace brindlecap::service
