#pragma once
// A delay on every UDP packet between the two instances, each way, for the benchmark's delayed
// link. Both ends of the private network's veth pair are local to its namespace, so the engines'
// packets travel over loopback and a qdisc on the veth would see none of them (nor does every
// kernel offer netem): instead, every UDP packet but the STUN server's and mDNS is queued to this
// process (iptables NFQUEUE) and let through, in order, once `delay` has passed, whichever
// addresses the engines pair. TCP on loopback (the service, the byte lane) is not delayed.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace brindlecap::testing {

class DelayedLink {
  public:
    DelayedLink();
    ~DelayedLink();
    DelayedLink(const DelayedLink&) = delete;
    DelayedLink& operator=(const DelayedLink&) = delete;

    // From the thread that entered the private network. Empty on success, else why not.
    std::string start(std::chrono::microseconds delay, const std::filesystem::path& log);
    // Lets every queued packet through and takes the rule away.
    void stop();
    bool running() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brindlecap::testing
