/*
 * Writes and reads the JSON receipt in a stored item's header, and opens item files for reading.
 * Both open functions end in read_receipt, which hands out an item only when magic, header length,
 * receipt, expected id and file size agree. Parsing checks shape and types, and validate_receipt
 * checks ranges and allowed characters, so the result of parse_receipt_json alone is not yet
 * validated. Failures while opening share one storage message, whatever the cause.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstring>

#include <nlohmann/json.hpp>

#include "backend/storage/receives.hpp"
#include "backend/storage/stored_item.hpp"
#include "platform/entry.hpp"

namespace brindlecap::storage {

namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Counts the bytes that do not continue a UTF-8 sequence (10xxxxxx). "é" is C3 A9: C3 counts, A9
// does not, giving 1. Malformed UTF-8 is not detected.
std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U)
            ++count;
    }
    return count;
}

}  // namespace

// Appends to `out` without clearing it, quotes included.
void append_json_string(std::string_view text, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

namespace {

// The eight fields in the writer's key order; also the order of the array form.
enum Field {
    // These values index kFieldNames and seen_ and count array positions, so the enum and the name
    // list must change together. A reordering also changes the meaning of receipts in array form.
    kId,
    kSizeBytes,
    kCreatedAt,
    kPeer,
    kGroupId,
    kKind,
    kCaption,
    kBundleId,
    kFieldCount
};
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "id", "sizeBytes", "createdAt", "peer", "groupId", "kind", "caption", "bundleId"};

int field_of(std::string_view key) {
    for (int i = 0; i < kFieldCount; ++i) {
        if (kFieldNames[static_cast<std::size_t>(i)] == key)
            return i;
    }
    return -1;
}

// Builds a Receipt from SAX events. The top level is an object (known keys at most once, any
// order, unknown keys skipped) or an array of exactly the eight values; every mismatch stops.
class ReceiptReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    bool null() override { return scalar(Value::null, nullptr, 0); }
    bool boolean(bool) override { return scalar(Value::other, nullptr, 0); }
    // The parser reports only negative integers here, and non-negative ones as unsigned. So -5 is
    // refused for sizeBytes, as is 5.0, which arrives as a float.
    bool number_integer(number_integer_t) override { return scalar(Value::other, nullptr, 0); }
    bool number_unsigned(number_unsigned_t value) override {
        return scalar(Value::unsigned_int, nullptr, value);
    }
    bool number_float(number_float_t, const string_t&) override {
        return scalar(Value::other, nullptr, 0);
    }
    bool string(string_t& value) override { return scalar(Value::string, &value, 0); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(Form::object); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Form::array); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        // Keys inside a nested object belong to a skipped value; they must not touch slot_ or
        // count as seen.
        if (depth_ != 1)
            return true;
        slot_ = field_of(name);
        if (slot_ >= 0) {
            // A repeated known key stops the parse; unknown keys may repeat.
            if (seen_[static_cast<std::size_t>(slot_)])
                return false;
            seen_[static_cast<std::size_t>(slot_)] = true;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    bool complete() const { return complete_; }
    Receipt& receipt() { return receipt_; }

  private:
    enum class Form { none, object, array };
    enum class Value { null, string, unsigned_int, other };

    // The field that a value at depth 1 fills, or -1 for an unknown key's value.
    std::optional<int> next_slot() {
        if (form_ == Form::object)
            return slot_;
        // A ninth element has no field and ends the parse.
        if (array_index_ >= kFieldCount)
            return std::nullopt;
        return array_index_++;
    }

    bool open(Form form) {
        if (depth_ == 0) {
            form_ = form;
        } else if (depth_ == 1) {
            auto slot = next_slot();
            // A container is allowed only as the value of an unknown key. In array form each
            // position is a known field, so nesting is refused there.
            if (!slot || *slot >= 0)
                return false;  // no known field holds a container
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ != 0)
            return true;
        if (form_ == Form::array) {
            // Seven elements leave array_index_ at 7, so a short array is refused. Even groupId
            // needs its place here, as null if there is none.
            complete_ = array_index_ == kFieldCount;
        } else {
            complete_ = true;
            for (int i = 0; i < kFieldCount; ++i) {
                // In object form groupId alone may be missing; group_id then stays empty, the same
                // as for an explicit null.
                if (i != kGroupId && !seen_[static_cast<std::size_t>(i)])
                    complete_ = false;
            }
        }
        // False for an incomplete root also makes sax_parse itself report failure.
        return complete_;
    }

    bool scalar(Value type, string_t* text, std::uint64_t number) {
        if (depth_ == 0)
            return false;
        // Deeper values can only sit under an unknown key, because open refuses containers
        // elsewhere.
        if (depth_ > 1)
            return true;
        auto slot = next_slot();
        if (!slot)
            return false;
        switch (*slot) {
            // The value of an unknown key: accepted and dropped.
            case -1:
                return true;
            case kSizeBytes:
            case kCreatedAt:
                if (type != Value::unsigned_int)
                    return false;
                (*slot == kSizeBytes ? receipt_.size_bytes : receipt_.created_at) = number;
                return true;
            case kGroupId:
                if (type == Value::null) {
                    receipt_.group_id.reset();
                    return true;
                }
                if (type != Value::string)
                    return false;
                receipt_.group_id = std::move(*text);
                return true;
            default:
                if (type != Value::string)
                    return false;
                text_field(*slot) = std::move(*text);
                return true;
        }
    }

    // Only for the five string fields. scalar handles sizeBytes, createdAt and groupId first, so
    // the default here is always bundleId; a new text field needs its own case.
    std::string& text_field(int slot) {
        switch (slot) {
            case kId:
                return receipt_.id;
            case kPeer:
                return receipt_.peer;
            case kKind:
                return receipt_.kind;
            case kCaption:
                return receipt_.caption;
            default:
                return receipt_.bundle_id;
        }
    }

    Receipt receipt_;
    Form form_ = Form::none;
    int depth_ = 0;
    int slot_ = -1;
    int array_index_ = 0;
    std::array<bool, kFieldCount> seen_{};
    bool complete_ = false;
};

}  // namespace

// Checks neither id nor created_at; read_receipt compares the id with the one asked for.
bool validate_receipt(const Receipt& r) {
    if (r.size_bytes < 1 || r.size_bytes > kMaxItemBytes)
        return false;
    if (!valid_profile_name(r.peer))
        return false;
    // No group is fine, but an empty group id is not: if present it must be exactly 32 hex digits
    // of either case.
    if (r.group_id) {
        if (r.group_id->size() != 32)
            return false;
        for (char c : *r.group_id) {
            if (!is_hex(c))
                return false;
        }
    }
    if (r.kind != "image" && r.kind != "gif" && r.kind != "video" && r.kind != "file") {
        return false;
    }
    // The limit is in characters, not bytes: 2000 times "é" passes although it takes 4000 bytes.
    // An empty caption is valid.
    if (code_points(r.caption) > 2000)
        return false;
    // Bytes equal characters here, since the loop below admits ASCII only. An empty bundle id
    // passes both checks.
    if (r.bundle_id.size() > 64)
        return false;
    for (char c : r.bundle_id) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

// Writes the object form in Field order, with no white space, and spells out a missing group as
// null. Nothing is validated, so callers must pass a receipt that is fit to store.
void write_receipt_json(const Receipt& r, std::string& out) {
    out += "{\"id\":";
    append_json_string(r.id, out);
    out += ",\"sizeBytes\":";
    out += std::to_string(r.size_bytes);
    out += ",\"createdAt\":";
    out += std::to_string(r.created_at);
    out += ",\"peer\":";
    append_json_string(r.peer, out);
    out += ",\"groupId\":";
    if (r.group_id) {
        append_json_string(*r.group_id, out);
    } else {
        out += "null";
    }
    out += ",\"kind\":";
    append_json_string(r.kind, out);
    out += ",\"caption\":";
    append_json_string(r.caption, out);
    out += ",\"bundleId\":";
    append_json_string(r.bundle_id, out);
    out += '}';
}

std::optional<Receipt> parse_receipt_json(std::string_view text) {
    // The JSON library skips a byte-order mark; the format allows only whitespace before.
    if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF)
        return std::nullopt;
    ReceiptReader reader;
    bool parsed = false;
    try {
        // The final true makes anything but white space after the root value an error.
        parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                           nlohmann::json::input_format_t::json, true);
    } catch (...) {
        // An exception during the parse, running out of memory included, counts as unreadable text
        // and does not reach the caller.
        return std::nullopt;
    }
    if (!parsed || !reader.complete())
        return std::nullopt;
    return std::move(reader.receipt());
}

Result<OpenedItem> read_receipt(platform::File file, std::string_view expected_id) {
    std::array<unsigned char, kContainerPrefixBytes> prefix{};
    if (!file.read_exact(prefix.data(), prefix.size()))
        return fail(kStorageMessage);
    if (std::memcmp(prefix.data(), kContainerMagic.data(), kContainerMagic.size()) != 0) {
        return fail(kStorageMessage);
    }
    // Little-endian, put together byte by byte so the host's byte order does not matter: 2C 01 00
    // 00 is 0x12C, a header of 300 bytes, and the payload then starts at 312.
    std::uint32_t header_length = std::uint32_t{prefix[8]} | (std::uint32_t{prefix[9]} << 8) |
                                  (std::uint32_t{prefix[10]} << 16) |
                                  (std::uint32_t{prefix[11]} << 24);
    // Must come before the allocation below, or four bytes from the file could demand a string of
    // up to 4 GiB.
    if (header_length > kMaxHeaderBytes)
        return fail(kStorageMessage);
    std::string header(header_length, '\0');
    if (!file.read_exact(header.data(), header.size()))
        return fail(kStorageMessage);
    auto receipt = parse_receipt_json(header);
    // Comparing ids catches an intact item stored under another item's name. The size is also
    // range-checked here, before it enters the sum below.
    if (!receipt || receipt->id != expected_id || !validate_receipt(*receipt)) {
        return fail(kStorageMessage);
    }
    std::uint64_t payload_offset = kContainerPrefixBytes + header_length;
    auto length = file.size();
    // The length must match exactly: with the payload at 312 and sizeBytes 1000, only a 1312-byte
    // file passes. Truncated files and files with trailing bytes are both refused.
    if (!length || *length != payload_offset + receipt->size_bytes)
        return fail(kStorageMessage);
    return OpenedItem{std::move(*receipt), std::move(file), payload_offset};
}

Result<OpenedItem> open_item(const std::filesystem::path& path, std::string_view expected_id) {
    // O_NONBLOCK: something other than a file put at the path must not hang the open.
    platform::File file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    // fstat looks at the opened descriptor, not the path, so the file checked is the one read
    // afterwards even if the path is replaced meanwhile.
    if (!file.is_open() || ::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return fail(kStorageMessage);
    }
    return read_receipt(std::move(file), expected_id);
}

}  // namespace brindlecap::storage

namespace brindlecap::storage {

Result<OpenedItem> open_item_in(const std::filesystem::path& folder, std::string_view id) {
    // The id becomes a file name, so it is checked before any path is built from it.
    if (!valid_item_id(id)) {
        return fail(kStorageMessage);
    }
    std::filesystem::path joined = folder / (std::string(id) + ".blc");
    auto entry = platform::open_regular_file(joined);
    // Refuses an entry whose canonical path is not the one asked for, as when a link leads
    // elsewhere. The folder must therefore be passed in canonical form itself, or the comparison
    // fails.
    if (!entry || !same_path_components(entry->canonical, joined)) {
        return fail(kStorageMessage);
    }
    return read_receipt(std::move(entry->file), id);
}

}  // namespace brindlecap::storage
