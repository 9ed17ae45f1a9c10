#pragma once
// Settings of one run: from flags, and from a small "key = value" file named by --config (flags
// win over the file).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "credentials.hpp"
#include "result.hpp"

namespace brindlecap::service {

struct RateLimits {
    unsigned login_per_address = 30;
    unsigned login_per_name = 10;
    unsigned register_per_address = 5;
    unsigned register_per_name = 5;
    unsigned friend_requests_per_name = 30;
    unsigned avatar_uploads_per_name = 10;
    std::chrono::milliseconds window{std::chrono::minutes(10)};
};

struct TokenRules {
    // A token dies when unused this long; every use renews it.
    std::chrono::milliseconds lifetime{std::chrono::hours(24 * 30)};
    std::size_t per_account = 20;  // a new sign-in past this drops the account's oldest token
};

struct Config {
    std::string listen_address = "127.0.0.1";
    std::uint16_t port = 8443;
    std::string cert_file;    // PEM chain
    std::string key_file;     // PEM private key
    std::string database;     // SQLite file
    std::string updates_dir;  // empty: no updates are offered
    std::string allowed_origin = "brindlecap://localhost";

    PasswordCost password_cost;
    RateLimits limits;
    TokenRules tokens;

    unsigned io_threads = 2;
    unsigned workers = 4;
    std::size_t max_connections = 20000;
    std::size_t max_connections_per_address = 200;  // per client network (client_network.hpp)
    // Signalling sockets one account holds; a new one past this closes the account's oldest.
    std::size_t signal_sockets_per_account = 8;
    std::size_t max_body = 64 * 1024;
    std::size_t max_frame = 64 * 1024;
    // The TLS handshake, and then the first request, must each be done within this time.
    std::chrono::milliseconds handshake_timeout{10000};
    // Reading a later request and keep-alive idle time; also the longest a peer may take no bytes
    // of an answer or of signalling frames.
    std::chrono::milliseconds request_timeout{30000};
    std::chrono::milliseconds auth_timeout{10000};  // a socket must authenticate by then
    // An answer goes on while the peer takes bytes at least this fast on average (with the
    // request timeout to spare), so a large download finishes over a slow link.
    std::size_t min_send_bytes_per_second = 4096;
};

// Reads the flags that follow the command word; fails with a sentence naming the bad flag.
brindlecap::Result<Config> parse_config(const std::vector<std::string>& args);

// Checks that a server can start with it (files named, values in range).
brindlecap::Status check_serve_config(const Config& config);

extern const char* const kConfigHelp;

}  // namespace brindlecap::service
