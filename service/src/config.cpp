#include "config.hpp"

#include <charconv>
#include <fstream>
#include <map>

namespace brindlecap::service {

using brindlecap::fail;
using brindlecap::Result;
using brindlecap::Status;

const char* const kConfigHelp =
    "  --config FILE              read these settings from FILE (lines of key = value)\n"
    "  --listen ADDRESS:PORT      default 127.0.0.1:8443; [::1]:8443 for IPv6\n"
    "  --cert FILE --key FILE     TLS certificate chain and private key (PEM)\n"
    "  --db FILE                  SQLite database file\n"
    "  --updates DIR              folder served under /updates/ (latest.json, installers)\n"
    "  --origin ORIGIN            page origin allowed by CORS, default brindlecap://localhost\n"
    "  --argon2-ops N --argon2-memory-kib N   password hashing cost\n"
    "  --login-per-address N --login-per-name N --register-per-address N\n"
    "  --register-per-name N --friend-requests-per-name N --avatar-uploads-per-name N\n"
    "  --rate-window-seconds N    sign-in, access-request, friend-request and picture limits\n"
    "  --token-lifetime-days N --tokens-per-account N   session tokens\n"
    "  --threads N --workers N    network threads, request workers\n"
    "  --max-connections N --max-connections-per-address N --signal-sockets-per-account N\n"
    "  --handshake-timeout-ms N --auth-timeout-ms N --request-timeout-ms N\n"
    "  --min-send-bytes-per-second N   the slowest average pace a reply may go on at\n";

namespace {

template <class T>
bool read_number(const std::string& text, T& out, T min, T max) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return false;
    out = value;
    return true;
}

Status parse_listen(const std::string& text, Config& c) {
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return fail("--listen wants ADDRESS:PORT.");
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos)
            return fail("--listen wants ADDRESS:PORT.");
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    std::uint16_t number = 0;
    if (host.empty() || !read_number<std::uint16_t>(port, number, 0, 65535))
        return fail("--listen wants ADDRESS:PORT.");
    c.listen_address = host;
    c.port = number;
    return {};
}

Status apply(Config& c, const std::string& key, const std::string& value) {
    auto number = [&](auto& field, auto min, auto max) -> Status {
        using T = std::remove_reference_t<decltype(field)>;
        if (!read_number<T>(value, field, static_cast<T>(min), static_cast<T>(max)))
            return fail("--" + key + " wants a number from " + std::to_string(min) + " to " +
                        std::to_string(max) + ".");
        return {};
    };
    auto millis = [&](std::chrono::milliseconds& field, std::int64_t min,
                      std::int64_t max) -> Status {
        std::int64_t n = 0;
        if (auto s = number(n, min, max); !s)
            return s;
        field = std::chrono::milliseconds(n);
        return {};
    };
    if (key == "listen")
        return parse_listen(value, c);
    if (key == "cert")
        return c.cert_file = value, Status{};
    if (key == "key")
        return c.key_file = value, Status{};
    if (key == "db")
        return c.database = value, Status{};
    if (key == "updates")
        return c.updates_dir = value, Status{};
    if (key == "origin")
        return c.allowed_origin = value, Status{};
    if (key == "argon2-ops")
        return number(c.password_cost.ops, 1, 32);
    if (key == "argon2-memory-kib") {
        std::size_t kib = 0;
        if (auto s = number(kib, 8, 4 * 1024 * 1024); !s)
            return s;
        c.password_cost.memory_bytes = kib * 1024;
        return {};
    }
    if (key == "login-per-address")
        return number(c.limits.login_per_address, 1, 1000000);
    if (key == "login-per-name")
        return number(c.limits.login_per_name, 1, 1000000);
    if (key == "register-per-address")
        return number(c.limits.register_per_address, 1, 1000000);
    if (key == "register-per-name")
        return number(c.limits.register_per_name, 1, 1000000);
    if (key == "friend-requests-per-name")
        return number(c.limits.friend_requests_per_name, 1, 1000000);
    if (key == "avatar-uploads-per-name")
        return number(c.limits.avatar_uploads_per_name, 1, 1000000);
    if (key == "signal-sockets-per-account")
        return number(c.signal_sockets_per_account, 1, 1000);
    if (key == "token-lifetime-days") {
        std::int64_t days = 0;
        if (auto s = number(days, 1, 3650); !s)
            return s;
        c.tokens.lifetime = std::chrono::hours(24 * days);
        return {};
    }
    if (key == "tokens-per-account")
        return number(c.tokens.per_account, 1, 1000);
    if (key == "rate-window-seconds") {
        std::int64_t seconds = 0;
        if (auto s = number(seconds, 1, 86400); !s)
            return s;
        c.limits.window = std::chrono::seconds(seconds);
        return {};
    }
    if (key == "threads")
        return number(c.io_threads, 1, 256);
    if (key == "workers")
        return number(c.workers, 1, 256);
    if (key == "max-connections")
        return number(c.max_connections, 1, 10000000);
    if (key == "max-connections-per-address")
        return number(c.max_connections_per_address, 1, 10000000);
    if (key == "handshake-timeout-ms")
        return millis(c.handshake_timeout, 100, 600000);
    if (key == "auth-timeout-ms")
        return millis(c.auth_timeout, 10, 600000);
    if (key == "request-timeout-ms")
        return millis(c.request_timeout, 100, 3600000);
    if (key == "min-send-bytes-per-second")
        return number(c.min_send_bytes_per_second, 1, 1000000000);
    return fail("Unknown setting --" + key + ".");
}

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

Status read_file(Config& c, const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return fail("Could not read the settings file " + path + ".");
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string text = trim(line);
        if (text.empty() || text.front() == '#')
            continue;
        const auto eq = text.find('=');
        if (eq == std::string::npos)
            return fail(path + " line " + std::to_string(number) + ": expected key = value.");
        if (auto s = apply(c, trim(text.substr(0, eq)), trim(text.substr(eq + 1))); !s)
            return fail(path + " line " + std::to_string(number) + ": " + s.error());
    }
    return {};
}

}  // namespace

Result<Config> parse_config(const std::vector<std::string>& args) {
    std::vector<std::pair<std::string, std::string>> flags;
    std::string file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0)
            return fail("Unexpected argument " + arg + ".");
        std::string key = arg.substr(2);
        std::string value;
        if (const auto eq = key.find('='); eq != std::string::npos) {
            value = key.substr(eq + 1);
            key = key.substr(0, eq);
        } else {
            if (i + 1 >= args.size())
                return fail("--" + key + " wants a value.");
            value = args[++i];
        }
        if (key == "config")
            file = value;
        else
            flags.emplace_back(key, value);
    }
    Config c;
    if (!file.empty()) {
        if (auto s = read_file(c, file); !s)
            return s.failure();
    }
    for (const auto& [key, value] : flags) {
        if (auto s = apply(c, key, value); !s)
            return s.failure();
    }
    return c;
}

Status check_serve_config(const Config& c) {
    if (c.cert_file.empty() || c.key_file.empty())
        return fail("A TLS certificate and key are needed (--cert, --key).");
    if (c.database.empty())
        return fail("A database file is needed (--db).");
    if (c.allowed_origin.empty())
        return fail("An allowed page origin is needed (--origin).");
    return {};
}

}  // namespace brindlecap::service
