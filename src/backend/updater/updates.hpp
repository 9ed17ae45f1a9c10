#pragma once
// The update check, download and installation behind the three update commands, and the
// process-wide slot that holds one downloaded, verified installer between the last two.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "backend/updater/minisign.hpp"
#include "backend/updater/semver.hpp"
#include "base/app_config.hpp"
#include "base/result.hpp"
#include "desktop_api/app.hpp"

namespace brindlecap::updater {

// The platform name of this build in the manifest's `platforms`.
inline constexpr std::string_view kPlatform = "linux-x86_64";
// The application the update commands belong to; a build of another identity offers nothing.
inline constexpr std::string_view kUpdaterAppIdentifier = "app.brindlecap.net";

inline constexpr std::uint64_t kManifestLimit = 32768;
inline constexpr std::chrono::seconds kManifestTime{12};
inline constexpr std::uint64_t kInstallerLimit = 268435456;
inline constexpr std::chrono::seconds kInstallerTime{300};
inline constexpr std::chrono::seconds kPendingLifetime{300};

// What a checked release needs to be verified and installed.
struct OfferedUpdate {
    std::string version;  // normal semantic-version form
    std::string url;      // normal written form, equal to the pinned location
    std::string signature;
    MinisignKey key;
    bool require_signed_version = true;
};

struct PendingUpdate {
    OfferedUpdate offered;
    std::string bytes;  // the whole installer, verified once
};

// Try-locked by the commands (a held slot rejects at once); the expiry task waits for it.
struct PendingSlot {
    std::mutex mutex;
    std::optional<PendingUpdate> content;
};

// The slot of this process (empty at start).
std::shared_ptr<PendingSlot> pending_update();

// Everything the update operations depend on; the commands use `update_env(app)`, tests make
// their own (their server, their key, short lifetimes).
struct UpdateEnv {
    std::string app_identifier;  // of the running configuration
    std::string service_host;    // host[:port] of the manifest and the pinned installers
    std::string running_version;
    std::optional<std::string> ca_pem;  // the only CA to trust instead of the build's choice
    config::UpdaterConfig settings;
    std::chrono::seconds manifest_time = kManifestTime;
    std::chrono::seconds installer_time = kInstallerTime;
    std::chrono::milliseconds pending_lifetime = kPendingLifetime;
    std::shared_ptr<PendingSlot> slot;
    fw::Runtime* runtime = nullptr;  // runs the expiry task
    std::function<Result<std::filesystem::path>()> installer_folder;
    std::function<void()> request_exit;  // asks the application to end with code 0
};

UpdateEnv update_env(fw::App& app);

struct NoUpdate {};
// An offered update, no update, or failure.
using FindOutcome = std::variant<OfferedUpdate, NoUpdate, Failure>;

FindOutcome find_update(const UpdateEnv& env);

// The pinned installer location of a version: https://<host>/updates/Brindlecap_<v>_x64-setup.run
std::string pinned_installer_url(const std::string& service_host, const std::string& version);

// The results of the three commands: for check, the offered version or nothing; failures carry
// no message (the commands reject with `null`).
Result<std::optional<std::string>> check_update(const UpdateEnv& env);
Status download_update(const UpdateEnv& env, const std::string& version);
// On success the installer runs and the application has been asked to exit.
Status install_update(const UpdateEnv& env, const std::string& version);

}  // namespace brindlecap::updater
