// Clients that take bytes slowly or not at all: a signalling socket that never reads, and a
// download over a slow link.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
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

// Signalling in a network namespace of its own whose TCP send buffers cannot grow past 64 KiB, so
// that a peer that does not read stops the service's writes soon instead of filling the kernel.
class SignalSlowReaders : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!enter_private_network({}, "sysctl -qw net.ipv4.tcp_wmem='4096 16384 65536'"))
            GTEST_SKIP() << "needs a private network namespace (root, or unshare -n)";
    }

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
