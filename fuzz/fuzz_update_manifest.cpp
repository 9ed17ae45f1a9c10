// Arbitrary text as the release manifest, and its first two lines as versions: the readers must
// never crash; a version that is read reads back the same from its written form, and precedence
// is an order (the two ways round agree).

#include <compare>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/updater/manifest.hpp"
#include "backend/updater/semver.hpp"
#include "backend/updater/updates.hpp"

namespace updater = brindlecap::updater;

namespace {

std::strong_ordering reversed(std::strong_ordering order) {
    return 0 <=> order;
}

// The version reads back unchanged from its written form.
void check_written_form(const updater::SemVer& version) {
    auto again = updater::parse_semver(version.text());
    if (!again || again->text() != version.text() ||
        updater::compare_precedence(version, *again) != 0) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto release = updater::read_release_text(text, updater::kPlatform);
    if (release) {
        check_written_form(release->version);
        if (release->url.empty())
            std::abort();
    }

    auto line_end = text.find('\n');
    auto first = updater::parse_semver(text.substr(0, line_end));
    if (first)
        check_written_form(*first);
    if (line_end != std::string_view::npos) {
        auto second = updater::parse_semver(text.substr(line_end + 1));
        if (first && second) {
            auto forward = updater::compare_precedence(*first, *second);
            if (updater::compare_precedence(*second, *first) != reversed(forward))
                std::abort();
        }
    }
    return 0;
}
