/*
 * Turns raw request heads into routing decisions. The parser copies the method, target and fields
 * as they arrive and fails on any body content; route_request() then checks the Host field, the
 * port, the registered word and the key in the path, in that order. What passes is rewritten into
 * the request a handler sees, or paired with a lane.
 */
#include "desktop/resource_server_request.hpp"

#include <sodium.h>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <cctype>
#include <string_view>

namespace brindlecap::fw {

namespace beast = boost::beast;
namespace http = beast::http;

WireRequestParser::WireRequestParser() {
    // A longer head makes the parse fail, which bounds what one connection can make the server
    // hold.
    header_limit(kRequestHeaderLimit);
    body_limit(0);
}

// The views point into the read buffer and are valid only during the call, hence the copies.
void WireRequestParser::on_request_impl(http::verb verb, beast::string_view method_str,
                                        beast::string_view tgt, int http_version,
                                        beast::error_code&) {
    method = verb;
    version = http_version;
    method_text = std::string(method_str);
    target = std::string(tgt);
}

void WireRequestParser::on_response_impl(int, beast::string_view, int, beast::error_code& ec) {
    ec = http::error::bad_version;
}

void WireRequestParser::on_field_impl(http::field, beast::string_view name,
                                      beast::string_view value, beast::error_code&) {
    // Repeated fields stay separate entries; the checks for a second Host or Origin depend on it.
    fields.emplace_back(std::string(name), std::string(value));
}

void WireRequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length,
                                          beast::error_code& ec) {
    // A Content-Length of 0 passes. A chunked body has no length here and is caught by the chunk
    // callbacks.
    if (length && *length > 0)
        ec = http::error::body_limit;
}

std::size_t WireRequestParser::on_body_impl(beast::string_view body, beast::error_code& ec) {
    if (!body.empty())
        ec = http::error::body_limit;
    return body.size();
}

void WireRequestParser::on_chunk_header_impl(std::uint64_t size, beast::string_view,
                                             beast::error_code& ec) {
    // Size 0 is the closing chunk, so an empty chunked body is accepted.
    if (size > 0)
        ec = http::error::body_limit;
}

std::size_t WireRequestParser::on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                                  beast::error_code& ec) {
    if (!body.empty())
        ec = http::error::body_limit;
    return body.size();
}

namespace {

std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// The result's handler points into the gate, so the gate must outlive it and stay unchanged.
std::optional<RoutedRequest> route_request(const WireRequestParser& head,
                                           const ResourceGate& gate) {
    const std::string* host_field = nullptr;
    for (const auto& [name, value] : head.fields) {
        if (!beast::iequals(name, "Host"))
            continue;
        if (host_field != nullptr)
            return std::nullopt;  // two Host fields
        host_field = &value;
    }
    if (host_field == nullptr)
        return std::nullopt;
    std::string_view host = *host_field;
    // "App.localhost:50123" splits into the port "50123" and, lowercased, "app.localhost". A Host
    // without a port is refused.
    auto colon = host.rfind(':');
    if (colon == std::string_view::npos || host.substr(colon + 1) != gate.port_text)
        return std::nullopt;
    std::string name = lowercase(host.substr(0, colon));
    constexpr std::string_view suffix = ".localhost";
    // A name equal to the suffix would leave an empty word, so it must be strictly longer.
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    const std::string word = name.substr(0, name.size() - suffix.size());
    auto found = gate.by_word.find(word);
    auto lane = gate.lanes.find(word);
    if (found == gate.by_word.end() && lane == gate.lanes.end())
        return std::nullopt;

    std::string_view target = head.target;
    // The slash is at index 0, the key at 1 to 64 and the second slash at 65, so 66 characters are
    // the least. The size checks also keep the comparison below within both strings.
    if (gate.key.size() != kResourceKeyHex || target.size() < kResourceKeyHex + 2 ||
        target[0] != '/' || target[kResourceKeyHex + 1] != '/') {
        return std::nullopt;
    }
    // Compares exact characters: the key in uppercase hex is refused.
    if (sodium_memcmp(target.data() + 1, gate.key.data(), kResourceKeyHex) != 0)
        return std::nullopt;

    // Keeps the second slash: "/KEY/a/b?x=1" gives the path "/a/b" and the query "x=1". Nothing is
    // percent-decoded here.
    std::string_view rest = target.substr(kResourceKeyHex + 1);
    RoutedRequest out;
    out.request.scheme = word;
    out.request.host = "localhost";
    out.request.method = head.method_text;
    auto question = rest.find('?');
    out.request.path = std::string(rest.substr(0, question));
    if (question != std::string_view::npos)
        out.request.query = std::string(rest.substr(question + 1));
    out.request.headers = head.fields;
    // A word registered both ways goes to its handler.
    if (found != gate.by_word.end())
        out.handler = &found->second;
    else
        out.lane = lane->second;
    return out;
}

}  // namespace brindlecap::fw
