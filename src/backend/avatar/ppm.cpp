/*
 * Checks a PPM header and repacks the pixels behind a four-byte size header. picked_image_from_ppm
 * takes the three header lines off its view in order, so what remains must be the pixel data. Any
 * mismatch gives nothing rather than a partial image.
 */
#include "backend/avatar/ppm.hpp"

namespace brindlecap::avatar {
namespace {

// The text up to the next line feed, which must be present; `rest` moves past it.
std::optional<std::string_view> take_line(std::string_view& rest) {
    auto pos = rest.find('\n');
    if (pos == std::string_view::npos)
        return std::nullopt;
    auto line = rest.substr(0, pos);
    rest.remove_prefix(pos + 1);
    return line;
}

// Low byte first: 1024 (0x0400) is stored as 00 04.
void put_u16le(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

std::optional<std::uint16_t> parse_ppm_number(std::string_view text) {
    if (!text.empty() && text[0] == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps the 32-bit value from wrapping: it never exceeds 65535 *
        // 10 + 9.
        if (value > 65535)
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<std::vector<std::uint8_t>> picked_image_from_ppm(std::string_view ppm) {
    auto magic = take_line(ppm);
    if (!magic || *magic != "P6")
        return std::nullopt;
    auto size = take_line(ppm);
    if (!size)
        return std::nullopt;
    // Splits at the first space; in "2 3 4" the height text is "3 4", which the number parser
    // refuses.
    auto space = size->find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    auto width = parse_ppm_number(size->substr(0, space));
    auto height = parse_ppm_number(size->substr(space + 1));
    if (!width || !height || *width < 1 || *width > kMaxSide || *height < 1 || *height > kMaxSide) {
        return std::nullopt;
    }
    auto max_value = take_line(ppm);
    if (!max_value || *max_value != "255")
        return std::nullopt;
    const std::size_t pixels = std::size_t{*width} * *height * 3;
    // Missing and surplus bytes both fail: a 2x1 image needs exactly 6.
    if (ppm.size() != pixels)
        return std::nullopt;

    std::vector<std::uint8_t> image;
    image.reserve(4 + pixels);
    put_u16le(image, *width);
    put_u16le(image, *height);
    image.insert(image.end(), ppm.begin(), ppm.end());
    return image;
}

}  // namespace brindlecap::avatar
