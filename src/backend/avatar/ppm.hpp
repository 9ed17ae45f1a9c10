#pragma once
// FFmpeg's binary PPM output ("P6") turned into the picked image: width and height as unsigned
// 16-bit little-endian, then the RGB pixels unchanged. Only the exact header FFmpeg writes is
// accepted.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brindlecap::avatar {

inline constexpr std::uint32_t kMaxSide = 1024;

// Decimal digits, optionally after one "+", as an unsigned 16-bit value.
std::optional<std::uint16_t> parse_ppm_number(std::string_view text);

// "P6\n<width> <height>\n255\n" and exactly width × height × 3 bytes, each side 1 to 1024.
std::optional<std::vector<std::uint8_t>> picked_image_from_ppm(std::string_view ppm);

}  // namespace brindlecap::avatar
