#include "base/app_config.hpp"

namespace brindlecap::config {

std::string stun_host() {
    const std::string_view setting = build::kStunHost;
    if (setting == "none")
        return {};
    if (!setting.empty())
        return std::string(setting);
    // The service host without its port; an IPv6 literal keeps its brackets.
    const std::string_view host = kServiceHost;
    if (host.starts_with('[')) {
        const auto end = host.find(']');
        return std::string(host.substr(0, end == std::string_view::npos ? host.size() : end + 1));
    }
    return std::string(host.substr(0, host.find(':')));
}

UpdaterConfig updater_config() {
    UpdaterConfig c;
    c.endpoint = "https://" + std::string(kServiceHost) + "/updates/latest.json";
    c.pubkey = build::kUpdatePublicKey;
    return c;
}

std::vector<PolicyDirective> content_security_policy() {
    const std::string host(kServiceHost);
    // Only what the page uses: its own files, the service, and the two resource hosts (the
    // framework adds this run's ports and the byte lane's socket). Nothing may be embedded as a
    // plug-in, re-root the page's links or be posted as a form.
    return {
        {"default-src", {"'self'"}},
        {"connect-src", {"https://" + host, "wss://" + host}},
        {"img-src", {"'self'", "http://asset.localhost", "http://receipt.localhost"}},
        {"media-src", {"'self'", "http://asset.localhost", "http://receipt.localhost"}},
        {"style-src", {"'self'"}},
        {"object-src", {"'none'"}},
        {"base-uri", {"'none'"}},
        {"form-action", {"'none'"}},
    };
}

}  // namespace brindlecap::config
