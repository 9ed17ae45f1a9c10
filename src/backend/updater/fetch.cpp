/*
 * Fetches one HTTPS body within a size and time limit, checking the scheme before any request is
 * made and the status and size afterwards. Every failure ends in the same empty result.
 */
#include "backend/updater/fetch.hpp"

#include "platform/https_client.hpp"

namespace brindlecap::updater {

std::optional<std::string> fetch_limited(std::string_view url, std::uint64_t byte_limit,
                                         std::chrono::seconds time_limit,
                                         const std::optional<std::string>& ca_pem) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() < kScheme.size())
        return std::nullopt;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kScheme[i])
            return std::nullopt;
    }
    platform::HttpsRequest request;
    request.url = std::string(url);
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(time_limit);
    request.max_body = byte_limit;
    request.ca_pem = ca_pem;
    auto outcome = platform::https_get(request);
    if (!outcome.response)
        return std::nullopt;
    auto& response = *outcome.response;
    // Redirects and every other status fail; nothing is followed.
    if (response.status != 200)
        return std::nullopt;
    if (response.content_length && *response.content_length > byte_limit)
        return std::nullopt;
    // The announced length is optional, so the size of the received body is checked as well. A
    // body of exactly byte_limit bytes is accepted.
    if (response.body.size() > byte_limit)
        return std::nullopt;
    // The move is explicit because response is a reference into outcome, which a plain return
    // would copy from.
    return std::move(response.body);
}

}  // namespace brindlecap::updater
