/*
 * Sends the token to the service's /v1/me and answers the user name from the reply. Connection
 * failure, another status, an oversized body and an unreadable identity all end in the same
 * nullopt, so callers cannot tell them apart.
 */
#include "backend/session/service_identity.hpp"

#include <sodium.h>

#include <chrono>

#include "backend/session/identity.hpp"
#include "platform/https_client.hpp"

namespace brindlecap::session {

namespace {

constexpr std::chrono::milliseconds kRequestLimit{12000};
constexpr std::uint64_t kBodyLimit = 4096;

}  // namespace

std::optional<std::string> fetch_identity(std::string_view service_host,
                                          const std::optional<std::string>& ca_pem,
                                          std::string_view token) {
    platform::HttpsRequest request;
    request.url = "https://" + std::string(service_host) + "/v1/me";
    request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
    request.headers.emplace_back("Cache-Control", "no-store");
    request.sensitive_headers.emplace_back("Authorization");
    request.timeout = kRequestLimit;
    request.max_body = kBodyLimit;
    request.ca_pem = ca_pem;

    platform::HttpsOutcome outcome = platform::https_get(request);
    // front() is the Authorization header only because it was added first; keep that order. Wiping
    // here, ahead of the returns below, covers failed requests as well.
    std::string& bearer = request.headers.front().second;
    sodium_memzero(bearer.data(), bearer.size());

    if (!outcome.response)
        return std::nullopt;
    const platform::HttpsResponse& response = *outcome.response;
    // Other success codes, such as 204, are refused too.
    if (response.status != 200 || response.body.size() > kBodyLimit)
        return std::nullopt;
    return read_identity(response.body);
}

}  // namespace brindlecap::session
