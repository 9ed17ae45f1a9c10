#pragma once
// The stored-item container: "BLCFILE1", a 32-bit little-endian header length, the JSON header
// (the Receipt) and the payload unchanged. Also the content check of media payloads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/file.hpp"

namespace brindlecap::storage {

inline constexpr std::string_view kContainerMagic = "BLCFILE1";
inline constexpr std::uint64_t kContainerPrefixBytes = 12;  // magic + header length
inline constexpr std::uint32_t kMaxHeaderBytes = 16384;
inline constexpr std::uint64_t kMaxItemBytes = 8'589'934'592;  // 8 GiB

struct Receipt {
    std::string id;
    std::uint64_t size_bytes = 0;
    std::uint64_t created_at = 0;  // milliseconds since the Unix epoch
    std::string peer;
    std::optional<std::string> group_id;
    std::string kind;
    std::string caption;
    std::string bundle_id;
};

bool validate_receipt(const Receipt& receipt);

// Appends the compact JSON object, keys in the container's fixed order.
void write_receipt_json(const Receipt& receipt, std::string& out);

// Appends a JSON string: quotation mark, reverse solidus and control characters escaped, every
// other byte unchanged.
void append_json_string(std::string_view text, std::string& out);

// Parses a header's JSON text strictly; nothing when it breaks any rule of the format.
std::optional<Receipt> parse_receipt_json(std::string_view text);

struct OpenedItem {
    Receipt receipt;
    platform::File file;               // positioned at the first payload byte
    std::uint64_t payload_offset = 0;  // 12 + header length
};

// `file` must be at offset 0. On failure the file is closed (it was consumed).
Result<OpenedItem> read_receipt(platform::File file, std::string_view expected_id);
// Opens an existing item for reading only (never creates it), then reads it as above.
Result<OpenedItem> open_item(const std::filesystem::path& path, std::string_view expected_id);

// "<id>.blc" in the folder as item_path and open_item check it, on one handle: a plain file,
// no symbolic link, canonical path equal to the joined one, then read as above.
Result<OpenedItem> open_item_in(const std::filesystem::path& folder, std::string_view id);

struct MediaType {
    std::string mime;
    std::string extension;
};

// Reads at most 4096 payload bytes and moves the position back to where it was. Nothing when
// the content is not the media that `kind` claims; a failure only when reading or seeking fails.
Result<std::optional<MediaType>> check_payload_media(std::string_view kind, platform::File& file,
                                                     std::uint64_t payload_length);

// The same decision on bytes already read (at most the first 4096 bytes of the payload).
std::optional<MediaType> recognise_media(std::string_view kind, const unsigned char* bytes,
                                         std::size_t count, std::uint64_t payload_length);

}  // namespace brindlecap::storage
