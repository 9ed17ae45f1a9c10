/*
 * Derives the updater settings and the page's content policy from one service host constant, so
 * update checks, requests and sockets move together when it changes.
 */
#include "lib/app_config.hpp"

namespace brindlecap::config {

UpdaterConfig updater_config() {
    UpdaterConfig c;
    c.endpoint = "https://" + std::string(kServiceHost) + "/updates/latest.json";
    c.pubkey = build::kUpdatePublicKey;
    return c;
}

// There is no script-src, so scripts fall under default-src: same origin only, nothing inline.
std::vector<PolicyDirective> content_security_policy() {
    const std::string host(kServiceHost);
    return {
        {"default-src", {"'self'"}},
        {"connect-src", {"ipc:", "http://ipc.localhost", "https://" + host, "wss://" + host}},
        {"img-src",
         {"'self'", "asset:", "http://asset.localhost", "data:", "http://receipt.localhost"}},
        {"media-src", {"'self'", "asset:", "http://asset.localhost", "http://receipt.localhost"}},
        {"style-src", {"'self'"}},
    };
}

}  // namespace brindlecap::config
