#pragma once
// URLs in their normal written form, so two spellings of one address compare equal.

#include <optional>
#include <string>
#include <string_view>

namespace brindlecap::updater {

// Parses an absolute URL and writes it back with the scheme and host in lower case, dot segments
// of the path resolved and a default port dropped; nothing when the text is no valid URL.
std::optional<std::string> normalise_url(std::string_view text);

}  // namespace brindlecap::updater
