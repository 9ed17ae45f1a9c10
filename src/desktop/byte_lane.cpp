#include "desktop/byte_lane.hpp"

// GCC's null-dereference analysis misfires on Asio's inlined executor code.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>

#include "desktop/byte_lane_session.hpp"

namespace brindlecap::fw {

namespace {

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) |
           (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The channel's binary form of a byte array with the raw bytes in it, so the argument reader
// sees what the channel gives it, without base64.
nlohmann::json binary_form(std::span<const std::uint8_t> bytes) {
    nlohmann::json form = nlohmann::json::object();
    form["$bytes"] = nlohmann::json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    return form;
}

}  // namespace

std::optional<LaneCall> decode_lane_request(std::span<const std::uint8_t> frame) {
    if (frame.size() < 8 || frame.size() > kLaneFrameLimit)
        return std::nullopt;
    const std::uint32_t id = read_u32(frame, 0);
    const std::size_t header_size = read_u32(frame, 4);
    if (header_size > kLaneHeaderLimit || header_size > frame.size() - 8)
        return std::nullopt;
    const auto header_bytes = frame.subspan(8, header_size);
    auto header = nlohmann::json::parse(header_bytes.begin(), header_bytes.end(), nullptr, false);
    if (header.is_discarded() || !header.is_array() || header.size() != 3 ||
        !header[0].is_string()) {
        return std::nullopt;
    }
    LaneCall call;
    call.id = id;
    call.name = header[0].get<std::string>();
    call.args = std::move(header[1]);
    const auto tail = frame.subspan(8 + header_size);
    const auto& key = header[2];
    if (key.is_null()) {
        if (!tail.empty())
            return std::nullopt;
    } else if (key.is_string() && call.args.is_object()) {
        call.args[key.get<std::string>()] = binary_form(tail);
    } else {
        return std::nullopt;
    }
    return call;
}

std::vector<std::uint8_t> encode_lane_answer(std::uint32_t id, const CommandReply& reply) {
    std::vector<std::uint8_t> out;
    std::uint8_t kind = 2;
    std::span<const std::uint8_t> payload;
    switch (reply.kind()) {
        case CommandReply::Kind::json:
            kind = 0;
            break;
        case CommandReply::Kind::bytes:
            kind = 1;
            break;
        case CommandReply::Kind::rejection:
            kind = 2;
            break;
    }
    if (reply.kind() == CommandReply::Kind::bytes) {
        payload = reply.body();
    } else {
        payload = std::span(reinterpret_cast<const std::uint8_t*>(reply.text().data()),
                            reply.text().size());
    }
    out.reserve(5 + payload.size());
    put_u32(out, id);
    out.push_back(kind);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

class LaneSession : public std::enable_shared_from_this<LaneSession> {
  public:
    LaneSession(tcp::socket socket, std::shared_ptr<const LaneEndpoint> endpoint, std::string route,
                std::shared_ptr<ServerLife> life)
        : ws_(std::move(socket)),
          endpoint_(std::move(endpoint)),
          route_(std::move(route)),
          life_(std::move(life)) {}

    void start(http::request<http::empty_body> upgrade) {
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.handshake_timeout = 30s;
        timeouts.idle_timeout = 300s;
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        ws_.read_message_max(kLaneFrameLimit);
        ws_.binary(true);
        ws_.auto_fragment(false);
        ws_.async_accept(upgrade, [self = shared_from_this()](beast::error_code ec) {
            if (ec)
                return self->end();
            self->read();
        });
    }

    // On the lane's strand: one call answered.
    void send(std::vector<std::uint8_t> frame) {
        --in_flight_;
        if (closed_)
            return;
        queue_.push_back(std::move(frame));
        if (!writing_)
            write_next();
        if (!reading_)
            read();
    }

    // On the lane's strand: a fault of the lane itself; every call still open on the page fails.
    void fault() {
        if (closed_)
            return;
        closed_ = true;
        ws_.async_close(websocket::close_code::policy_error,
                        [self = shared_from_this()](beast::error_code) {});
    }

    net::any_io_executor executor() { return ws_.get_executor(); }

  private:
    void read() {
        if (closed_ || reading_ || in_flight_ >= kLaneCallsInFlight)
            return;
        reading_ = true;
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_read(ec);
        });
    }

    void on_read(beast::error_code ec) {
        reading_ = false;
        if (ec)
            return end();  // closed by the page, too large a frame (Beast has closed), timed out
        if (closed_)
            return;
        if (!ws_.got_binary())
            return fault();
        const auto data = buffer_.cdata();
        auto call = decode_lane_request(
            std::span(static_cast<const std::uint8_t*>(data.data()), data.size()));
        buffer_.consume(buffer_.size());
        if (!call || !endpoint_->commands.contains(call->name))
            return fault();
        ++in_flight_;
        dispatch(std::move(*call));
        read();
    }

    void dispatch(LaneCall call);

    void write_next() {
        writing_ = true;
        ws_.async_write(net::buffer(queue_.front()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->queue_.pop_front();
                            self->writing_ = false;
                            if (ec)
                                return self->end();
                            if (!self->queue_.empty() && !self->closed_)
                                self->write_next();
                        });
    }

    // The frame being written stays until its write has ended.
    void end() {
        closed_ = true;
        if (!writing_)
            queue_.clear();
    }

    websocket::stream<beast::tcp_stream> ws_;
    std::shared_ptr<const LaneEndpoint> endpoint_;
    std::string route_;
    std::shared_ptr<ServerLife> life_;
    beast::flat_buffer buffer_;
    std::deque<std::vector<std::uint8_t>> queue_;
    std::size_t in_flight_ = 0;
    bool reading_ = false;
    bool writing_ = false;
    bool closed_ = false;
};

// Held by every copy of one call's responder. The first answer goes back on the lane; a
// responder dropped unanswered closes the lane, so the page's call fails instead of waiting.
class LaneReply {
  public:
    LaneReply(std::uint32_t id, std::weak_ptr<LaneSession> session,
              std::shared_ptr<ServerLife> life)
        : id_(id), session_(std::move(session)), life_(std::move(life)) {}
    ~LaneReply() {
        if (!answered_.exchange(true))
            post([](LaneSession& s) { s.fault(); });
    }
    void answer(const CommandReply& reply) {
        if (answered_.exchange(true))
            return;
        post([frame = encode_lane_answer(id_, reply)](LaneSession& s) mutable {
            s.send(std::move(frame));
        });
    }

  private:
    template <class Fn>
    void post(Fn fn) {
        std::lock_guard lock(life_->mutex);
        if (!life_->running)
            return;
        auto session = session_.lock();
        if (!session)
            return;
        net::post(session->executor(), [session, fn = std::move(fn)]() mutable { fn(*session); });
    }

    std::uint32_t id_;
    std::weak_ptr<LaneSession> session_;
    std::shared_ptr<ServerLife> life_;
    std::atomic<bool> answered_{false};
};

void LaneSession::dispatch(LaneCall call) {
    auto slot = std::make_shared<LaneReply>(call.id, weak_from_this(), life_);
    std::function<void(CommandReply)> respond = [slot](CommandReply reply) { slot->answer(reply); };
    try {
        endpoint_->handler(route_, std::move(call), std::move(respond));
    } catch (...) {
        // The slot closes the lane once the last copy of the responder is gone.
    }
}

}  // namespace

void start_lane_session(tcp::socket socket, http::request<http::empty_body> upgrade,
                        std::shared_ptr<const LaneEndpoint> endpoint, std::string route,
                        std::shared_ptr<ServerLife> life) {
    std::make_shared<LaneSession>(std::move(socket), std::move(endpoint), std::move(route),
                                  std::move(life))
        ->start(std::move(upgrade));
}

}  // namespace brindlecap::fw
