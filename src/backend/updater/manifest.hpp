#pragma once
// The release manifest `latest.json`: one JSON object (or the array of its six values in order)
// naming the newest release and, per platform or flat, its installer URL and signature.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/updater/semver.hpp"
#include "base/result.hpp"

namespace brindlecap::updater {

// The release of this platform as the manifest names it.
struct Release {
    SemVer version;
    std::string url;  // in normal written form
    std::string signature;
};

// Reads the release for `platform` ("linux-x86_64"); an invalid manifest fails (no message
// worth showing: the update commands reject with `null`).
Result<Release> read_release(const nlohmann::json& manifest, std::string_view platform);
// The same from the manifest's text as the server sent it; text that is not JSON fails too.
Result<Release> read_release_text(std::string_view text, std::string_view platform);

// An RFC 3339 date-time: "2026-01-02T03:04:05Z", fractions and numeric offsets allowed.
bool is_rfc3339(std::string_view text);

}  // namespace brindlecap::updater
