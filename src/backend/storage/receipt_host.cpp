/*
 * Answers requests for stored items by checking the request, finding the item in the active
 * profile's folder and sending back headers and bytes. serve_receipt drives the work: checks on
 * scheme, host, query, origin, method and path come before any disk access, then the item is
 * opened, its media type checked, and an Answer fixes the status and byte span. The store's mutex
 * is held while the folder is resolved but not while the item is read, so the active profile is
 * checked again after the read. receipt_handler moves all this to the blocking pool.
 */
#include "backend/storage/receipt_host.hpp"

#include <charconv>
#include <memory>
#include <mutex>
#include <utility>

#include "backend/storage/stored_item.hpp"
#include "base/decimal.hpp"

namespace brindlecap::storage {

namespace {

bool is_hex_id(std::string_view id) {
    if (id.size() != 32)
        return false;
    for (char c : id) {
        bool digit = c >= '0' && c <= '9';
        bool lower = c >= 'a' && c <= 'f';
        bool upper = c >= 'A' && c <= 'F';
        if (!digit && !lower && !upper)
            return false;
    }
    return true;
}

bool visible_ascii_or_tab(std::string_view text) {
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    }
    return true;
}

enum class Method { get, head, options };

std::optional<Method> method_of(std::string_view method) {
    if (method == "GET")
        return Method::get;
    if (method == "HEAD")
        return Method::head;
    if (method == "OPTIONS")
        return Method::options;
    return std::nullopt;
}

// The outcome, decided before the body is read. range matters only for status 206, and count feeds
// Content-Length even when send_body is false.
struct Answer {
    int status = 404;
    std::uint64_t start = 0;  // into the payload
    std::uint64_t count = 0;  // bytes of the body (GET) or of Content-Length (HEAD)
    bool send_body = false;
    ByteRange range;
};

// Takes the store's mutex itself, so the caller must not hold it. It compares the name, not the
// generation.
bool profile_still_active(Receives& store, const std::string& profile) {
    std::lock_guard lock(store.mutex);
    return store.active_profile && *store.active_profile == profile;
}

}  // namespace

fw::ResourceResponse receipt_headers(int status) {
    fw::ResourceResponse response;
    response.status = status;
    response.headers = {
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy", "default-src 'none'; sandbox"},
        {"Access-Control-Allow-Origin", std::string(kPageOrigin)},
    };
    return response;
}

std::optional<ReceiptAddress> parse_receipt_path(std::string_view path) {
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    std::string_view rest = path.substr(1);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    // Splits at the first slash; a second one stays in the id, where is_hex_id rejects it. Nothing
    // is decoded, and '%' passes neither check, so an escaped name does not parse.
    std::string_view profile = rest.substr(0, slash);
    std::string_view id = rest.substr(slash + 1);
    if (!valid_profile_name(profile) || !is_hex_id(id))
        return std::nullopt;
    return ReceiptAddress{std::string(profile), std::string(id)};
}

std::optional<ByteRange> parse_byte_range(const std::vector<std::string>& fields,
                                          std::uint64_t length) {
    // Several Range fields are refused rather than merged, and an empty payload has no byte to
    // name. Refusing length 0 also keeps length - 1 from wrapping below.
    if (fields.size() != 1 || length == 0)
        return std::nullopt;
    std::string_view value = fields.front();
    if (!visible_ascii_or_tab(value))
        return std::nullopt;
    constexpr std::string_view kUnit = "bytes=";
    if (value.substr(0, kUnit.size()) != kUnit)
        return std::nullopt;
    value.remove_prefix(kUnit.size());
    auto dash = value.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    std::string_view first = value.substr(0, dash);
    std::string_view last = value.substr(dash + 1);

    ByteRange range;
    if (!first.empty()) {
        auto start = parse_decimal_digits(first);
        if (!start || *start >= length)
            return std::nullopt;
        range.start = *start;
        if (last.empty()) {
            range.end = length - 1;
        } else {
            auto end = parse_decimal_digits(last);
            if (!end)
                return std::nullopt;
            // An end past the payload is cut, not refused: with length 1000, "bytes=900-5000"
            // gives 900 to 999. An end before the start, as in "bytes=900-100", is refused.
            range.end = std::min(*end, length - 1);
            if (range.end < range.start)
                return std::nullopt;
        }
    } else {
        auto count = parse_decimal_digits(last);
        if (!count)
            return std::nullopt;
        // Suffix form, the last count bytes: with length 1000, "bytes=-200" starts at 800 and
        // "bytes=-5000" at 0. A count of 0 gives start 1000, which the next check refuses.
        range.start = *count > length ? 0 : length - *count;
        if (range.start >= length)
            return std::nullopt;
        range.end = length - 1;
    }
    // The limit keeps the start and cuts the end, so a suffix longer than 2 MiB yields its first 2
    // MiB, not the payload's last bytes.
    range.end = std::min(range.end, range.start + (kMaxRangeBytes - 1));
    return range;
}

void serve_receipt(Receives& store, bool allowed, const fw::ResourceRequest& request,
                   const fw::ResourceResponder& respond) {
    auto refuse = [&] { respond(receipt_headers(404)); };
    if (!allowed)
        return refuse();
    if (request.scheme != "receipt" || request.host != "localhost")
        return refuse();
    if (request.query)
        return refuse();
    // A request with no Origin field, or with several, is refused just like one with a foreign
    // origin.
    auto origins = request.header_values("Origin");
    if (origins.size() != 1 || origins.front() != kPageOrigin)
        return refuse();
    auto method = method_of(request.method);
    if (!method)
        return refuse();
    auto address = parse_receipt_path(request.path);
    if (!address)
        return refuse();

    std::filesystem::path folder;
    {
        std::lock_guard lock(store.mutex);
        auto resolved = resolve_profile_folder(store, address->profile);
        if (!resolved)
            return refuse();
        folder = std::move(*resolved);
    }

    // A preflight is answered once the profile is known to be active but before the item is looked
    // up, so a 204 does not say that the item exists.
    if (*method == Method::options) {
        auto response = receipt_headers(204);
        response.headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD");
        response.headers.emplace_back("Access-Control-Allow-Headers", "Range");
        return respond(std::move(response));
    }

    auto path = item_path(folder, address->id, "blc");
    if (!path)
        return refuse();
    auto item = open_item(*path, address->id);
    if (!item)
        return refuse();
    const std::uint64_t length = item->receipt.size_bytes;
    auto media = check_payload_media(item->receipt.kind, item->file, length);
    if (!media || !media->has_value())
        return refuse();
    const std::string mime = (*media)->mime;
    // Anything but a video is sent whole from one buffer, so its length is bounded before that
    // buffer is sized. The limit holds for HEAD as well.
    const bool video = mime.rfind("video/", 0) == 0;
    if (!video && length > kMaxWholeItemBytes)
        return refuse();

    Answer answer;
    auto ranges = request.header_values("Range");
    // HEAD requests and items that are no video ignore Range: they report the whole length with
    // status 200.
    if (*method == Method::head || !video) {
        answer = {200, 0, length, *method == Method::get, {}};
    } else if (!ranges.empty()) {
        auto range = parse_byte_range(ranges, length);
        if (range) {
            answer = {206, range->start, range->end - range->start + 1, true, *range};
        } else {
            answer.status = 416;
        }
    } else if (length <= kMaxRangeBytes) {
        answer = {200, 0, length, true, {}};
    } else {
        // A large video asked for without Range gets only its opening piece. For 5000000 bytes
        // that is 0 to 2097151, and the total in Content-Range tells the page how much there is.
        ByteRange first{0, kMaxRangeBytes - 1};
        answer = {206, 0, kMaxRangeBytes, true, first};
    }

    std::string body;
    if (answer.send_body) {
        body.resize(answer.count);
        // answer.start counts from the payload, so the payload's offset in the file is added. A
        // short read can still become a 404, since nothing has been sent yet.
        if (!item->file.seek(item->payload_offset + answer.start) ||
            !item->file.read_exact(body.data(), body.size())) {
            return refuse();
        }
    }
    // The profile may have changed while the bytes were read without the lock; if so, they are
    // dropped here.
    item->file.close();
    if (!profile_still_active(store, address->profile))
        return refuse();

    auto response = receipt_headers(answer.status);
    const std::string total = std::to_string(length);
    if (answer.status == 416) {
        response.headers.emplace_back("Content-Range", "bytes */" + total);
    } else {
        response.headers.emplace_back("Content-Type", mime);
        response.headers.emplace_back("Accept-Ranges",
                                      answer.status == 206 || video ? "bytes" : "none");
        if (answer.status == 206) {
            response.headers.emplace_back("Content-Range",
                                          "bytes " + std::to_string(answer.range.start) + "-" +
                                              std::to_string(answer.range.end) + "/" + total);
        }
        response.headers.emplace_back("Content-Length", std::to_string(answer.count));
        response.body = std::move(body);
    }
    respond(std::move(response));
}

fw::ResourceHandler receipt_handler(fw::App& app, Receives& store) {
    return [&app, &store](fw::ResourceRequest request, fw::ResourceResponder respond) {
        // The resource server has already proven the caller: only the main window's page holds
        // the per-run key of the host's URLs.
        constexpr bool allowed = true;
        // The task owns the request and the responder, as the handler does not wait for it. The
        // store is held by reference and must outlive the queued tasks.
        app.runtime.post_blocking(
            [&store, request = std::move(request), respond = std::move(respond)] {
                serve_receipt(store, allowed, request, respond);
            });
    };
}

}  // namespace brindlecap::storage
