/*
 * Registers the asset host, whose handler is made from the app's file scope.
 */
#include "lib/resource_hosts.hpp"

#include "storage/receives.hpp"

namespace brindlecap {

void register_resource_hosts(fw::ResourceServer& server, fw::App& app, storage::Receives& store) {
    (void)store;
    server.add_host("asset", fw::asset_host_handler(app.file_scope));
}

}  // namespace brindlecap
