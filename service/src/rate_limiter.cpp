#include "rate_limiter.hpp"

namespace brindlecap::service {

bool RateLimiter::allow(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(key);
    if (it == windows_.end()) {
        if (windows_.size() >= max_keys_)
            prune(now);
        // Still full: under a flood of new keys, refuse rather than grow without bound.
        if (windows_.size() >= max_keys_)
            return false;
        it = windows_.emplace(key, Window{now, 0}).first;
    }
    Window& w = it->second;
    if (now - w.start >= window_)
        w = Window{now, 0};
    if (w.count >= limit_)
        return false;
    ++w.count;
    return true;
}

void RateLimiter::prune(Clock::time_point now) {
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (now - it->second.start >= window_)
            it = windows_.erase(it);
        else
            ++it;
    }
}

}  // namespace brindlecap::service
