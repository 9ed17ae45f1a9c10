#pragma once
// The second delay of the benchmark, of another kind than DelayedLink: a real wire between the
// private network's two addresses, through a VDE hub and wirefilter, which holds each frame in
// its own memory for `delay` (both ways) and may drop a share of them. The two addresses stay
// local to the one namespace, so policy routing sends whatever this host sends to one address
// out of the other's link, over the wire, instead of over loopback. Set up once, before the
// instances start (the engines take a change of addresses for a change of network); the delay
// then changes by restarting wirefilter.

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <string>

namespace brindlecap::testing {

class WireLink {
  public:
    WireLink() = default;
    ~WireLink();
    WireLink(const WireLink&) = delete;
    WireLink& operator=(const WireLink&) = delete;

    // The wire, with no delay yet: from the thread that entered the private network, before
    // any instance starts. Empty on success, else why not.
    std::string build(const std::filesystem::path& folder);
    // Starts wirefilter with this delay each way, this share of frames lost (0 to 1) and this
    // rate in bytes a second (0: none), replacing the one running. Empty on success, else why not.
    std::string start(std::chrono::milliseconds delay, double loss, double rate = 0);
    // No delay and no loss (wirefilter still runs: the wire needs it).
    std::string plain() { return start(std::chrono::milliseconds(0), 0); }
    bool built() const { return switch_pid_ > 0; }

  private:
    void stop_filter();

    std::filesystem::path folder_;
    pid_t switch_pid_ = -1;
    pid_t filter_pid_ = -1;
    int filter_input_ = -1;  // wirefilter ends when its input does: kept open, never written
};

}  // namespace brindlecap::testing
