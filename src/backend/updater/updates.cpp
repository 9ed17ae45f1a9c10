#include "backend/updater/updates.hpp"

#include <cstdlib>
#include <span>
#include <thread>

#include "backend/updater/fetch.hpp"
#include "backend/updater/installer.hpp"
#include "backend/updater/manifest.hpp"
#include "backend/updater/url.hpp"

namespace brindlecap::updater {
namespace {

// How long the application may take to close after the installer has started.
constexpr std::chrono::seconds kExitGrace{10};

Failure failed() {
    return fail("update failed");
}

std::span<const std::uint8_t> as_bytes(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

Status verify(const OfferedUpdate& offered, const std::string& bytes) {
    std::optional<std::string_view> signed_version;
    if (offered.require_signed_version)
        signed_version = offered.version;
    return verify_minisign(offered.key, as_bytes(bytes), offered.signature, signed_version);
}

// Empties the slot once the lifetime has passed, if it still holds this version (whichever
// download stored it).
void schedule_pending_expiry(const UpdateEnv& env, const std::string& version) {
    std::weak_ptr<PendingSlot> weak = env.slot;
    fw::Runtime* runtime = env.runtime;
    // The timer thread only hands on: the wait for the slot runs on a worker.
    runtime->timer().after(env.pending_lifetime, [weak, runtime, version] {
        runtime->spawn([weak, version] {
            auto slot = weak.lock();
            if (!slot)
                return;
            std::lock_guard lock(slot->mutex);
            if (slot->content && slot->content->offered.version == version) {
                slot->content.reset();
            }
        });
    });
}

}  // namespace

std::shared_ptr<PendingSlot> pending_update() {
    static const auto slot = std::make_shared<PendingSlot>();
    return slot;
}

UpdateEnv update_env(fw::App& app) {
    UpdateEnv env;
    env.app_identifier = std::string(config::kAppIdentifier);
    env.service_host = std::string(config::kServiceHost);
    env.running_version = std::string(config::version());
    env.settings = config::updater_config();
    env.slot = pending_update();
    env.runtime = &app.runtime;
    env.installer_folder = [] { return installer_folder(); };
    env.request_exit = [&app] {
        app.windows.request_exit(0);
        // The installer is running: should the orderly exit not come about, end anyway.
        std::thread([] {
            std::this_thread::sleep_for(kExitGrace);
            std::_Exit(0);
        }).detach();
    };
    return env;
}

std::string pinned_installer_url(const std::string& service_host, const std::string& version) {
    return "https://" + service_host + "/updates/Brindlecap_" + version + "_x64-setup.run";
}

FindOutcome find_update(const UpdateEnv& env) {
    // A build of another identity, or one without a key, offers nothing.
    if (env.app_identifier != kUpdaterAppIdentifier)
        return NoUpdate{};
    if (env.settings.pubkey.empty())
        return NoUpdate{};

    auto body = fetch_limited("https://" + env.service_host + "/updates/latest.json",
                              kManifestLimit, env.manifest_time, env.ca_pem);
    if (!body)
        return failed();
    auto key = parse_minisign_key(env.settings.pubkey);
    auto running = parse_semver(env.running_version);
    if (!key || !running)
        return failed();

    auto release = read_release_text(*body, kPlatform);
    if (!release)
        return failed();
    if (compare_precedence(release->version, *running) <= 0)
        return NoUpdate{};

    OfferedUpdate offered{release->version.text(), std::move(release->url),
                          std::move(release->signature), *key, env.settings.require_signed_version};
    // The installer must be the pinned file of exactly this version on the service host.
    auto pinned = normalise_url(pinned_installer_url(env.service_host, offered.version));
    if (!pinned || *pinned != offered.url)
        return failed();
    return offered;
}

Result<std::optional<std::string>> check_update(const UpdateEnv& env) {
    auto outcome = find_update(env);
    if (auto* offered = std::get_if<OfferedUpdate>(&outcome)) {
        return std::optional<std::string>(offered->version);
    }
    if (std::holds_alternative<NoUpdate>(outcome))
        return std::optional<std::string>();
    return failed();
}

Status download_update(const UpdateEnv& env, const std::string& version) {
    // Held for the whole download, so an install or a second download meanwhile rejects.
    std::unique_lock lock(env.slot->mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return failed();
    auto& content = env.slot->content;
    // Already pending: nothing is fetched and the lifetime is not renewed.
    if (content && content->offered.version == version)
        return {};
    content.reset();

    auto outcome = find_update(env);
    auto* offered = std::get_if<OfferedUpdate>(&outcome);
    if (!offered || offered->version != version)
        return failed();
    auto bytes = fetch_limited(offered->url, kInstallerLimit, env.installer_time, env.ca_pem);
    if (!bytes || !verify(*offered, *bytes))
        return failed();

    content = PendingUpdate{std::move(*offered), std::move(*bytes)};
    schedule_pending_expiry(env, version);
    return {};
}

Status install_update(const UpdateEnv& env, const std::string& version) {
    std::optional<PendingUpdate> taken;
    {
        std::unique_lock lock(env.slot->mutex, std::try_to_lock);
        if (!lock.owns_lock())
            return failed();
        taken = std::move(env.slot->content);
        env.slot->content.reset();
    }
    if (!taken || taken->offered.version != version)
        return failed();
    if (!verify(taken->offered, taken->bytes))
        return failed();

    auto folder = env.installer_folder();
    if (!folder)
        return failed();
    // The installer is a self-extracting archive: its own switches come after "--", the
    // archive's end of options.
    const std::vector<std::string> args = {"--", "--" + std::string(env.settings.install_mode),
                                           "--update"};
    if (!start_installer(*folder, as_bytes(taken->bytes), args))
        return failed();
    env.request_exit();
    return {};
}

}  // namespace brindlecap::updater
