#pragma once
// A scriptable HTTPS server on 127.0.0.1 for tests: an ephemeral port, a CA and a server
// certificate made at start, and a handler that decides each answer (status, headers, body,
// how the length is framed, a stall before answering, a trickled body).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/https_client.hpp"

namespace brindlecap::testing {

struct TlsRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(const std::string& name) const;
};

struct TlsReply {
    enum class Framing { content_length, chunked, until_close };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // sent as given, in order
    std::string body;
    // content_length adds a Content-Length of the body unless `headers` already has one.
    Framing framing = Framing::content_length;
    std::chrono::milliseconds stall{0};  // wait before anything of the answer is sent
    // When non-zero: the body goes out in pieces of this size with `trickle_delay` between them.
    std::size_t trickle_piece = 0;
    std::chrono::milliseconds trickle_delay{0};
};

using TlsHandler = std::function<TlsReply(const TlsRequest&)>;

// PEM of a CA certificate and key, and a server certificate it signed.
struct TestPki {
    std::string ca_pem;
    std::string server_cert_pem;
    std::string server_key_pem;
};

// A fresh CA and a server certificate for 127.0.0.1, ::1 and localhost.
TestPki make_test_pki();

class TlsTestServer {
  public:
    explicit TlsTestServer(TlsHandler handler);
    ~TlsTestServer();  // ends every connection, also a stalled one, at once
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    std::uint16_t port() const;
    // "https://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string& path) const;
    const std::string& ca_pem() const;
    // A GET of `path` that trusts this server's CA only.
    platform::HttpsRequest request(const std::string& path) const;
    // Every request received so far, in order.
    std::vector<TlsRequest> requests() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brindlecap::testing
