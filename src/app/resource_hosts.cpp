/*
 * Adds the "asset" handler, limited by the application's file scope, and the "receipt" handler,
 * which works on the shared receive store.
 */
#include "app/resource_hosts.hpp"

#include "backend/storage/receipt_host.hpp"
#include "backend/storage/receives.hpp"

namespace brindlecap {

void register_resource_hosts(fw::ResourceServer& server, fw::App& app, storage::Receives& store) {
    server.add_host("asset", fw::asset_host_handler(app.file_scope));
    server.add_host("receipt", storage::receipt_handler(app, store));
}

}  // namespace brindlecap
