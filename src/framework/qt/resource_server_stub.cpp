// Stand-in until the real resource server is merged: serves nothing.
#include "framework/resource_server.hpp"

namespace brindlecap::fw {

struct ResourceServer::Impl {
    std::string key = "0000";
};

ResourceServer::ResourceServer() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
ResourceServer::~ResourceServer() = default;
void ResourceServer::add_host(std::string, ResourceHandler) {}
// Reports success although nothing listens; port() stays 0.
Status ResourceServer::start() {
    return {};
}
void ResourceServer::stop() {}
std::uint16_t ResourceServer::port() const {
    return 0;
}
const std::string& ResourceServer::key() const {
    return impl_->key;
}
// The word becomes a label under localhost: asset gives asset.localhost with port 0.
std::string ResourceServer::origin(std::string_view word) const {
    return "http://" + std::string(word) + ".localhost:0";
}
std::string ResourceServer::base_url(std::string_view word) const {
    return origin(word) + "/" + impl_->key;
}
// Answers each request with 404 before returning, and never consults the file scope.
ResourceHandler asset_host_handler(FileScope&) {
    return [](ResourceRequest, ResourceResponder respond) { respond({404, {}, {}}); };
}

}  // namespace brindlecap::fw
