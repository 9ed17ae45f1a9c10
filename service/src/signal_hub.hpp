#pragma once
// Who is online and the relay of connection set-up frames between users who share a chat.
// Transport-free: each socket is a SignalPeer that can queue a text frame or be closed.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api.hpp"

namespace brindlecap::service {

// A signalling frame's text as a JSON object; nothing for anything else (such frames are ignored).
std::optional<nlohmann::json> read_signal_frame(std::string_view text);
// The token of a socket's first frame, {"type": "auth", "token": "..."}; nothing for any other.
std::optional<std::string> auth_frame_token(const nlohmann::json& frame);

class SignalPeer {
  public:
    virtual ~SignalPeer() = default;
    // Queues one text frame; never blocks.
    virtual void send(std::shared_ptr<const std::string> frame) = 0;
    virtual void close() = 0;
};

class SignalHub final : public ChangeListener {
  public:
    // An account holds at most `sockets_per_account` sockets; the app reconnects a closed one.
    explicit SignalHub(Api& api,
                       std::size_t sockets_per_account = Config{}.signal_sockets_per_account)
        : api_(api), sockets_per_account_(sockets_per_account) {}

    // A socket authenticated as `user` with the token of that digest; past the account's cap its
    // oldest socket is forgotten and closed. False when the account's chats could not be read
    // (the caller closes the socket).
    bool attach(const std::shared_ptr<SignalPeer>& peer, const std::string& user,
                const std::string& digest);
    void detach(const SignalPeer* peer);
    // One frame from an attached socket.
    void handle(const SignalPeer* peer, const nlohmann::json& frame);

    void accounts_changed(const std::vector<std::string>& names) override;
    void account_closed(const std::string& name) override;
    void token_closed(const std::string& digest) override;

    // Forgets every socket (at shutdown).
    void clear();
    std::size_t sockets() const;

  private:
    struct Socket {
        std::shared_ptr<SignalPeer> peer;
        std::string user;
        std::string digest;
    };
    struct Offer {
        const SignalPeer* from = nullptr;
        const SignalPeer* to = nullptr;
        std::string group_id;
    };
    using Outbox =
        std::vector<std::pair<std::shared_ptr<SignalPeer>, std::shared_ptr<const std::string>>>;

    void offer(const SignalPeer* peer, const std::string& from, const std::string& to,
               const std::string& sdp, const nlohmann::json* group);  // nullptr: none
    void answer(const SignalPeer* peer, const std::string& from, const std::string& to,
                const std::string& sdp);
    void decline(const SignalPeer* peer, const std::string& from, const std::string& to);
    void cancel(const SignalPeer* peer, const std::string& from, const std::string& to);

    // All below run under mutex_.
    std::shared_ptr<const std::string> presence_frame(const std::string& user, bool changed) const;
    void queue_presence(const std::string& user, bool changed, Outbox& out) const;
    std::shared_ptr<SignalPeer> newest_socket(const std::string& user) const;
    std::shared_ptr<SignalPeer> socket(const SignalPeer* peer) const;
    bool shares_any_chat(const std::string& a, const std::string& b) const;
    void drop_offers_of(const SignalPeer* peer);
    static void deliver(const Outbox& out);

    Api& api_;
    const std::size_t sockets_per_account_;
    mutable std::mutex mutex_;
    std::unordered_map<const SignalPeer*, Socket> sockets_;
    std::unordered_map<std::string, std::vector<const SignalPeer*>> by_user_;  // oldest first
    std::unordered_map<std::string, std::set<std::string>> peers_;  // chats of online users
    std::map<std::pair<std::string, std::string>, Offer> offers_;   // (offerer, recipient)
};

}  // namespace brindlecap::service
