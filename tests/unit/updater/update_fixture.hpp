#pragma once
// An update endpoint for tests: a TLS server answering from a table of paths, a signing key and
// an update environment that points at both.

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "backend/updater/updates.hpp"
#include "desktop_api/runtime.hpp"
#include "signing.hpp"
#include "support/test_app.hpp"
#include "support/tls_test_server.hpp"

namespace brindlecap::updater::testing {

using brindlecap::testing::TlsReply;
using brindlecap::testing::TlsRequest;
using brindlecap::testing::TlsTestServer;

class UpdateEndpoint {
  public:
    UpdateEndpoint()
        : server_([this](const TlsRequest& r) {
              // serve() may replace a reply while a request is being answered, so both sides take
              // the lock.
              std::lock_guard lock(mutex_);
              auto path = r.target;
              auto it = replies_.find(path);
              return it == replies_.end() ? TlsReply{404, {}, "not found"} : it->second;
          }) {}

    void serve(const std::string& path, TlsReply reply) {
        std::lock_guard lock(mutex_);
        replies_[path] = std::move(reply);
    }
    void serve_manifest(const std::string& body) { serve("/updates/latest.json", {200, {}, body}); }

    std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
    std::string pinned(const std::string& version) const {
        return pinned_installer_url(host(), version);
    }
    // Counts requests by exact target, including those answered with 404.
    std::size_t requests_for(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : server_.requests())
            n += r.target == path;
        return n;
    }
    TlsTestServer& server() { return server_; }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, TlsReply> replies_;
    // Declared last: its handler uses the mutex and the table, so they must exist before the
    // server starts and outlive it on destruction.
    TlsTestServer server_;
};

// A manifest of the platform form for one version and installer URL.
inline std::string manifest_for(const std::string& version, const std::string& url,
                                const std::string& signature) {
    // The Windows entry is a dummy with an unusable signature, so a download succeeds only if the
    // linux-x86_64 entry is picked.
    nlohmann::json m = {
        {"version", version},
        {"notes", "fixes"},
        {"pub_date", "2026-12-30T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", url}, {"signature", signature}}},
          {"windows-x86_64", {{"url", "https://x.example/a"}, {"signature", "s"}}}}}};
    return m.dump();
}

struct UpdateWorld {
    UpdateWorld() {
        env.app_identifier = std::string(kUpdaterAppIdentifier);
        env.service_host = endpoint.host();
        env.running_version = "0.1.0";
        env.ca_pem = endpoint.server().ca_pem();
        env.settings.pubkey = signer.pubkey_setting();
        env.slot = std::make_shared<PendingSlot>();
        env.runtime = &runtime;
        auto folder = installers.path();
        env.installer_folder = [folder]() -> Result<std::filesystem::path> { return folder; };
        // Captures this, so the object has to stay at its address while env is in use.
        env.request_exit = [this] { ++exit_requests; };
    }

    bool pending() {
        // Takes the slot's own lock, so a test can poll while a download or the expiry changes the
        // content.
        std::lock_guard lock(env.slot->mutex);
        return env.slot->content.has_value();
    }

    // The order matters: the key, endpoint, folder and runtime come before env, which holds a
    // plain pointer to the runtime and is destroyed before it.
    SigningKey signer;
    UpdateEndpoint endpoint;
    brindlecap::testing::TempDir installers;
    fw::Runtime runtime;
    UpdateEnv env;
    std::atomic<int> exit_requests{0};
};

}  // namespace brindlecap::updater::testing
