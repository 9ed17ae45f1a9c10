#pragma once
// Names, passwords and tokens: their forms, Argon2id password hashes, random tokens kept as
// SHA-256 digests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.hpp"

namespace brindlecap::service {

bool valid_username(std::string_view name);
// 15 to 128 characters of valid UTF-8.
bool valid_password(std::string_view password);
// 64 hexadecimal digits.
bool valid_token(std::string_view token);
// 32 hexadecimal digits.
bool valid_group_id(std::string_view id);

std::string to_hex(const unsigned char* data, std::size_t size);
std::string sha256_hex(std::string_view bytes);
std::string random_hex(std::size_t bytes);

// A new session token: 64 lowercase hex digits of 32 random bytes.
std::string new_token();
// What the store keeps of a token.
std::string token_digest(std::string_view token);

struct PasswordCost {
    std::uint64_t ops = 2;  // libsodium's interactive setting
    std::size_t memory_bytes = 64u * 1024u * 1024u;
};

class PasswordHasher {
  public:
    explicit PasswordHasher(PasswordCost cost) : cost_(cost) {}
    virtual ~PasswordHasher() = default;
    Result<std::string> hash(std::string_view password) const;
    virtual bool verify(const std::string& stored, std::string_view password) const;
    // Whether a stored hash has other costs than this hasher's (or is not one of its hashes).
    bool needs_rehash(const std::string& stored) const;

  private:
    PasswordCost cost_;
};

// Must run once before any of the above.
brindlecap::Status init_crypto();

}  // namespace brindlecap::service
