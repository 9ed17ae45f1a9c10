#pragma once
// A real service on 127.0.0.1 (ephemeral port, temporary database and certificate) and small
// HTTPS and WebSocket clients that trust its certificate.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api.hpp"
#include "config.hpp"
#include "fixtures.hpp"
#include "server.hpp"
#include "signal_hub.hpp"
#include "sqlite_store.hpp"
#include "updates_folder.hpp"

namespace brindlecap::service::testing {

using nlohmann::json;
using namespace std::chrono_literals;

struct HttpAnswer {
    unsigned status = 0;
    std::string body;
    boost::beast::http::fields headers;
    json parsed() const { return json::parse(body, nullptr, false); }
    std::string header(boost::beast::http::field f) const {
        auto it = headers.find(f);
        return it == headers.end() ? std::string() : std::string(it->value());
    }
};

struct HttpCall {
    std::string method = "GET";
    std::string target;
    std::string body;
    std::string token;
    std::string content_type;
    std::string origin;
};

class HttpsClient {
  public:
    // `source` is the client's own address (one of 127.0.0.0/8, or an IPv6 address of a private
    // network namespace), so tests can be several clients; `server` is the service's address.
    HttpsClient(std::uint16_t port, std::string ca_file, std::string source = "127.0.0.1",
                std::string server = "127.0.0.1")
        : port_(port),
          ca_file_(std::move(ca_file)),
          source_(std::move(source)),
          server_(std::move(server)) {}
    HttpAnswer call(const HttpCall& c) const;
    HttpAnswer get(const std::string& path, const std::string& token = {}) const;
    HttpAnswer post(const std::string& path, const json& body, const std::string& token = {}) const;
    // PUT /v1/avatar with these bytes, as the page uploads a profile picture.
    HttpAnswer put_picture(const std::string& picture, const std::string& token) const;

  private:
    std::uint16_t port_;
    std::string ca_file_;
    std::string source_;
    std::string server_;
};

class WsClient {
  public:
    WsClient(std::uint16_t port, const std::string& ca_file);
    ~WsClient();
    // Opens the socket; false when the upgrade is refused.
    bool connect(const std::string& origin = "brindlecap://localhost");
    void send(const json& frame) { send_text(frame.dump()); }
    void send_text(std::string text);
    // The next frame, or nothing when none came in time or the socket closed.
    std::optional<json> next(std::chrono::milliseconds timeout = 2s);
    // The next frame of that type, skipping others.
    std::optional<json> next_of(const std::string& type, std::chrono::milliseconds timeout = 2s);
    bool wait_closed(std::chrono::milliseconds timeout = 2s);

  private:
    void read();
    void write();

    std::uint16_t port_;
    boost::asio::io_context ioc_;
    boost::asio::ssl::context tls_;
    boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>> ws_;
    boost::beast::flat_buffer buffer_;
    std::deque<std::string> outgoing_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<json> frames_;
    bool closed_ = false;
};

// One running service.
class ServiceUnderTest {
  public:
    explicit ServiceUnderTest(const std::function<void(Config&)>& adjust = {});
    ~ServiceUnderTest();

    std::uint16_t port() const { return server_->port(); }
    const std::string& ca_file() const { return ca_file_; }
    HttpsClient http(const std::string& source = "127.0.0.1") const {
        return HttpsClient(port(), ca_file_, source);
    }
    // A client of a service that listens on another address than 127.0.0.1.
    HttpsClient http_to(const std::string& server, const std::string& source) const {
        return HttpsClient(port(), ca_file_, source, server);
    }
    std::unique_ptr<WsClient> socket() const {
        return std::make_unique<WsClient>(port(), ca_file_);
    }
    const Config& config() const { return config_; }
    const std::filesystem::path& folder() const { return temp_.path(); }
    Api& api() { return *api_; }
    Store& store() { return *store_; }
    SignalHub& hub() { return *hub_; }

    // An approved account; answers its token.
    std::string make_user(const std::string& name);
    std::string login(const std::string& name);
    const std::string& owner_token() const { return owner_token_; }
    void befriend(const std::string& a_token, const std::string& a, const std::string& b_token,
                  const std::string& b);
    // A WebSocket authenticated with the token, its first presence frame read.
    std::unique_ptr<WsClient> online(const std::string& token, json* presence = nullptr);

    static std::string password_of(const std::string& name) { return name + "-password-long"; }

  private:
    TempFolder temp_;
    Config config_;
    std::string ca_file_;
    std::unique_ptr<SqliteStore> store_;
    std::unique_ptr<Api> api_;
    std::unique_ptr<SignalHub> hub_;
    std::optional<UpdatesFolder> updates_;
    std::unique_ptr<Server> server_;
    std::string owner_token_;
};

// Moves this process into a network namespace of its own, with loopback up and these IPv6
// addresses (each of a /64) on it, then runs `also` (shell commands) there. False where that is
// not allowed; the caller skips. Must run before the service starts.
bool enter_private_network(const std::vector<std::string>& ipv6_addresses,
                           const std::string& also = {});

}  // namespace brindlecap::service::testing
