#pragma once
// Semantic versions (semver 2.0): strict parsing, the normal written form and precedence.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecap::updater {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers; empty for a release
    std::vector<std::string> build;  // build metadata; no part of precedence

    // "1.2.3-rc.1+build.5"
    std::string text() const;
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; one leading "v" is accepted, as release tooling often
// writes it. Anything else that breaks semver 2.0 gives nothing.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: major, minor and patch numerically, a pre-release below its release, pre-release
// identifiers field by field; build metadata is ignored.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace brindlecap::updater
