#pragma once
// Verification of minisign signatures (Ed25519 over the BLAKE2b-512 hash of the file, the "ED"
// form that minisign writes by default) with libsodium.
//
// A signature whose trusted comment must state a version carries a tab-separated field
// "version:<version>" in it, e.g. minisign -S -t "version:0.2.0" -m installer.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace brindlecap::updater {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

// Reads the base64 text of a minisign public-key file (the file's two lines, encoded again).
Result<MinisignKey> parse_minisign_key(std::string_view base64_file);

// Checks `signature_text` (the text of a .minisig file, or its base64) over `data` under `key`.
// With `signed_version`, the trusted comment must name exactly that version.
Status verify_minisign(const MinisignKey& key, std::span<const std::uint8_t> data,
                       std::string_view signature_text,
                       std::optional<std::string_view> signed_version);

}  // namespace brindlecap::updater
