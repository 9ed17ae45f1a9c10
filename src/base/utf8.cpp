#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace brindlecap {

namespace {

// Length of the sequence that `lead` begins, and the range allowed for its second byte; 0 for a
// byte that cannot begin a character.
struct Lead {
    std::size_t length;
    unsigned char second_min;
    unsigned char second_max;
};

Lead lead_of(unsigned char b) {
    if (b < 0x80)
        return {1, 0, 0};
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xED)
        return {3, 0x80, 0x9F};  // no surrogates
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};  // nothing above U+10FFFF
    return {0, 0, 0};
}

// The bytes below 0x80 at the start of `data`, taken eight at a time: plain ASCII is the bulk of
// most text.
std::size_t ascii_run(const unsigned char* data, std::size_t size) {
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + at, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0)
            break;
    }
    while (at < size && data[at] < 0x80)
        ++at;
    return at;
}

}  // namespace

Utf8Scan scan_utf8(const unsigned char* data, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        unsigned char b = data[i];
        if (b < 0x80) {
            i += ascii_run(data + i, size - i);
            continue;
        }
        Lead lead = lead_of(b);
        if (lead.length == 0)
            return {Utf8Scan::Outcome::invalid, i, 1};
        for (std::size_t k = 1; k < lead.length; ++k) {
            if (i + k >= size)
                return {Utf8Scan::Outcome::incomplete, i, 0};
            unsigned char c = data[i + k];
            bool ok =
                k == 1 ? (c >= lead.second_min && c <= lead.second_max) : (c >= 0x80 && c <= 0xBF);
            if (!ok)
                return {Utf8Scan::Outcome::invalid, i, k};
        }
        i += lead.length;
    }
    return {Utf8Scan::Outcome::valid, size, 0};
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t at = 0;
    while (at < bytes.size()) {
        Utf8Scan scan = scan_utf8(data + at, bytes.size() - at);
        out.append(bytes.substr(at, scan.valid_length));
        if (scan.outcome == Utf8Scan::Outcome::valid)
            break;
        out += "\xEF\xBF\xBD";
        at += scan.valid_length + (scan.outcome == Utf8Scan::Outcome::invalid
                                       ? scan.error_length
                                       : bytes.size() - at - scan.valid_length);
    }
    return out;
}

}  // namespace brindlecap
