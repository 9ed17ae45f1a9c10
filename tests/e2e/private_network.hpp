#pragma once
// Whole-system runs with direct connections between instances: the test process moves into a
// network namespace of its own, connected to nothing outside, so the service, every instance of
// the program (and a STUN server, when the build names one on this machine) run there and no
// packet can leave. Chromium gathers no candidates on loopback alone, so the namespace has a
// veth pair with both ends inside it, 10.x addresses on both and a default route into it.
//
// Use it as the fixture (TEST_F(PrivateNetworkRun, ...), or a fixture derived from it) and then
// start_service(), make_friends("alice", "bob") and any number of start_app(scenario, settings,
// options, "who") as with SystemRun (settings "username"/"password" pick each page's account);
// service_request() and login() reach the service inside the namespace too. Give each instance
// own_keyring, so that their saved sessions stay apart. Runs skip (with the reason) where a
// network namespace cannot be made.

#include <memory>
#include <string>
#include <vector>

#include "system_run.hpp"

namespace brindlecap::testing {

class PrivateNetwork {
  public:
    PrivateNetwork() = default;
    ~PrivateNetwork() { leave(); }
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    // Moves the calling thread (and so every process it starts from now on) into a new network
    // namespace and sets up its links. Answers empty on success, else why it is not possible.
    std::string enter(const std::filesystem::path& log);
    // Back to the namespace the process came from; the private one ends with its last process.
    void leave();
    bool entered() const { return original_ >= 0; }

    // The addresses on the two ends of the pair.
    static constexpr const char* kAddressA = "10.200.0.1";
    static constexpr const char* kAddressB = "10.200.0.2";

  private:
    int original_ = -1;
};

class PrivateNetworkRun : public SystemRun {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The STUN host the build gives the page ("" for none); when it is on this machine, this
    // run serves it inside the namespace.
    const std::string& stun_host() const { return stun_host_; }
    // Registers and approves both accounts (password kPassword) and makes them friends, so
    // that the service relays offers and answers between them. Needs start_service() first.
    void make_friends(const std::string& a, const std::string& b);

    PrivateNetwork network_;
    std::string stun_host_;
    std::unique_ptr<AppProcess> stun_;
};

}  // namespace brindlecap::testing
