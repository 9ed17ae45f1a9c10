/*
 * Seals and opens small blobs with a key kept in the user's keyring. The public pair checks the
 * size, takes a copy of the process-wide key, passes it to the explicit-key functions and wipes
 * that copy. The key is loaded on first use and cached behind a mutex, which also guards the
 * choice of store. Failures come back as an empty optional without a cause.
 */
#include "platform/data_protection.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace brindlecap::platform {

namespace {

constexpr std::string_view kMagic = "BLCPROT1";
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// 8 + 24 + 16 = 48 bytes, so a blob is 48 bytes longer than its plain data.
constexpr std::size_t kOverhead = kMagic.size() + kNonceSize + kTagSize;

static_assert(sizeof(DataKey) == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

const char* const kPurposeAttribute = "purpose";
const char* const kPurposeValue = "data-protection-key";
const char* const kItemLabel = "Brindlecap data protection key";

const SecretSchema* key_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "app.brindlecap.net.DataProtectionKey";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = kPurposeAttribute;
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

bool sodium_ready() {
    // The static makes initialisation run once, even with several threads. sodium_init answers 1
    // when it was already done, hence the test for not negative.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The key as it is kept: standard base64 of the 32 bytes.
std::optional<DataKey> decode_key(const char* text) {
    DataKey key{};
    std::size_t len = 0;
    // With no end pointer given, trailing characters make the decoding fail. Text that decodes to
    // fewer than 32 bytes succeeds, so the length needs its own check.
    if (sodium_base642bin(key.data(), key.size(), text, std::strlen(text), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len != key.size()) {
        sodium_memzero(key.data(), key.size());
        return std::nullopt;
    }
    return key;
}

// Separates three cases that need different handling: keyring not reachable, item present but not
// a key, and reachable with neither key nor malformed, which means none is stored yet.
struct LookupResult {
    bool reachable = false;
    std::optional<DataKey> key;
    bool malformed = false;
};

LookupResult lookup_key() {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_nonpageable_sync(
        key_schema(), nullptr, &error, kPurposeAttribute, kPurposeValue, nullptr);
    if (error) {
        g_error_free(error);
        if (secret)
            secret_password_free(secret);
        return {};
    }
    LookupResult result;
    result.reachable = true;
    if (secret) {
        result.key = decode_key(secret);
        result.malformed = !result.key;
        // The secret sits in non-pageable memory and must be released with libsecret's own
        // function, which also clears it.
        secret_password_free(secret);
    }
    return result;
}

struct ProcessKey {
    std::mutex mutex;
    std::shared_ptr<DataKeyStore> store = std::make_shared<SecretServiceKeyStore>();
    std::optional<DataKey> cached;

    void forget() {
        // Wiped before the reset, since reset alone would leave the key bytes in memory.
        if (cached)
            sodium_memzero(cached->data(), cached->size());
        cached.reset();
    }
};

ProcessKey& process_key() {
    static ProcessKey state;
    return state;
}

// Returns a copy for the caller to wipe. The lock is held during the load, so threads racing for
// the first use cause one load, not several. A failed load leaves the cache empty, and the next
// call tries again.
std::optional<DataKey> current_key() {
    auto& state = process_key();
    std::lock_guard lock(state.mutex);
    if (!state.cached)
        state.cached = state.store->load_or_create();
    return state.cached;
}

}  // namespace

std::optional<DataKey> SecretServiceKeyStore::load_or_create() {
    if (!sodium_ready())
        return std::nullopt;
    auto found = lookup_key();
    // Stops here when the keyring gave an error or holds something unreadable. Storing a fresh key
    // then could replace the real one and make existing blobs impossible to open.
    if (!found.reachable || found.malformed)
        return std::nullopt;
    if (found.key)
        return found.key;

    DataKey fresh{};
    randombytes_buf(fresh.data(), fresh.size());
    // The macro counts the terminating zero: 32 bytes become 44 characters plus 1, so 45.
    std::string text(sodium_base64_ENCODED_LEN(fresh.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), fresh.data(), fresh.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    sodium_memzero(fresh.data(), fresh.size());
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT,
                                                 kItemLabel, text.c_str(), nullptr, &error,
                                                 kPurposeAttribute, kPurposeValue, nullptr);
    sodium_memzero(text.data(), text.size());
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    if (!stored)
        return std::nullopt;
    // Read back what the keyring holds, so that a key stored meanwhile by another instance wins.
    auto kept = lookup_key();
    // The key is used only if the keyring really holds it. Otherwise data could be sealed under a
    // key that is lost when the process ends.
    return kept.reachable ? kept.key : std::nullopt;
}

// The key is forgotten and the store swapped under one lock, so no caller can get the old key once
// this returns. The new store must not be null, because current_key calls it without a check.
std::shared_ptr<DataKeyStore> use_data_key_store(std::shared_ptr<DataKeyStore> store) {
    auto& state = process_key();
    std::lock_guard lock(state.mutex);
    state.forget();
    return std::exchange(state.store, std::move(store));
}

std::optional<std::vector<std::uint8_t>> protect_with_key(const DataKey& key,
                                                          std::span<const std::uint8_t> plain) {
    if (plain.empty() || plain.size() > kMaxProtectedInput || !sodium_ready()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> blob(kOverhead + plain.size());
    std::memcpy(blob.data(), kMagic.data(), kMagic.size());
    unsigned char* nonce = blob.data() + kMagic.size();
    // A new random nonce for each blob: reusing one under the same key would break the cipher. At
    // 24 bytes, random values are long enough not to repeat in practice.
    randombytes_buf(nonce, kNonceSize);
    unsigned long long written = 0;
    // The magic is bound in as associated data, so it cannot be swapped either.
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceSize, &written, plain.data(),
                                                   plain.size(), blob.data(), kMagic.size(),
                                                   nullptr, nonce, key.data()) != 0 ||
        written != plain.size() + kTagSize) {
        return std::nullopt;
    }
    return blob;
}

std::optional<std::vector<std::uint8_t>> unprotect_with_key(const DataKey& key,
                                                            std::span<const std::uint8_t> blob) {
    if (blob.empty() || blob.size() > kMaxProtectedInput || !sodium_ready()) {
        return std::nullopt;
    }
    // At least one byte of protected data.
    if (blob.size() <= kOverhead)
        return std::nullopt;
    if (std::memcmp(blob.data(), kMagic.data(), kMagic.size()) != 0)
        return std::nullopt;
    const unsigned char* nonce = blob.data() + kMagic.size();
    const unsigned char* sealed = nonce + kNonceSize;
    // A 148-byte blob leaves 148 - 8 - 24 = 116 sealed bytes, and 100 of plain data without the
    // tag.
    const std::size_t sealed_size = blob.size() - kMagic.size() - kNonceSize;
    std::vector<std::uint8_t> plain(sealed_size - kTagSize);
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr, sealed,
                                                   sealed_size, blob.data(), kMagic.size(), nonce,
                                                   key.data()) != 0 ||
        written != plain.size()) {
        // Nothing from a blob that failed authentication may reach the caller, so the buffer is
        // cleared too.
        sodium_memzero(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

std::optional<std::vector<std::uint8_t>> protect_data(std::span<const std::uint8_t> plain) {
    // Checked before the key is fetched, so unusable input neither contacts the keyring nor
    // creates a key.
    if (plain.empty() || plain.size() > kMaxProtectedInput)
        return std::nullopt;
    auto key = current_key();
    if (!key)
        return std::nullopt;
    auto blob = protect_with_key(*key, plain);
    sodium_memzero(key->data(), key->size());
    return blob;
}

std::optional<std::vector<std::uint8_t>> unprotect_data(std::span<const std::uint8_t> blob) {
    if (blob.empty() || blob.size() > kMaxProtectedInput)
        return std::nullopt;
    auto key = current_key();
    if (!key)
        return std::nullopt;
    auto plain = unprotect_with_key(*key, blob);
    // Clears this call's copy only; the cached key stays for later calls.
    sodium_memzero(key->data(), key->size());
    return plain;
}

}  // namespace brindlecap::platform
