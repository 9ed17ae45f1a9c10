#include "rate_limiter.hpp"

namespace brindlecap::service {

RateLimiter::Window* RateLimiter::window_of(const std::string& key, Clock::time_point now) {
    auto it = windows_.find(key);
    if (it == windows_.end()) {
        if (windows_.size() >= max_keys_)
            prune(now);
        if (windows_.size() >= max_keys_)
            return nullptr;
        it = windows_.emplace(key, Window{now, 0}).first;
    }
    Window& w = it->second;
    if (now - w.start >= window_)
        w = Window{now, 0};
    return &w;
}

unsigned RateLimiter::count_of(const std::string& key, Clock::time_point now) {
    const auto it = windows_.find(key);
    if (it == windows_.end() || now - it->second.start >= window_)
        return 0;
    return it->second.count;
}

bool RateLimiter::allow(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Window* w = window_of(key, now);
    // Still full: under a flood of new keys, refuse rather than grow without bound.
    if (!w || w->count >= limit_)
        return false;
    ++w->count;
    return true;
}

void RateLimiter::add(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (Window* w = window_of(key, now); w && w->count < limit_)
        ++w->count;
}

bool RateLimiter::used_up(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    return count_of(key, now) >= limit_;
}

bool RateLimiter::clean(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    return count_of(key, now) == 0;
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
