#pragma once
// Fixed-window counters per key (a client network or a user name), thread-safe. The table of keys
// is bounded: when it is full, keys without a window of their own share one overflow window with
// the same limit, so a flood of fresh keys is still counted and the keys already in the table are
// not affected.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace brindlecap::service {

class RateLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    RateLimiter(unsigned limit, std::chrono::milliseconds window, std::size_t max_keys = 100000)
        : limit_(limit), window_(window), max_keys_(max_keys) {}

    // Counts one attempt; false when the key used up its window.
    bool allow(const std::string& key, Clock::time_point now = Clock::now());

    // Counts one event without refusing anything (a failure after the fact).
    void add(const std::string& key, Clock::time_point now = Clock::now());
    // Whether the key's window is used up, without counting.
    bool used_up(const std::string& key, Clock::time_point now = Clock::now());
    // Whether the key has nothing counted in its current window.
    bool clean(const std::string& key, Clock::time_point now = Clock::now());

  private:
    struct Window {
        Clock::time_point start;
        unsigned count = 0;
    };
    // The key's current window, made when missing; the overflow window when the table is full.
    Window& window_of(const std::string& key, Clock::time_point now);
    // The same without making one.
    unsigned count_of(const std::string& key, Clock::time_point now);
    Window& current(Window& w, Clock::time_point now) const;
    bool full(Clock::time_point now);

    unsigned limit_;
    std::chrono::milliseconds window_;
    std::size_t max_keys_;
    std::mutex mutex_;
    std::unordered_map<std::string, Window> windows_;
    Window overflow_;
    Clock::time_point last_prune_;
};

}  // namespace brindlecap::service
