/*
 * Performs one HTTPS GET through libcurl and sorts the result into a response or a fault.
 * https_get validates the URL and headers, sets the options, chooses the trust anchors and then
 * runs the transfer. While it runs, libcurl calls on_header and on_body, which share one Transfer
 * and stop the download when the body limit is passed. They record the reason there, because
 * libcurl itself reports just a failed callback. Easy and HeaderList release their resources on
 * whichever return is taken.
 */
#include "platform/https_client.hpp"

#include <curl/curl.h>
#include <sodium.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>

#include "build_config.hpp"

namespace brindlecap::platform {
namespace {

// State shared by the two callbacks and https_get. The body never grows beyond max_body, which
// on_body relies on when it subtracts the two.
struct Transfer {
    std::uint64_t max_body = 0;
    std::string body;
    bool too_large = false;
};

bool has_prefix_nocase(std::string_view text, std::string_view prefix) {
    // The length test comes first because a string_view has no terminator to stop the comparison
    // at the end of a short text.
    return text.size() >= prefix.size() &&
           strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view trim(std::string_view text) {
    // The cast matters: isspace is undefined for a negative char, which bytes above 127 can be.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// Refuses a body whose announced length is over the limit before any of it is read.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    // libcurl passes one header line without a terminator and with its line ending, which trim
    // later removes.
    std::string_view line(data, size * count);
    constexpr std::string_view name = "content-length:";
    if (has_prefix_nocase(line, name)) {
        std::string_view value = trim(line.substr(name.size()));
        std::uint64_t length = 0;
        bool digits = !value.empty();
        for (char c : value) {
            // The bound is tested before multiplying, so length * 10 + 9 still fits in 64 bits.
            if (c < '0' || c > '9' || length > (UINT64_MAX - 9) / 10) {
                digits = false;
                break;
            }
            length = length * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (!digits || length > transfer->max_body) {
            // Both cases abort, but the flag tells them apart: with a limit of 4096, "5000" sets
            // it, while "12x" leaves it false. Returning 0 instead of the line's size is what
            // stops libcurl.
            transfer->too_large = digits;
            return 0;
        }
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t n = size * count;
    // This catches bodies that came without an announced length. Comparing with the room left
    // avoids an overflowing sum: with a limit of 4096 and 4000 bytes held, 96 more are taken and
    // 97 are refused.
    if (n > transfer->max_body - transfer->body.size()) {
        transfer->too_large = true;
        return 0;
    }
    transfer->body.append(data, n);
    return n;
}

// A line break would let a value start a header of its own, and a NUL would cut the text short
// once it is passed as a C string.
bool safe_header_text(std::string_view text) {
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Header names are case-insensitive, so "authorization" matches a listed "Authorization".
bool is_sensitive(const HttpsRequest& request, const std::string& name) {
    return std::any_of(request.sensitive_headers.begin(), request.sensitive_headers.end(),
                       [&](const std::string& s) {
                           return s.size() == name.size() &&
                                  strncasecmp(s.data(), name.data(), s.size()) == 0;
                       });
}

// Frees the header list, wiping the copies of secret values first.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() {
        for (curl_slist* node = list; node != nullptr; node = node->next) {
            // Every node is wiped, listed as sensitive or not. Measuring up to the terminator
            // covers the whole text, since header text containing NUL is refused before it gets
            // here.
            sodium_memzero(node->data, std::char_traits<char>::length(node->data));
        }
        curl_slist_free_all(list);
    }
};

struct Easy {
    CURL* handle = curl_easy_init();
    ~Easy() {
        if (handle != nullptr)
            curl_easy_cleanup(handle);
    }
};

void global_init() {
    // Threads that make their first request at the same time wait here until the one global
    // initialisation is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpsOutcome fault(HttpsFault kind) {
    HttpsOutcome outcome;
    outcome.fault = kind;
    return outcome;
}

}  // namespace

HttpsOutcome https_get(const HttpsRequest& request) {
    if (!has_prefix_nocase(request.url, "https://") || !safe_header_text(request.url)) {
        return fault(HttpsFault::bad_url);
    }
    global_init();
    Easy easy;
    if (easy.handle == nullptr)
        return fault(HttpsFault::transport);
    CURL* curl = easy.handle;

    HeaderList headers;
    for (const auto& [name, value] : request.headers) {
        // A colon inside a name would shift the border between name and value.
        if (name.empty() || !safe_header_text(name) || !safe_header_text(value) ||
            name.find(':') != std::string::npos) {
            return fault(HttpsFault::transport);
        }
        // "Name;" is how libcurl sends a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        // libcurl copies the line, so the local text can be wiped straight away, even when the
        // append failed. The result goes to a separate variable because null leaves the old list
        // intact, and overwriting the pointer would lose it.
        curl_slist* grown = curl_slist_append(headers.list, line.c_str());
        if (is_sensitive(request, name))
            sodium_memzero(line.data(), line.size());
        if (grown == nullptr)
            return fault(HttpsFault::transport);
        headers.list = grown;
    }

    Transfer transfer;
    transfer.max_body = request.max_body;
    // libcurl reads 0 as no time limit, so zero and negative values become 1 ms. The upper bound
    // keeps the value within a 32-bit long.
    long timeout_ms = static_cast<long>(std::max<std::chrono::milliseconds::rep>(
        1, std::min<std::chrono::milliseconds::rep>(request.timeout.count(), 0x7fffffff)));

    // The chain stops at the first option libcurl refuses, and then nothing is sent. NOSIGNAL
    // keeps timeouts from using signals, which matters in a threaded program. VERIFYHOST 2
    // requires the certificate to match the host name. The size option takes a signed value, hence
    // the cap at INT64_MAX; there 0 means no limit, so for a max_body of 0 the callbacks alone
    // enforce it.
    bool set = curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                                static_cast<curl_off_t>(std::min<std::uint64_t>(
                                    request.max_body, INT64_MAX))) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK;
    if (!set)
        return fault(HttpsFault::transport);

    // One trust anchor and nothing else, or the system's store.
    std::string_view pinned =
        request.ca_pem ? std::string_view(*request.ca_pem) : std::string_view(build::kServiceCaPem);
    // The request's PEM goes before the embedded one. The blob is copied by libcurl, and clearing
    // the default file and folder keeps the system's certificates out of the decision.
    if (!pinned.empty()) {
        curl_blob blob{const_cast<char*>(pinned.data()), pinned.size(), CURL_BLOB_COPY};
        if (curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob) != CURLE_OK ||
            curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr) != CURLE_OK ||
            curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr) != CURLE_OK) {
            return fault(HttpsFault::transport);
        }
    } else if (request.ca_pem) {
        return fault(HttpsFault::transport);  // an empty pin trusts nobody
    }

    CURLcode rc = curl_easy_perform(curl);
    // The flag is checked before the result code, since a callback that aborts shows up as a write
    // error and would otherwise end as a transport fault.
    if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return fault(HttpsFault::too_large);
    if (rc == CURLE_OPERATION_TIMEDOUT)
        return fault(HttpsFault::timeout);
    if (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT) {
        return fault(HttpsFault::bad_url);
    }
    if (rc != CURLE_OK)
        return fault(HttpsFault::transport);

    HttpsResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // A length below zero means none was announced, which keeps that case apart from an announced
    // 0.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced >= 0) {
        response.content_length = static_cast<std::uint64_t>(announced);
    }
    response.body = std::move(transfer.body);
    HttpsOutcome outcome;
    // The fault field keeps its default of transport here, so callers must test response before
    // they look at fault.
    outcome.response = std::move(response);
    return outcome;
}

}  // namespace brindlecap::platform
