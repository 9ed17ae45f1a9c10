#pragma once
// The in-process HTTP server behind the resource hosts. One port, bound on 127.0.0.1 and ::1
// (Chromium tries ::1 first for *.localhost). A request must name a registered host as
// "<word>.localhost:PORT" and start its path with the per-run key (256 random bits, compared in
// constant time); anything else is refused. The key is stripped and the request handed on. A lane
// host takes only WebSocket upgrades from its one Origin (see byte_lane.hpp).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "desktop/byte_lane.hpp"
#include "desktop_api/resource_host.hpp"

namespace brindlecap::fw {

class ResourceServer {
  public:
    ResourceServer();
    ~ResourceServer();
    ResourceServer(const ResourceServer&) = delete;
    ResourceServer& operator=(const ResourceServer&) = delete;

    // Before start(): requests to http://<word>.localhost:PORT/KEY/... go to `handler`.
    void add_host(std::string word, ResourceHandler handler);
    // Before start(): a byte lane at ws://<word>.localhost:PORT/KEY/<route>.
    void add_lane(std::string word, LaneEndpoint endpoint);
    // Binds and starts serving on threads of its own.
    Status start();
    void stop();

    std::uint16_t port() const;
    const std::string& key() const;
    // "http://<word>.localhost:PORT" — an origin for the page's security policy.
    std::string origin(std::string_view word) const;
    // "http://<word>.localhost:PORT/KEY" — the base of every URL of that host.
    std::string base_url(std::string_view word) const;
    // "ws://<word>.localhost:PORT" and "ws://<word>.localhost:PORT/KEY", for a lane.
    std::string socket_origin(std::string_view word) const;
    std::string socket_url(std::string_view word) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class FileScope;
// The file-serving host: GET/HEAD of allowed canonical paths, with byte ranges.
ResourceHandler asset_host_handler(FileScope& scope);

}  // namespace brindlecap::fw
