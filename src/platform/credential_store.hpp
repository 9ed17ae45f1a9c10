#pragma once
// The user's credential store: one generic credential per target name, holding a small blob.
// Provided by the Secret Service (libsecret); there is no file fallback.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace brindlecap::platform {

// Every failure of the store, whatever its cause.
inline constexpr const char* kCredentialStoreMessage = "Windows Credential Manager is unavailable.";

struct CredentialLookup {
    enum class State { absent, present, failure };
    State state = State::failure;
    std::vector<std::uint8_t> blob;  // set when present; may be any length
};

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // Replaces any credential with the same target name.
    virtual Status write(std::string_view target, std::span<const std::uint8_t> blob) = 0;
    virtual CredentialLookup read(std::string_view target) = 0;
    // A credential that does not exist counts as deleted.
    virtual Status erase(std::string_view target) = 0;
};

// The Secret Service of the user's session bus.
std::unique_ptr<CredentialStore> make_secret_service_store();

// Whether a Secret Service answers (or can be started) on the session bus.
bool secret_service_reachable();

}  // namespace brindlecap::platform
