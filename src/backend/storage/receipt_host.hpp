#pragma once
// The `receipt` resource host: stored items served to the application's own page by profile and
// id, whole or (videos) in ranges of at most 2 MiB. Every refusal is the same empty 404.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/storage/receives.hpp"
#include "desktop_api/app.hpp"
#include "desktop_api/resource_host.hpp"

namespace brindlecap::storage {

// The origin of the application's own page: the only one accepted, and the one echoed.
inline constexpr std::string_view kPageOrigin = "brindlecap://localhost";

inline constexpr std::uint64_t kMaxWholeItemBytes = 33'554'432;  // 32 MiB, non-video
inline constexpr std::uint64_t kMaxRangeBytes = 2'097'152;       // 2 MiB per video answer

// A response with the four protective headers that every answer carries first.
fw::ResourceResponse receipt_headers(int status);

struct ReceiptAddress {
    std::string profile;
    std::string id;
};

// "/<profile>/<id>", still percent-encoded; nothing may follow the id.
std::optional<ReceiptAddress> parse_receipt_path(std::string_view path);

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // inclusive
};

// The Range header fields of a video GET against a payload of `length` (at least 1) bytes;
// nothing when the answer must be 416. The range is already limited to 2 MiB.
std::optional<ByteRange> parse_byte_range(const std::vector<std::string>& fields,
                                          std::uint64_t length);

// Builds one answer and gives it to `respond`. `allowed`: the request comes from the main
// window's page of this application.
void serve_receipt(Receives& store, bool allowed, const fw::ResourceRequest& request,
                   const fw::ResourceResponder& respond);

// The entry the resource server calls: decides `allowed` and hands the work to the blocking
// pool at once.
fw::ResourceHandler receipt_handler(fw::App& app, Receives& store);

}  // namespace brindlecap::storage
