#include "signal_hub.hpp"

#include <algorithm>

namespace brindlecap::service {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::shared_ptr<const std::string> frame_text(const ordered_json& frame) {
    return std::make_shared<const std::string>(frame.dump());
}

std::shared_ptr<const std::string> unavailable_frame(const std::string& peer) {
    return frame_text({{"type", "unavailable"}, {"peer", peer}});
}

std::shared_ptr<const std::string> from_frame(const char* type, const std::string& from) {
    return frame_text({{"type", type}, {"from", from}});
}

}  // namespace

std::optional<json> read_signal_frame(std::string_view text) {
    auto frame = json::parse(text, nullptr, false);
    if (frame.is_discarded() || !frame.is_object())
        return std::nullopt;
    return frame;
}

std::optional<std::string> auth_frame_token(const json& frame) {
    const auto type = frame.find("type");
    const auto token = frame.find("token");
    if (type == frame.end() || *type != "auth" || token == frame.end() || !token->is_string())
        return std::nullopt;
    return token->get<std::string>();
}

bool SignalHub::attach(const std::shared_ptr<SignalPeer>& peer, const std::string& user,
                       const std::string& digest) {
    auto chats = api_.chat_peers(user);
    if (!chats)
        return false;
    Outbox out;
    std::shared_ptr<SignalPeer> oldest;  // closed after the lock
    {
        std::lock_guard lock(mutex_);
        sockets_[peer.get()] = Socket{peer, user, digest};
        auto& own = by_user_[user];
        const bool first = own.empty();
        own.push_back(peer.get());
        if (own.size() > sockets_per_account_) {
            const SignalPeer* gone = own.front();
            own.erase(own.begin());
            oldest = sockets_.at(gone).peer;
            sockets_.erase(gone);
            drop_offers_of(gone);
        }
        auto& mine = peers_[user];
        mine = std::set<std::string>(chats.value().begin(), chats.value().end());
        out.emplace_back(peer, presence_frame(user, false));
        if (first) {
            for (const auto& other : mine) {
                if (by_user_.count(other))
                    queue_presence(other, false, out);
            }
        }
    }
    deliver(out);
    if (oldest)
        oldest->close();
    return true;
}

void SignalHub::detach(const SignalPeer* peer) {
    Outbox out;
    std::shared_ptr<SignalPeer> keep;  // released after the lock
    {
        std::lock_guard lock(mutex_);
        const auto it = sockets_.find(peer);
        if (it == sockets_.end())
            return;
        keep = it->second.peer;
        const std::string user = it->second.user;
        sockets_.erase(it);
        drop_offers_of(peer);
        auto& own = by_user_[user];
        own.erase(std::remove(own.begin(), own.end(), peer), own.end());
        if (own.empty()) {
            by_user_.erase(user);
            const std::set<std::string> chats = std::move(peers_[user]);
            peers_.erase(user);
            for (const auto& other : chats) {
                if (by_user_.count(other))
                    queue_presence(other, false, out);
            }
        }
    }
    deliver(out);
}

void SignalHub::handle(const SignalPeer* peer, const json& frame) {
    std::string from;
    {
        std::lock_guard lock(mutex_);
        const auto it = sockets_.find(peer);
        if (it == sockets_.end())
            return;
        from = it->second.user;
    }
    if (!frame.is_object())
        return;
    const auto type = frame.find("type");
    const auto to = frame.find("to");
    if (type == frame.end() || !type->is_string() || to == frame.end() || !to->is_string())
        return;
    const std::string target = to->get<std::string>();
    if (!valid_username(target))
        return;
    const std::string& kind = type->get_ref<const std::string&>();

    if (kind == "offer" || kind == "answer") {
        const auto sdp = frame.find("sdp");
        if (sdp == frame.end() || !sdp->is_string())
            return;
        if (kind == "offer") {
            const auto group = frame.find("groupId");
            // By address: a copy of a value of any depth would recurse as deep as it goes.
            offer(peer, from, target, sdp->get<std::string>(),
                  group == frame.end() ? nullptr : &*group);
        } else {
            answer(peer, from, target, sdp->get<std::string>());
        }
    } else if (kind == "decline") {
        decline(peer, from, target);
    } else if (kind == "cancel") {
        cancel(peer, from, target);
    }
}

void SignalHub::offer(const SignalPeer* peer, const std::string& from, const std::string& to,
                      const std::string& sdp, const json* group_field) {
    static const json kAbsent;
    const json& group = group_field ? *group_field : kAbsent;
    std::string group_id;
    bool deliverable = to != from;
    if (group.is_string() && !group.get_ref<const std::string&>().empty()) {
        group_id = group.get<std::string>();
        deliverable = deliverable && valid_group_id(group_id);
    } else if (!group.is_null() && group != json(false) && group != json("")) {
        deliverable = false;  // a group id the page would read as a chat key of its own
    }
    if (deliverable) {
        auto shared = api_.shares_chat(from, to, group_id);
        deliverable = shared && shared.value();
    }
    Outbox out;
    {
        std::lock_guard lock(mutex_);
        auto self = socket(peer);
        if (!self)
            return;
        auto target = deliverable ? newest_socket(to) : nullptr;
        if (!target) {
            out.emplace_back(self, unavailable_frame(to));
        } else {
            offers_[{from, to}] = Offer{peer, target.get(), group_id};
            ordered_json relayed{{"type", "offer"}, {"from", from}, {"sdp", sdp}};
            if (!group_id.empty())
                relayed["groupId"] = group_id;
            out.emplace_back(target, frame_text(relayed));
        }
    }
    deliver(out);
}

void SignalHub::answer(const SignalPeer* peer, const std::string& from, const std::string& to,
                       const std::string& sdp) {
    Offer pending;
    {
        std::lock_guard lock(mutex_);
        const auto it = offers_.find({to, from});
        // Only the socket that was offered to may answer, and only once.
        if (it == offers_.end() || it->second.to != peer)
            return;
        pending = it->second;
        offers_.erase(it);
    }
    // The chat may have ended between offer and answer.
    auto shared = api_.shares_chat(from, to, pending.group_id);
    if (!shared || !shared.value())
        return;
    Outbox out;
    {
        std::lock_guard lock(mutex_);
        auto offerer = socket(pending.from);
        if (!offerer)
            return;
        ordered_json relayed{{"type", "answer"}, {"from", from}, {"sdp", sdp}};
        if (!pending.group_id.empty())
            relayed["groupId"] = pending.group_id;
        out.emplace_back(offerer, frame_text(relayed));
    }
    deliver(out);
}

void SignalHub::decline(const SignalPeer* peer, const std::string& from, const std::string& to) {
    Outbox out;
    {
        std::lock_guard lock(mutex_);
        const auto it = offers_.find({to, from});
        if (it != offers_.end() && it->second.to == peer) {
            if (auto offerer = socket(it->second.from)) {
                out.emplace_back(offerer, from_frame("decline", from));
                out.emplace_back(offerer, unavailable_frame(from));
            }
            offers_.erase(it);
        } else if (shares_any_chat(from, to)) {
            if (auto target = newest_socket(to))
                out.emplace_back(target, from_frame("decline", from));
        }
    }
    deliver(out);
}

void SignalHub::cancel(const SignalPeer* peer, const std::string& from, const std::string& to) {
    Outbox out;
    {
        std::lock_guard lock(mutex_);
        const auto it = offers_.find({from, to});
        if (it != offers_.end() && it->second.from == peer) {
            if (auto target = socket(it->second.to))
                out.emplace_back(target, from_frame("cancel", from));
            offers_.erase(it);
        } else if (shares_any_chat(from, to)) {
            if (auto target = newest_socket(to))
                out.emplace_back(target, from_frame("cancel", from));
        }
    }
    deliver(out);
}

void SignalHub::accounts_changed(const std::vector<std::string>& names) {
    std::set<std::string> wanted;
    {
        std::lock_guard lock(mutex_);
        for (const auto& name : names) {
            if (by_user_.count(name))
                wanted.insert(name);
        }
    }
    std::map<std::string, std::set<std::string>> fresh;
    for (const auto& name : wanted) {
        auto chats = api_.chat_peers(name);
        if (chats)
            fresh[name] = std::set<std::string>(chats.value().begin(), chats.value().end());
    }
    Outbox out;
    {
        std::lock_guard lock(mutex_);
        std::set<std::string> touched;  // online users whose list changed as a side effect
        for (auto& [name, chats] : fresh) {
            const auto it = peers_.find(name);
            if (it == peers_.end())
                continue;  // went offline meanwhile
            for (const auto& other : chats) {
                if (!it->second.count(other) && peers_.count(other)) {
                    peers_[other].insert(name);
                    touched.insert(other);
                }
            }
            for (const auto& other : it->second) {
                if (!chats.count(other) && peers_.count(other)) {
                    peers_[other].erase(name);
                    touched.insert(other);
                }
            }
            it->second = std::move(chats);
        }
        for (const auto& name : wanted) {
            if (by_user_.count(name))
                queue_presence(name, true, out);
        }
        for (const auto& name : touched) {
            if (!wanted.count(name))
                queue_presence(name, false, out);
        }
    }
    deliver(out);
}

void SignalHub::account_closed(const std::string& name) {
    std::vector<std::shared_ptr<SignalPeer>> closing;
    {
        std::lock_guard lock(mutex_);
        const auto it = by_user_.find(name);
        if (it == by_user_.end())
            return;
        for (const auto* p : it->second)
            closing.push_back(sockets_.at(p).peer);
    }
    for (auto& p : closing)
        p->close();
}

void SignalHub::token_closed(const std::string& digest) {
    std::vector<std::shared_ptr<SignalPeer>> closing;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [p, s] : sockets_) {
            if (s.digest == digest)
                closing.push_back(s.peer);
        }
    }
    for (auto& p : closing)
        p->close();
}

void SignalHub::clear() {
    std::unordered_map<const SignalPeer*, Socket> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(sockets_);
        by_user_.clear();
        peers_.clear();
        offers_.clear();
    }
}

std::size_t SignalHub::sockets() const {
    std::lock_guard lock(mutex_);
    return sockets_.size();
}

std::shared_ptr<const std::string> SignalHub::presence_frame(const std::string& user,
                                                             bool changed) const {
    ordered_json online = ordered_json::array();
    if (const auto it = peers_.find(user); it != peers_.end()) {
        for (const auto& other : it->second) {  // a set: sorted
            if (by_user_.count(other))
                online.push_back(other);
        }
    }
    ordered_json frame{{"type", "presence"}, {"online", online}};
    if (changed)
        frame["changed"] = true;
    return frame_text(frame);
}

void SignalHub::queue_presence(const std::string& user, bool changed, Outbox& out) const {
    const auto it = by_user_.find(user);
    if (it == by_user_.end())
        return;
    auto frame = presence_frame(user, changed);
    for (const auto* p : it->second)
        out.emplace_back(sockets_.at(p).peer, frame);
}

std::shared_ptr<SignalPeer> SignalHub::newest_socket(const std::string& user) const {
    const auto it = by_user_.find(user);
    if (it == by_user_.end() || it->second.empty())
        return nullptr;
    return sockets_.at(it->second.back()).peer;
}

std::shared_ptr<SignalPeer> SignalHub::socket(const SignalPeer* peer) const {
    const auto it = sockets_.find(peer);
    return it == sockets_.end() ? nullptr : it->second.peer;
}

bool SignalHub::shares_any_chat(const std::string& a, const std::string& b) const {
    const auto it = peers_.find(a);
    return it != peers_.end() && it->second.count(b) > 0;
}

void SignalHub::drop_offers_of(const SignalPeer* peer) {
    for (auto it = offers_.begin(); it != offers_.end();) {
        if (it->second.from == peer || it->second.to == peer)
            it = offers_.erase(it);
        else
            ++it;
    }
}

void SignalHub::deliver(const Outbox& out) {
    for (const auto& [peer, frame] : out)
        peer->send(frame);
}

}  // namespace brindlecap::service
