#pragma once
// A data-protection key kept in memory, in place of the user's keyring.

#include <memory>
#include <optional>

#include "platform/data_protection.hpp"

namespace brindlecap::testing {

class MemoryKeyStore : public platform::DataKeyStore {
  public:
    explicit MemoryKeyStore(unsigned char fill = 0x5a) { key_.fill(fill); }
    std::optional<platform::DataKey> load_or_create() override {
        ++loads;
        if (unreachable)
            return std::nullopt;
        return key_;
    }
    bool unreachable = false;
    int loads = 0;

  private:
    platform::DataKey key_{};
};

// Installs a fresh in-memory key store for the life of the object.
class ScopedMemoryKeys {
  public:
    explicit ScopedMemoryKeys(unsigned char fill = 0x5a)
        : store(std::make_shared<MemoryKeyStore>(fill)),
          previous_(platform::use_data_key_store(store)) {}
    ~ScopedMemoryKeys() { platform::use_data_key_store(previous_); }
    ScopedMemoryKeys(const ScopedMemoryKeys&) = delete;
    ScopedMemoryKeys& operator=(const ScopedMemoryKeys&) = delete;
    std::shared_ptr<MemoryKeyStore> store;

  private:
    std::shared_ptr<platform::DataKeyStore> previous_;
};

}  // namespace brindlecap::testing
