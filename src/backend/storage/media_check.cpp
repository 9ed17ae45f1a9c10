/*
 * Decides from the first bytes of a payload whether it matches its claimed kind, and which media
 * type and extension it gets. check_payload_media reads the probe, puts the file position back and
 * passes the bytes to recognise_media, which picks a format test by kind. The tests read fixed
 * offsets without checking bounds themselves and rely on the 24-byte minimum enforced there. They
 * judge the header alone, not the data after it.
 */
#include <array>
#include <cstring>

#include "backend/storage/receives.hpp"
#include "backend/storage/stored_item.hpp"

namespace brindlecap::storage {

namespace {

constexpr std::size_t kMediaProbeBytes = 4096;
// The limit is inclusive: 8192 x 4096 is exactly this many pixels and passes.
constexpr std::uint64_t kMaxPixels = 33'554'432;

// Each byte is widened to 32 unsigned bits before the shift; as a plain int, a first byte of 0x80
// or more would be shifted into the sign bit.
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// The low byte comes first: 40 01 gives 0x0140, which is 320.
std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Compares without a length check, so the caller must make sure that text.size() bytes can be read
// at `p`.
bool starts_with(const unsigned char* p, std::string_view text) {
    return std::memcmp(p, text.data(), text.size()) == 0;
}

std::optional<MediaType> recognise_gif(const unsigned char* b) {
    if (!starts_with(b, "GIF87a") && !starts_with(b, "GIF89a"))
        return std::nullopt;
    // The dimensions follow the six signature bytes directly, width at 6 and height at 8.
    std::uint64_t width = le16(b + 6);
    std::uint64_t height = le16(b + 8);
    if (width == 0 || height == 0 || width * height > kMaxPixels)
        return std::nullopt;
    return MediaType{"image/gif", "gif"};
}

std::optional<MediaType> recognise_png(const unsigned char* b) {
    static constexpr unsigned char kSignature[16] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A,
                                                     0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D,
                                                     0x49, 0x48, 0x44, 0x52};
    if (std::memcmp(b, kSignature, sizeof kSignature) != 0)
        return std::nullopt;
    // Held in 64 bits so that the product cannot wrap; in 32 bits 65536 x 65536 would come out as
    // 0 and pass the limit. The height ends at byte 23, the last of the 24 guaranteed bytes.
    std::uint64_t width = be32(b + 16);
    std::uint64_t height = be32(b + 20);
    if (width == 0 || height == 0 || width * height > kMaxPixels)
        return std::nullopt;
    return MediaType{"image/png", "png"};
}

std::optional<MediaType> recognise_iso_media(const unsigned char* b, std::uint64_t payload_length) {
    std::uint32_t box_size = be32(b);
    // The first box must hold at least its size, type, brand and version, four bytes each. It is
    // measured against the whole payload, not the probe, since it may be longer than the bytes
    // read.
    if (box_size % 4 != 0 || box_size < 16 || box_size > payload_length)
        return std::nullopt;
    static constexpr std::array<std::string_view, 22> kMp4Brands = {
        "F4V ", "M4V ", "M4VH", "M4VP", "MSNV", "av01", "avc1", "cmfc", "dash", "hev1", "hvc1",
        "iso2", "iso3", "iso4", "iso5", "iso6", "iso7", "iso8", "iso9", "isom", "mp41", "mp42"};
    // Only the main brand at offset 8 decides; the compatible brands after it are not consulted.
    // Trailing spaces are part of a brand.
    std::string_view brand(reinterpret_cast<const char*>(b + 8), 4);
    if (brand == "qt  ")
        return MediaType{"video/quicktime", "mov"};
    for (auto known : kMp4Brands) {
        if (brand == known)
            return MediaType{"video/mp4", "mp4"};
    }
    return std::nullopt;
}

// A variable-length integer in the EBML manner at `at`; its value and length.
struct Vint {
    std::uint64_t value;
    std::size_t length;
};

// The length of the EBML number starting at `at` (1 to 8 bytes, from its leading zero bits),
// when its first byte is nonzero and all of it lies before `end`.
std::optional<std::size_t> ebml_length(const unsigned char* b, std::size_t at, std::size_t end) {
    if (at >= end || b[at] == 0)
        return std::nullopt;
    std::size_t zeros = 0;
    // Ends within eight steps because the byte is known to be nonzero. 0x42 is 0100 0010 in
    // binary: one leading zero, so the number takes two bytes.
    while ((b[at] & (0x80U >> zeros)) == 0)
        ++zeros;
    std::size_t length = zeros + 1;
    if (length > end - at)
        return std::nullopt;
    return length;
}

std::optional<Vint> read_vint(const unsigned char* b, std::size_t at, std::size_t end) {
    auto measured = ebml_length(b, at, end);
    if (!measured)
        return std::nullopt;
    std::size_t length = *measured;
    // The mask drops the length marker and keeps the value bits. For 40 04 the length is 2, the
    // mask 0x3F leaves 0, and the next byte makes the value 4.
    std::uint64_t value = b[at] & (0xFFU >> length);
    for (std::size_t i = 1; i < length; ++i)
        value = (value << 8) | b[at + i];
    return Vint{value, length};
}

// An element id keeps its marker bits; 1 to 4 bytes, first byte at least 0x10.
std::optional<Vint> read_element_id(const unsigned char* b, std::size_t at, std::size_t end) {
    // A first byte of 0x10 or more has at most three leading zeros, which caps the id at four
    // bytes. The bytes 42 82 give 0x4282, the form recognise_webm compares with.
    if (at >= end || b[at] < 0x10)
        return std::nullopt;
    auto measured = ebml_length(b, at, end);
    if (!measured)
        return std::nullopt;
    std::size_t length = *measured;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length; ++i)
        value = (value << 8) | b[at + i];
    return Vint{value, length};
}

std::optional<MediaType> recognise_webm(const unsigned char* b, std::size_t n) {
    static constexpr unsigned char kEbml[4] = {0x1A, 0x45, 0xDF, 0xA3};
    static constexpr unsigned char kSegment[4] = {0x18, 0x53, 0x80, 0x67};
    if (std::memcmp(b, kEbml, 4) != 0)
        return std::nullopt;
    auto header_size = read_vint(b, 4, n);
    if (!header_size || header_size->value == 0)
        return std::nullopt;
    std::uint64_t data_start = 4 + header_size->length;
    // The whole header and the four bytes after it must lie in the probe. With a one-byte size of
    // 31, the data runs from 5 to 36 and n must be at least 40.
    if (header_size->value > n || data_start + header_size->value + 4 > n)
        return std::nullopt;
    auto data_end = static_cast<std::size_t>(data_start + header_size->value);
    if (std::memcmp(b + data_end, kSegment, 4) != 0)
        return std::nullopt;

    // Steps through the header's elements as id, size and data, none of which may cross data_end.
    // Element 0x4282 must occur exactly once and hold "webm"; the others are skipped by their
    // size.
    bool doc_type_seen = false;
    auto at = static_cast<std::size_t>(data_start);
    while (at < data_end) {
        auto id = read_element_id(b, at, data_end);
        if (!id)
            return std::nullopt;
        at += id->length;
        if (at >= data_end)
            return std::nullopt;
        auto size = read_vint(b, at, data_end);
        if (!size)
            return std::nullopt;
        at += size->length;
        // Compared with the bytes left, which cannot wrap because read_vint kept `at` within
        // data_end.
        if (size->value > data_end - at)
            return std::nullopt;
        if (id->value == 0x4282) {
            if (doc_type_seen || size->value != 4 || !starts_with(b + at, "webm")) {
                return std::nullopt;
            }
            doc_type_seen = true;
        }
        at += static_cast<std::size_t>(size->value);
    }
    if (at != data_end || !doc_type_seen)
        return std::nullopt;
    return MediaType{"video/webm", "webm"};
}

}  // namespace

std::optional<MediaType> recognise_media(std::string_view kind, const unsigned char* bytes,
                                         std::size_t count, std::uint64_t payload_length) {
    // Anything shorter is treated as not recognised, not as an error. The same goes for a kind
    // with no test below, such as "file".
    if (payload_length < 24 || count < 24)
        return std::nullopt;
    if (kind == "gif")
        return recognise_gif(bytes);
    if (kind == "image")
        return recognise_png(bytes);
    if (kind == "video") {
        if (starts_with(bytes + 4, "ftyp"))
            return recognise_iso_media(bytes, payload_length);
        return recognise_webm(bytes, count);
    }
    return std::nullopt;
}

// A failure means the file could not be read or repositioned; a success holding nothing means it
// was read but not recognised. The file must stand at the start of the payload and is left there.
Result<std::optional<MediaType>> check_payload_media(std::string_view kind, platform::File& file,
                                                     std::uint64_t payload_length) {
    std::array<unsigned char, kMediaProbeBytes> buffer{};
    // read_exact needs all the bytes it asks for, so a payload of 100 bytes is probed with 100,
    // not 4096.
    std::size_t n = payload_length < kMediaProbeBytes ? static_cast<std::size_t>(payload_length)
                                                      : kMediaProbeBytes;
    if (!file.read_exact(buffer.data(), n))
        return fail(kStorageMessage);
    if (!file.seek_relative(-static_cast<std::int64_t>(n)))
        return fail(kStorageMessage);
    return recognise_media(kind, buffer.data(), n, payload_length);
}

}  // namespace brindlecap::storage
