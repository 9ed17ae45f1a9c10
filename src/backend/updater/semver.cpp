#include "backend/updater/semver.hpp"

#include <algorithm>
#include <charconv>

#include "base/decimal.hpp"

namespace brindlecap::updater {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

bool identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric part: digits, no leading zero, fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (s.size() > 1 && s[0] == '0')
        return std::nullopt;
    return parse_decimal_digits(s);
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto pos = s.find(sep);
        parts.push_back(s.substr(0, pos));
        if (pos == std::string_view::npos)
            return parts;
        s.remove_prefix(pos + 1);
    }
}

std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre_release) {
    std::vector<std::string> out;
    for (auto part : split(s, '.')) {
        if (part.empty() || !std::all_of(part.begin(), part.end(), identifier_char)) {
            return std::nullopt;
        }
        // Numeric pre-release identifiers must not have leading zeros.
        if (pre_release && all_digits(part) && part.size() > 1 && part[0] == '0') {
            return std::nullopt;
        }
        out.emplace_back(part);
    }
    return out;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty())
            out += '.';
        out += p;
    }
    return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool a_num = all_digits(a);
    bool b_num = all_digits(b);
    if (a_num && b_num) {
        // No leading zeros, so the longer number is the greater one.
        if (a.size() != b.size())
            return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_num != b_num)
        return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::string SemVer::text() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // Appended piece by piece: `"-" + join(...)` draws a false -Wrestrict from GCC 12 at -O3.
    if (!pre.empty()) {
        out += '-';
        out += join(pre);
    }
    if (!build.empty()) {
        out += '+';
        out += join(build);
    }
    return out;
}

std::optional<SemVer> parse_semver(std::string_view text) {
    if (!text.empty() && text[0] == 'v')
        text.remove_prefix(1);
    SemVer v;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = parse_identifiers(text.substr(plus + 1), false);
        if (!build)
            return std::nullopt;
        v.build = std::move(*build);
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        auto pre = parse_identifiers(text.substr(dash + 1), true);
        if (!pre)
            return std::nullopt;
        v.pre = std::move(*pre);
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3)
        return std::nullopt;
    auto major = parse_number(core[0]);
    auto minor = parse_number(core[1]);
    auto patch = parse_number(core[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    if (a.pre.empty() || b.pre.empty()) {
        // A release ranks above any of its pre-releases.
        return a.pre.empty() <=> b.pre.empty();
    }
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0)
            return c;
    }
    return a.pre.size() <=> b.pre.size();
}

}  // namespace brindlecap::updater
