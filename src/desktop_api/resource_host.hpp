#pragma once
// Resource hosts: URLs the page loads with real HTTP (stored items, previews). The desktop layer
// serves them from an in-process server on loopback, checks the per-run key and the Host, strips
// the key and hands each request on in the form below; the handler answers exactly once.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brindlecap::fw {

struct ResourceRequest {
    std::string scheme;                // the host word: "receipt" or "asset"
    std::string host;                  // always "localhost"
    std::string method;                // as sent, e.g. "GET"
    std::string path;                  // after the key, still percent-encoded, starting with "/"
    std::optional<std::string> query;  // the text after "?", when there was one
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order

    // Every value of a header, by case-insensitive name.
    std::vector<std::string> header_values(const std::string& name) const;
};

struct ResourceResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

using ResourceResponder = std::function<void(ResourceResponse)>;
using ResourceHandler = std::function<void(ResourceRequest, ResourceResponder)>;

}  // namespace brindlecap::fw
