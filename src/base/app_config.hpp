#pragma once
// The compiled configuration: identity, the main window, the page's security policy, the bundle
// and the updater settings. The program has no configuration file, option or variable of its own.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.hpp"

namespace brindlecap::config {

inline constexpr std::string_view kProductName = "Brindlecap";
// The release version this program was built as (0.1.0 unless a release sets another).
std::string_view version();
// Reverse-domain, 18 characters; names the application's data folder too.
inline constexpr std::string_view kAppIdentifier = "app.brindlecap.net";
inline constexpr std::string_view kDescription = "Private peer-to-peer file sharing for friends";
inline constexpr std::string_view kPackageName = "brindlecap";
inline constexpr std::string_view kServiceHost = build::kServiceHost;
// The STUN server of direct connections (port 19302): by default the service host's name; empty
// when the build names none.
std::string stun_host();

struct WindowConfig {
    std::string_view label;
    std::string_view page;
    std::string_view title;
    int width, height, min_width, min_height;
};
inline constexpr WindowConfig kMainWindow{"main", "index.html", "Brindlecap", 1100, 720, 720, 520};

inline constexpr std::array<std::string_view, 5> kIcons = {"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png",
                                                           "icons/icon.icns", "icons/icon.ico"};
inline constexpr std::string_view kFfmpegSidecar = "ffmpeg";

struct UpdaterConfig {
    std::string endpoint;  // https://<service host>/updates/latest.json
    std::string pubkey;    // base64 text of the minisign public-key file
    bool require_signed_version = true;
    std::string_view install_mode = "passive";
};
UpdaterConfig updater_config();

// The page's content-security policy, one directive per entry, in production form; the desktop
// layer completes it with the resource hosts' origins of the run.
struct PolicyDirective {
    std::string name;
    std::vector<std::string> sources;
};
std::vector<PolicyDirective> content_security_policy();

}  // namespace brindlecap::config
