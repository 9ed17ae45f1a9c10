/*
 * Checks the form of names, passwords, tokens and group ids, and wraps libsodium's hashing and
 * random source. Tokens are random bytes written as hex, and their digests pass through the same
 * hex writer, so both come out as 64 lowercase digits. A password hash carries its own salt and
 * costs in one string, which is why verify takes no cost settings while hash and needs_rehash use
 * the hasher's.
 */
#include "credentials.hpp"

#include <sodium.h>

#include <array>

namespace brindlecap::service {

using brindlecap::fail;

bool valid_username(std::string_view name) {
    if (name.size() < 3 || name.size() > 24)
        return false;
    for (char c : name) {
        // Capitals are refused, so no two names differ by case alone: "anna_1" passes and "Anna"
        // fails at its first letter.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// Decodes the UTF-8 by hand because the limits count code points, not bytes: fifteen two-byte
// letters, 30 bytes, are enough.
bool valid_password(std::string_view password) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < password.size();) {
        const auto lead = static_cast<unsigned char>(password[i]);
        std::size_t length;
        std::uint32_t cp;
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07u;
        } else {
            return false;
        }
        // A sequence cut short by the end of the text must stop here, or the loop below would read
        // past it.
        if (i + length > password.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(password[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
            cp = (cp << 6) | (next & 0x3Fu);
        }
        // Indexed by sequence length: the lowest code point that needs so many bytes. C0 80
        // decodes to 0, below 0x80, and is refused as an overlong form.
        static constexpr std::array<std::uint32_t, 5> kMinimum = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
        ++characters;
    }
    return characters >= 15 && characters <= 128;
}

namespace {

// Empty text passes, so callers test the length as well.
bool all_hex(std::string_view text) {
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

bool valid_token(std::string_view token) {
    return token.size() == 64 && all_hex(token);
}
bool valid_group_id(std::string_view id) {
    return id.size() == 32 && all_hex(id);
}

std::string to_hex(const unsigned char* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0x0F]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size());
    return to_hex(digest.data(), digest.size());
}

std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    return to_hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string new_token() {
    return random_hex(32);
}

std::string token_digest(std::string_view token) {
    return sha256_hex(token);
}

Result<std::string> PasswordHasher::hash(std::string_view password) const {
    std::array<char, crypto_pwhash_STRBYTES> out{};
    if (crypto_pwhash_str_alg(out.data(), password.data(), password.size(), cost_.ops,
                              cost_.memory_bytes, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return fail("Could not hash the password.");
    // The result ends in a zero byte inside the fixed array, so this copy leaves the padding
    // behind.
    return std::string(out.data());
}

bool PasswordHasher::verify(const std::string& stored, std::string_view password) const {
    return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

bool PasswordHasher::needs_rehash(const std::string& stored) const {
    return crypto_pwhash_str_needs_rehash(stored.c_str(), cost_.ops, cost_.memory_bytes) != 0;
}

brindlecap::Status init_crypto() {
    // A repeated call returns 1, which is no failure.
    if (sodium_init() < 0)
        return fail("Could not start libsodium.");
    return {};
}

}  // namespace brindlecap::service
