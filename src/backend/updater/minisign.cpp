#include "backend/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace brindlecap::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

// The lines of a small text file, without their line breaks ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto pos = text.find('\n');
        auto line = text.substr(0, pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (pos == std::string_view::npos)
            break;
        text.remove_prefix(pos + 1);
    }
    return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

Failure bad_signature() {
    return fail("signature not valid");
}

// The trusted comment names the version in exactly one "version:" field.
bool states_version(std::string_view comment, std::string_view version) {
    int found = 0;
    bool matches = false;
    while (true) {
        auto tab = comment.find('\t');
        auto field = comment.substr(0, tab);
        if (starts_with(field, "version:")) {
            ++found;
            matches = field.substr(8) == version;
        }
        if (tab == std::string_view::npos)
            break;
        comment.remove_prefix(tab + 1);
    }
    return found == 1 && matches;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view base64_file) {
    if (!sodium_ready())
        return fail("no crypto library");
    auto file = decode_base64(base64_file);
    if (!file)
        return fail("public key is not base64");
    const std::string text(file->begin(), file->end());
    auto lines = lines_of(text);
    if (lines.size() < 2 || !starts_with(lines[0], kUntrustedPrefix)) {
        return fail("not a minisign public key");
    }
    auto blob = decode_base64(lines[1]);
    // "Ed", the key id, the Ed25519 public key.
    if (!blob || blob->size() != 42 || (*blob)[0] != 'E' || (*blob)[1] != 'd') {
        return fail("not a minisign public key");
    }
    MinisignKey key;
    std::memcpy(key.key_id.data(), blob->data() + 2, 8);
    std::memcpy(key.public_key.data(), blob->data() + 10, 32);
    return key;
}

Status verify_minisign(const MinisignKey& key, std::span<const std::uint8_t> data,
                       std::string_view signature_text,
                       std::optional<std::string_view> signed_version) {
    if (!sodium_ready())
        return bad_signature();
    // Update manifests often carry the .minisig text base64-encoded once more.
    std::string decoded;
    if (!starts_with(signature_text, kUntrustedPrefix)) {
        auto raw = decode_base64(signature_text);
        if (!raw)
            return bad_signature();
        decoded.assign(raw->begin(), raw->end());
        signature_text = decoded;
    }
    auto lines = lines_of(signature_text);
    if (lines.size() < 4 || !starts_with(lines[0], kUntrustedPrefix) ||
        !starts_with(lines[2], kTrustedPrefix)) {
        return bad_signature();
    }
    for (std::size_t i = 4; i < lines.size(); ++i) {
        if (!lines[i].empty())
            return bad_signature();
    }
    auto sig = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    // "ED" (prehashed), the key id, the Ed25519 signature.
    if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || (*sig)[1] != 'D' || !global ||
        global->size() != crypto_sign_BYTES) {
        return bad_signature();
    }
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
        return bad_signature();

    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    if (crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0) !=
        0) {
        return bad_signature();
    }
    const std::uint8_t* signature = sig->data() + 10;
    if (crypto_sign_verify_detached(signature, digest.data(), digest.size(),
                                    key.public_key.data()) != 0) {
        return bad_signature();
    }

    // The global signature covers the file's signature and the trusted comment.
    std::string_view comment = lines[2].substr(kTrustedPrefix.size());
    std::vector<std::uint8_t> covered(signature, signature + crypto_sign_BYTES);
    covered.insert(covered.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), covered.data(), covered.size(),
                                    key.public_key.data()) != 0) {
        return bad_signature();
    }
    if (signed_version && !states_version(comment, *signed_version))
        return bad_signature();
    return {};
}

}  // namespace brindlecap::updater
