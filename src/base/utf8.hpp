#pragma once
// UTF-8 validation that also tells an invalid sequence from a character cut off at the end.

#include <cstddef>
#include <string>
#include <string_view>

namespace brindlecap {

struct Utf8Scan {
    enum class Outcome { valid, invalid, incomplete };
    Outcome outcome = Outcome::valid;
    // Bytes that form whole, valid characters; for `incomplete`, the rest (1 to 3 bytes) is the
    // valid beginning of a character that the data does not finish.
    std::size_t valid_length = 0;
    // For `invalid`: the bytes of the faulty sequence (its lead and the continuation bytes that
    // fitted), at least 1.
    std::size_t error_length = 0;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
Utf8Scan scan_utf8(const unsigned char* data, std::size_t size);

// The text with every faulty sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

inline bool is_valid_utf8(std::string_view text) {
    return scan_utf8(reinterpret_cast<const unsigned char*>(text.data()), text.size()).outcome ==
           Utf8Scan::Outcome::valid;
}

}  // namespace brindlecap
