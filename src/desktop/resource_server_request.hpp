#pragma once
// How the resource server reads one request: the head exactly as it came, then the Host and the
// per-run key that decide which host's handler, if any, gets it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/beast/http/basic_parser.hpp>

#include "desktop/byte_lane.hpp"
#include "desktop_api/resource_host.hpp"

namespace brindlecap::fw {

// The per-run key as it stands in a path: 256 bits in lowercase hex.
inline constexpr std::size_t kResourceKeyHex = 64;
inline constexpr std::uint32_t kRequestHeaderLimit = 16 * 1024;

// A request head exactly as it came: every field in wire order. Bodies are refused.
class WireRequestParser : public boost::beast::http::basic_parser<true> {
  public:
    WireRequestParser();

    boost::beast::http::verb method = boost::beast::http::verb::unknown;
    int version = 11;
    std::string method_text;
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;

  private:
    void on_request_impl(boost::beast::http::verb verb, boost::beast::string_view method_str,
                         boost::beast::string_view tgt, int http_version,
                         boost::beast::error_code&) override;
    void on_response_impl(int, boost::beast::string_view, int,
                          boost::beast::error_code& ec) override;
    void on_field_impl(boost::beast::http::field, boost::beast::string_view name,
                       boost::beast::string_view value, boost::beast::error_code&) override;
    void on_header_impl(boost::beast::error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                           boost::beast::error_code& ec) override;
    std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
    void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view,
                              boost::beast::error_code& ec) override;
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                   boost::beast::error_code& ec) override;
    void on_finish_impl(boost::beast::error_code&) override {}
};

// What a request must name to be let through.
struct ResourceGate {
    std::map<std::string, ResourceHandler> by_word;                    // lowercase word
    std::map<std::string, std::shared_ptr<const LaneEndpoint>> lanes;  // lowercase word
    std::string key;                                                   // kResourceKeyHex digits
    std::string port_text;
};

struct RoutedRequest {
    ResourceRequest request;  // as the host's handler sees it: the key stripped
    const ResourceHandler* handler = nullptr;
    // For a lane's word instead of a handler: request.path is the route it asks for.
    std::shared_ptr<const LaneEndpoint> lane;
};

// Exactly one Host field naming "<word>.localhost:PORT" of a registered word (a host's or a
// lane's), and a path that starts with "/KEY/" (compared in constant time); nothing for anything
// else.
std::optional<RoutedRequest> route_request(const WireRequestParser& head, const ResourceGate& gate);

}  // namespace brindlecap::fw
