/*
 * Keeps the process-wide SessionBackend behind one mutex, building the default at first use;
 * callers get copies, so the shared_ptr keeps a store alive for a command still using it after a
 * replacement.
 */
#include "backend/session/backend.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "base/app_config.hpp"

namespace brindlecap::session {

namespace {

std::mutex backend_mutex;
std::optional<SessionBackend> current_backend;

// Call only with backend_mutex held; the reference is valid only under that lock.
SessionBackend& current_locked() {
    if (!current_backend) {
        current_backend = SessionBackend{platform::make_secret_service_store(),
                                         std::string(config::kServiceHost), std::nullopt};
    }
    return *current_backend;
}

}  // namespace

SessionBackend session_backend() {
    std::lock_guard lock(backend_mutex);
    return current_locked();
}

SessionBackend replace_session_backend(SessionBackend backend) {
    std::lock_guard lock(backend_mutex);
    // Going through current_locked means even a first replacement answers the default backend, not
    // an empty one.
    SessionBackend old = std::move(current_locked());
    current_backend = std::move(backend);
    return old;
}

}  // namespace brindlecap::session
