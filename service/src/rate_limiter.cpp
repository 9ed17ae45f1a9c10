/*
 * Counts events per key in fixed windows, restarting a window when it is next looked at after its
 * end, so no timer is needed. The public methods take the mutex and the private helpers rely on it
 * being held. Counting goes through window_of, which may add an entry; asking goes through
 * count_of, which does not.
 */
#include "rate_limiter.hpp"

namespace brindlecap::service {

namespace {
// A full table is scanned for ended windows at most this often, not on every request.
constexpr auto kPruneInterval = std::chrono::seconds(1);
}  // namespace

RateLimiter::Window& RateLimiter::current(Window& w, Clock::time_point now) const {
    if (now - w.start >= window_)
        w = Window{now, 0};
    return w;
}

bool RateLimiter::full(Clock::time_point now) {
    if (windows_.size() < max_keys_)
        return false;
    // The caller may pass a time before the last scan; scanning then too brings last_prune_ back
    // in step.
    if (now - last_prune_ >= kPruneInterval || now < last_prune_) {
        last_prune_ = now;
        for (auto it = windows_.begin(); it != windows_.end();) {
            if (now - it->second.start >= window_)
                it = windows_.erase(it);
            else
                ++it;
        }
    }
    return windows_.size() >= max_keys_;
}

RateLimiter::Window& RateLimiter::window_of(const std::string& key, Clock::time_point now) {
    auto it = windows_.find(key);
    if (it == windows_.end()) {
        if (full(now))
            return current(overflow_, now);
        it = windows_.emplace(key, Window{now, 0}).first;
    }
    return current(it->second, now);
}

unsigned RateLimiter::count_of(const std::string& key, Clock::time_point now) {
    const auto it = windows_.find(key);
    if (it != windows_.end())
        return current(it->second, now).count;
    // An unknown key in a full table would be counted in the overflow window, so that window's
    // count is the answer.
    return full(now) ? current(overflow_, now).count : 0;
}

bool RateLimiter::allow(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Window& w = window_of(key, now);
    // With a limit of 30 the thirtieth call passes and the next is refused; refused calls are not
    // counted.
    if (w.count >= limit_)
        return false;
    ++w.count;
    return true;
}

void RateLimiter::add(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // Stopping at the limit also keeps the counter from wrapping.
    if (Window& w = window_of(key, now); w.count < limit_)
        ++w.count;
}

bool RateLimiter::used_up(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    return count_of(key, now) >= limit_;
}

bool RateLimiter::clean(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    return count_of(key, now) == 0;
}

}  // namespace brindlecap::service
