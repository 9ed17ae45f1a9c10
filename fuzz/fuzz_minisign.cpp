// Arbitrary text as a minisign public key (up to the first line break: the build setting's base64
// form) and the rest as a signature over fixed bytes: the readers must never crash; a key that
// is read reads back the same from its written form, a signature reads alike as text and as
// base64, and one that passes with the version check also passes without it.

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "backend/updater/minisign.hpp"

namespace updater = brindlecap::updater;

namespace {

// What the seeds under fuzz/corpus/minisign sign (see fuzz/corpus/README.md).
constexpr std::string_view kSignedData = "Brindlecap fuzz installer\n";
constexpr std::string_view kSignedVersion = "0.2.0";

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

// The public-key file of a key, in the build setting's form.
std::string key_setting(const updater::MinisignKey& key) {
    std::string blob = "Ed";
    blob.append(reinterpret_cast<const char*>(key.key_id.data()), key.key_id.size());
    blob.append(reinterpret_cast<const char*>(key.public_key.data()), key.public_key.size());
    return base64("untrusted comment: minisign public key\n" + base64(blob) + "\n");
}

bool verifies(const updater::MinisignKey& key, std::string_view signature,
              std::optional<std::string_view> version) {
    auto bytes = reinterpret_cast<const std::uint8_t*>(kSignedData.data());
    return updater::verify_minisign(key, {bytes, kSignedData.size()}, signature, version).ok();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto line_end = text.find('\n');
    // A key that does not read leaves a zero key: the signature is still read up to its key id.
    updater::MinisignKey key;
    if (auto read = updater::parse_minisign_key(text.substr(0, line_end))) {
        key = *read;
        auto again = updater::parse_minisign_key(key_setting(key));
        if (!again || again->key_id != key.key_id || again->public_key != key.public_key)
            std::abort();
    }
    if (line_end == std::string_view::npos)
        return 0;

    std::string_view signature = text.substr(line_end + 1);
    bool plain = verifies(key, signature, std::nullopt);
    bool with_version = verifies(key, signature, kSignedVersion);
    if (with_version && !plain)
        std::abort();
    if (signature.substr(0, 19) == "untrusted comment: " &&
        verifies(key, base64(signature), std::nullopt) != plain) {
        std::abort();
    }
    return 0;
}
