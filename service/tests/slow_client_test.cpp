// Clients that take bytes slowly or not at all: a signalling socket that never reads, and a
// download over a slow link.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "support.hpp"

namespace brindlecap::service::testing {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// Resident memory of this process (the service runs in it), after returning freed heap pages.
std::size_t resident_bytes() {
    ::malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A signalling client that authenticates and then never reads, with a small receive buffer.
class StalledSignalSocket {
  public:
    StalledSignalSocket(std::uint16_t port, const std::string& token)
        : tls_(ssl::context::tls_client), ws_(ioc_, tls_) {
        tls_.set_verify_mode(ssl::verify_none);
        auto& socket = beast::get_lowest_layer(ws_).socket();
        socket.open(tcp::v4());
        socket.set_option(net::socket_base::receive_buffer_size(4096));
        socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        ws_.next_layer().handshake(ssl::stream_base::client);
        ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
            req.set(beast::http::field::origin, "brindlecap://localhost");
        }));
        ws_.handshake("127.0.0.1:" + std::to_string(port), "/v1/signal");
        ws_.write(net::buffer(json{{"type", "auth"}, {"token", token}}.dump()));
    }

  private:
    net::io_context ioc_;
    ssl::context tls_;
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
};

// A network namespace of its own whose TCP send buffers cannot grow past 64 KiB, so that a peer
// that does not read stops the service's writes soon instead of filling the kernel, and a slow
// reader's pace is the pace of the service's writes.
class SmallSendBuffers : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!enter_private_network({}, "echo '4096 16384 65536' > /proc/sys/net/ipv4/tcp_wmem"))
            GTEST_SKIP() << "needs a private network namespace (root, or unshare -n)";
    }
};

class SignalSlowReaders : public SmallSendBuffers {
  protected:
    // Alice never reads; her friend Bob sends her offers of `sdp_bytes` until `total` went out,
    // checking after each batch that the service has taken them. Answers whether Bob saw Alice go
    // offline, and she was forgotten, within `limit` after the last batch.
    bool offers_close_the_reader(ServiceUnderTest& service, std::size_t sdp_bytes,
                                 std::size_t total, std::chrono::milliseconds limit) {
        const std::string alice = service.make_user("alice");
        const std::string bob = service.make_user("bob");
        service.befriend(alice, "alice", bob, "bob");
        auto bob_online = service.online(bob);
        StalledSignalSocket stalled(service.port(), alice);
        auto seen = bob_online->next_of("presence");
        EXPECT_TRUE(seen && (*seen)["online"] == json::array({"alice"}));

        bool offline = false;
        auto read_until = [&](std::chrono::steady_clock::time_point deadline, bool probe) {
            while (std::chrono::steady_clock::now() < deadline) {
                auto frame = bob_online->next(50ms);
                if (!frame)
                    continue;
                if ((*frame)["type"] == "presence" && (*frame)["online"].empty())
                    offline = true;
                if (probe && (*frame)["type"] == "unavailable" && (*frame)["peer"] == "nobody_here")
                    return true;
                if (!probe && offline)
                    return true;
            }
            return false;
        };
        const std::string sdp(sdp_bytes, 's');
        std::size_t sent = 0;
        while (sent < total) {
            for (int i = 0; i < 8 && sent < total; ++i, sent += sdp_bytes)
                bob_online->send({{"type", "offer"}, {"to", "alice"}, {"sdp", sdp}});
            // Frames of one socket are handled in order: this answer means the batch was taken.
            bob_online->send({{"type", "offer"}, {"to", "nobody_here"}, {"sdp", "x"}});
            if (!read_until(std::chrono::steady_clock::now() + 10s, true)) {
                ADD_FAILURE() << "the service stopped answering";
                return false;
            }
        }
        if (!offline)
            read_until(std::chrono::steady_clock::now() + limit, false);
        return offline && service.hub().sockets() == 1u;
    }
};

TEST_F(SignalSlowReaders, AReaderThatFallsTooFarBehindIsClosedAtOnce) {
    ServiceUnderTest service([](Config& c) { c.request_timeout = 60s; });
    const std::size_t before = resident_bytes();
    // 16 MiB of offers to a socket that takes none: the 4 MiB queue overflows and the connection
    // is closed then, not when a write deadline or an idle timeout ends.
    EXPECT_TRUE(offers_close_the_reader(service, 60 * 1024, 16u << 20, 5s));
    EXPECT_LT(resident_bytes(), before + (12u << 20));
}

TEST_F(SignalSlowReaders, APeerThatTakesNoBytesIsClosedByTheWriteDeadline) {
    ServiceUnderTest service([](Config& c) { c.request_timeout = 1s; });
    const std::size_t before = resident_bytes();
    // 1 MiB: more than the kernel takes, less than the queue holds.
    EXPECT_TRUE(offers_close_the_reader(service, 32 * 1024, 1u << 20, 5s));
    EXPECT_LT(resident_bytes(), before + (12u << 20));
}

// Downloads from /updates/.
class UpdatesSlowLink : public SmallSendBuffers {};

// Reads GET /updates/NAME at `bytes_per_second` with a small receive buffer, stopping to read
// after `stop_after` bytes for `pause` once. Answers the body bytes received before the service
// ended the connection.
std::size_t download(std::uint16_t port, const std::string& name, std::size_t bytes_per_second,
                     std::size_t stop_after = SIZE_MAX, std::chrono::milliseconds pause = 0ms) {
    net::io_context ioc;
    ssl::context tls(ssl::context::tls_client);
    tls.set_verify_mode(ssl::verify_none);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, tls);
    auto& socket = beast::get_lowest_layer(stream).socket();
    socket.open(tcp::v4());
    socket.set_option(net::socket_base::receive_buffer_size(16 * 1024));
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    stream.handshake(ssl::stream_base::client);
    const std::string request =
        "GET /updates/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    net::write(stream, net::buffer(request));

    std::string head;
    std::size_t body = 0;
    std::array<char, 16 * 1024> buffer{};
    const auto start = std::chrono::steady_clock::now();
    std::size_t total = 0;
    bool paused = false;
    for (;;) {
        beast::error_code ec;
        const std::size_t n = stream.read_some(net::buffer(buffer), ec);
        if (ec)
            break;
        total += n;
        const std::size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) {
            head.append(buffer.data(), n);
            if (const std::size_t found = head.find("\r\n\r\n"); found != std::string::npos)
                body = head.size() - found - 4;
        } else {
            body += n;
        }
        auto due = start + std::chrono::microseconds(total * 1000000 / bytes_per_second);
        if (!paused && body >= stop_after) {
            paused = true;
            std::this_thread::sleep_for(pause);
            due += pause;
        }
        std::this_thread::sleep_until(due);
    }
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u);
    return body;
}

TEST_F(UpdatesSlowLink, ALargeReplyFinishesWhileBytesFlowAtTheFloorRate) {
    // The request timeout is 1 s and the file takes 2 s at the reader's pace; the floor rate is
    // half that pace.
    ServiceUnderTest service([](Config& c) {
        c.request_timeout = 1s;
        c.min_send_bytes_per_second = 512 * 1024;
    });
    const std::size_t size = 2u << 20;
    std::ofstream(std::filesystem::path(service.config().updates_dir) / "installer.run",
                  std::ios::binary)
        << std::string(size, 'i');
    EXPECT_EQ(download(service.port(), "installer.run", 1u << 20), size);
    // Below the floor rate, or taking no bytes for the request timeout, the reply is cut off.
    EXPECT_LT(download(service.port(), "installer.run", 128 * 1024), size);
    EXPECT_LT(download(service.port(), "installer.run", 4u << 20, 256 * 1024, 2s), size);
}

TEST(SignalAbuse, AnAccountHoldsAtMostItsSocketCapAndTheOldestGoes) {
    ServiceUnderTest service([](Config& c) { c.signal_sockets_per_account = 3; });
    const std::string alice = service.make_user("alice");
    std::vector<std::unique_ptr<WsClient>> sockets;
    for (int i = 0; i < 3; ++i)
        sockets.push_back(service.online(alice));
    EXPECT_FALSE(sockets.front()->wait_closed(300ms));
    sockets.push_back(service.online(alice));
    EXPECT_TRUE(sockets[0]->wait_closed());
    for (std::size_t i = 1; i < sockets.size(); ++i)
        EXPECT_FALSE(sockets[i]->wait_closed(100ms)) << i;
    EXPECT_EQ(service.hub().sockets(), 3u);
}

}  // namespace
}  // namespace brindlecap::service::testing
