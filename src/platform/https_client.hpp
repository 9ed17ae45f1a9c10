#pragma once
// The native side's HTTPS client (libcurl): HTTPS only, no redirects, a time limit for the whole
// request including the body, a body limit enforced while reading. A local build trusts the
// embedded CA of the local service; a release build the system's trust only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace brindlecap::platform {

struct HttpsRequest {
    std::string url;  // must be https://
    std::vector<std::pair<std::string, std::string>> headers;
    // Header names whose values are secrets (Authorization): never logged or kept.
    std::vector<std::string> sensitive_headers;
    std::chrono::milliseconds timeout{12000};  // connection, request and whole body
    std::uint64_t max_body = 4096;             // a larger body fails, announced or read
    // PEM of the only CA to trust instead of the build's choice (tests; a pinned CA).
    std::optional<std::string> ca_pem;
};

struct HttpsResponse {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // as announced, when it was
    std::string body;
};

enum class HttpsFault { bad_url, timeout, too_large, transport };

struct HttpsOutcome {
    std::optional<HttpsResponse> response;  // set when an answer came within the limits
    HttpsFault fault = HttpsFault::transport;
};

// GET; a redirect status is answered as it came (never followed).
HttpsOutcome https_get(const HttpsRequest& request);

}  // namespace brindlecap::platform
