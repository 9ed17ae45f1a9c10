/*
 * Reads numbers from FFmpeg's text output: the total length from a Duration log line, and the
 * position and size from key=value progress lines. Lines are handled one at a time, and the values
 * gather in the caller's ProgressValues until a progress line closes the report. A line of another
 * form is passed over without an error.
 */
#include "backend/outbound/ffmpeg_progress.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/decimal.hpp"
#include "base/utf8.hpp"

namespace brindlecap::outbound {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    auto value = parse_unsigned_decimal(text);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// A decimal floating-point number with an optional sign, as a whole.
std::optional<double> parse_double(std::string_view text) {
    // from_chars takes a leading minus but not a plus, so one plus is removed by hand. The next
    // test then refuses a second one, as in "++5".
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    double value = 0;
    auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The parse must reach the last character, or "12x" would pass as 12.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    return parse_decimal_digits(text);
}

std::optional<std::uint64_t> parse_duration_line(std::string_view line) {
    if (!is_valid_utf8(line))
        return std::nullopt;
    line = trim(line);
    constexpr std::string_view kPrefix = "Duration: ";
    if (line.substr(0, kPrefix.size()) != kPrefix)
        return std::nullopt;
    std::string_view rest = line.substr(kPrefix.size());
    // "Duration: 00:01:30.25, start: 0.0" leaves "00:01:30.25". Without a comma, find gives npos
    // and the whole rest is kept.
    rest = rest.substr(0, rest.find(','));

    auto first = rest.find(':');
    if (first == std::string_view::npos)
        return std::nullopt;
    auto second = rest.find(':', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    if (rest.find(':', second + 1) != std::string_view::npos)
        return std::nullopt;

    auto hours = parse_u32(rest.substr(0, first));
    auto minutes = parse_u32(rest.substr(first + 1, second - first - 1));
    auto seconds = parse_double(rest.substr(second + 1));
    if (!hours || !minutes || *minutes > 59 || !seconds)
        return std::nullopt;
    if (!(*seconds >= 0.0 && *seconds < 60.0))
        return std::nullopt;  // NaN fails too

    // Part seconds round up: 00:01:30.25 gives 0 + 60 + 31 = 91. The 64-bit operands keep even the
    // largest 32-bit hour count from overflowing.
    std::uint64_t total = std::uint64_t{*hours} * 3600 + std::uint64_t{*minutes} * 60 +
                          static_cast<std::uint64_t>(std::ceil(*seconds));
    // A zero length counts as unknown, the same answer that "N/A" gets for having no colons.
    if (total == 0)
        return std::nullopt;
    return total;
}

ProgressLine apply_progress_line(ProgressValues& values, std::string_view line) {
    if (!is_valid_utf8(line))
        return ProgressLine::other;
    line = trim(line);
    auto eq = line.find('=');
    if (eq == std::string_view::npos)
        return ProgressLine::other;
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    if (key == "out_time_us") {
        auto us = parse_unsigned_decimal(value);
        // Whole seconds, cut down: 2500000 gives 2. An unreadable value resets the position to 0,
        // whereas an unreadable total_size keeps the last known size.
        values.seconds = us ? *us / 1'000'000 : 0;
    } else if (key == "total_size") {
        if (auto size = parse_unsigned_decimal(value))
            values.total_size = *size;
    } else if (key == "progress") {
        // The value is not examined, so "continue" and "end" both close a report; the end of the
        // run is known from the child's termination instead.
        return ProgressLine::report_end;
    }
    return ProgressLine::other;
}

}  // namespace brindlecap::outbound
