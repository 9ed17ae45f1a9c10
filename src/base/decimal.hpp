#pragma once
// Unsigned decimal numbers written with digits only.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brindlecap {

// Digits only (no sign, no blanks), not empty, fitting in 64 bits.
inline std::optional<std::uint64_t> parse_decimal_digits(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace brindlecap
