#pragma once
// Data protection under the current user's key: XChaCha20-Poly1305 with a 256-bit key that
// lives in the user's Secret Service keyring, made on first use. Only this user can open what
// was protected; a blob that was altered, cut short or made under another key does not open.
//
// Blob: the 8-byte magic "BLCPROT1", a 24-byte nonce, then the ciphertext with its 16-byte tag.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace brindlecap::platform {

// Inputs of both directions must be 1 to this many bytes.
inline constexpr std::size_t kMaxProtectedInput = 2'000'000;

using DataKey = std::array<unsigned char, 32>;

// Where the user's key is kept.
class DataKeyStore {
  public:
    virtual ~DataKeyStore() = default;
    // The user's key; a new one is made and kept when there is none yet. Nothing when the store
    // cannot be reached or holds something that is no key (which is never replaced).
    virtual std::optional<DataKey> load_or_create() = 0;
};

// The key as an item of its own in the default Secret Service collection.
class SecretServiceKeyStore : public DataKeyStore {
  public:
    std::optional<DataKey> load_or_create() override;
};

// The store the process uses: the Secret Service unless replaced (tests use one in memory).
// Replacing it forgets the key read from the old one; answers the old store.
std::shared_ptr<DataKeyStore> use_data_key_store(std::shared_ptr<DataKeyStore> store);

std::optional<std::vector<std::uint8_t>> protect_data(std::span<const std::uint8_t> plain);
std::optional<std::vector<std::uint8_t>> unprotect_data(std::span<const std::uint8_t> blob);

// The same with an explicit key, for callers that hold one.
std::optional<std::vector<std::uint8_t>> protect_with_key(const DataKey& key,
                                                          std::span<const std::uint8_t> plain);
std::optional<std::vector<std::uint8_t>> unprotect_with_key(const DataKey& key,
                                                            std::span<const std::uint8_t> blob);

}  // namespace brindlecap::platform
