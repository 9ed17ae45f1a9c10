#pragma once
// Stand-ins for the session tests: an in-memory credential store and a swap of the backend.

#include <map>
#include <string>
#include <vector>

#include "backend/session/backend.hpp"
#include "platform/credential_store.hpp"

namespace brindlecap::session {

// An in-memory credential store that can be told to fail.
class FakeCredentialStore : public platform::CredentialStore {
  public:
    Status write(std::string_view target, std::span<const std::uint8_t> blob) override {
        if (broken)
            return fail(platform::kCredentialStoreMessage);
        items[std::string(target)].assign(blob.begin(), blob.end());
        return {};
    }
    platform::CredentialLookup read(std::string_view target) override {
        platform::CredentialLookup lookup;
        if (broken)
            return lookup;
        auto it = items.find(std::string(target));
        lookup.state = it == items.end() ? platform::CredentialLookup::State::absent
                                         : platform::CredentialLookup::State::present;
        if (it != items.end())
            lookup.blob = it->second;
        return lookup;
    }
    Status erase(std::string_view target) override {
        if (broken)
            return fail(platform::kCredentialStoreMessage);
        items.erase(std::string(target));
        return {};
    }
    std::map<std::string, std::vector<std::uint8_t>> items;
    bool broken = false;
};

// Swaps the process's session backend for the life of the object.
class BackendSwap {
  public:
    explicit BackendSwap(SessionBackend backend)
        : previous_(replace_session_backend(std::move(backend))) {}
    ~BackendSwap() { replace_session_backend(std::move(previous_)); }

  private:
    SessionBackend previous_;
};

}  // namespace brindlecap::session
