#pragma once
// A delay on every UDP packet between the two instances, each way, for the benchmark's delayed
// link. Both ends of the private network's veth pair are local to its namespace, so the engines'
// packets travel over loopback and a qdisc on the veth would see none of them (nor does every
// kernel offer netem): instead, every UDP packet but the STUN server's and mDNS is queued to this
// process (iptables NFQUEUE) and let through, in order, once `delay` has passed, whichever
// addresses the engines pair. The packets are taken on their way in, after loopback has
// released them from the sending socket (queued on the way out, each would count against the
// socket's buffer for the whole delay, which no real link does). TCP on loopback (the service, the
// byte lane) is not delayed, but for TCP to or from `kStreamPort`: the plain stream that measures
// the link itself. A share of the packets may be dropped instead (loss), and each packet's time,
// ports and size may be kept (the trace), to see how the engines' transport fills the link.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace brindlecap::testing {

class DelayedLink {
  public:
    static constexpr std::uint16_t kStreamPort = 47001;

    struct Packet {
        double at_ms = 0;  // when it was queued, ms since the Unix epoch (the pages' clock too)
        std::uint16_t from_port = 0, to_port = 0;
        std::uint16_t bytes = 0;  // the whole IP packet
        bool dropped = false;
    };

    DelayedLink();
    ~DelayedLink();
    DelayedLink(const DelayedLink&) = delete;
    DelayedLink& operator=(const DelayedLink&) = delete;

    // From the thread that entered the private network. Empty on success, else why not.
    // `loss` is the share of packets dropped, 0 to 1; `rate` the link's bytes a second (0: no
    // limit), all packets in one line.
    std::string start(std::chrono::microseconds delay, const std::filesystem::path& log,
                      double loss = 0, double rate = 0);
    // Keeps every packet from now on (true), or stops keeping them (false).
    void trace(bool on);
    // The packets kept so far; empties the trace.
    std::vector<Packet> take_trace();
    // Lets every queued packet through and takes the rule away.
    void stop();
    bool running() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brindlecap::testing
