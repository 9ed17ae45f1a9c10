#pragma once
// The resource hosts that the page loads with real HTTP.

#include "desktop/resource_server.hpp"
#include "desktop_api/app.hpp"

namespace brindlecap::storage {
struct Receives;
}

namespace brindlecap {

// Adds every host before the server starts: "asset" (previews) and the stored items' host.
void register_resource_hosts(fw::ResourceServer& server, fw::App& app, storage::Receives& store);

}  // namespace brindlecap
