#include "backend/updater/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace brindlecap::updater {
namespace {

struct UrlHandleFree {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct CurlTextFree {
    void operator()(char* p) const { curl_free(p); }
};
using CurlText = std::unique_ptr<char, CurlTextFree>;

std::optional<std::string> get_part(CURLU* h, CURLUPart part, unsigned flags) {
    char* raw = nullptr;
    if (curl_url_get(h, part, &raw, flags) != CURLUE_OK || !raw)
        return std::nullopt;
    CurlText owned(raw);
    return std::string(owned.get());
}

}  // namespace

std::optional<std::string> normalise_url(std::string_view text) {
    std::unique_ptr<CURLU, UrlHandleFree> h(curl_url());
    if (!h)
        return std::nullopt;
    const std::string input(text);
    if (input.find('\0') != std::string::npos)
        return std::nullopt;
    if (curl_url_set(h.get(), CURLUPART_URL, input.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto host = get_part(h.get(), CURLUPART_HOST, 0);
    if (!host || host->empty())
        return std::nullopt;
    for (char& c : *host) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (curl_url_set(h.get(), CURLUPART_HOST, host->c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    return get_part(h.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
}

}  // namespace brindlecap::updater
