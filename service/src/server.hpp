#pragma once
// HTTPS and secure WebSocket front of the service (Boost.Beast over OpenSSL): /v1/ for the REST
// interface, /v1/signal for signalling, /updates/ for the update folder.

#include <cstdint>
#include <memory>

#include "api.hpp"
#include "config.hpp"
#include "signal_hub.hpp"
#include "updates_folder.hpp"

namespace brindlecap::service {

class Server {
  public:
    Server(const Config& config, Api& api, SignalHub& hub, const UpdatesFolder& updates);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Loads the certificate, binds and starts serving on threads of its own.
    Status start();
    std::uint16_t port() const;
    // Ends every connection and joins the threads; also done by the destructor.
    void stop();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace brindlecap::service
