#pragma once
// Shared by the resource server and everything that answers on its connections: once the server
// has stopped, late answers from other threads go nowhere.

#include <mutex>

namespace brindlecap::fw {

struct ServerLife {
    std::mutex mutex;
    bool running = true;
};

}  // namespace brindlecap::fw
