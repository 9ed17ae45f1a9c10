#pragma once
// The REST interface under /v1/: accounts, sign-in, friends, groups, administration and
// profile pictures. Transport-free: the server hands it a request and writes back the reply.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config.hpp"
#include "credentials.hpp"
#include "rate_limiter.hpp"
#include "store.hpp"

namespace brindlecap::service {

inline constexpr std::size_t kPictureBytes = 49152;

struct ApiRequest {
    std::string method;         // GET, POST, PUT, DELETE
    std::string path;           // after "/v1/", e.g. "members" or "avatar/alice"
    std::string authorization;  // the Authorization header as sent
    std::string content_type;   // the Content-Type header as sent
    std::string body;
    std::string peer_address;  // the client's network (client_network.hpp): what limits count
};

struct ApiReply {
    unsigned status = 200;
    std::string body;     // JSON, or picture bytes when `binary`
    bool binary = false;  // application/octet-stream
};

// Told when what an account's `me` or `members` answers has changed, or when its sessions end.
class ChangeListener {
  public:
    virtual ~ChangeListener() = default;
    virtual void accounts_changed(const std::vector<std::string>& names) = 0;
    virtual void account_closed(const std::string& name) = 0;
    virtual void token_closed(const std::string& digest) = 0;
};

class Api {
  public:
    Api(Store& store, PasswordCost cost, RateLimits limits, TokenRules tokens = {});
    Api(Store& store, std::shared_ptr<const PasswordHasher> hasher, RateLimits limits,
        TokenRules tokens = {});

    void set_listener(ChangeListener* listener) { listener_ = listener; }
    // Milliseconds since the Unix epoch, for token lifetimes (tests move it).
    void set_clock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }

    ApiReply handle(const ApiRequest& request);

    // The active account a token belongs to, and the token's digest.
    struct Caller {
        std::string name;
        std::string digest;
    };
    // Every use renews the token's lifetime.
    std::optional<Caller> authenticate(std::string_view token);
    // The same by the token's digest (a signalling socket keeps its token alive while it is open).
    std::optional<Caller> authenticate_digest(const std::string& digest);

    // Makes the first owner (active, admin); fails when an owner exists or the name is taken.
    Status create_owner(const std::string& name, const std::string& password);

    // Whether two accounts share a chat: friends, or both members of `group_id` when given.
    Result<bool> shares_chat(const std::string& a, const std::string& b,
                             const std::string& group_id);
    Result<std::vector<std::string>> chat_peers(const std::string& name);

  private:
    struct Credentials {
        std::string name;
        std::string password;
    };
    // Reads {username, password}.
    static std::variant<Credentials, ApiReply> read_credentials(const ApiRequest& r);
    ApiReply login(const ApiRequest& r);
    ApiReply register_account(const ApiRequest& r);
    ApiReply me(const Caller& c);
    ApiReply members(const Caller& c);
    ApiReply friends(const Caller& c, const ApiRequest& r);
    ApiReply groups(const Caller& c, const ApiRequest& r);
    ApiReply admin_list(const Caller& c);
    ApiReply admin_action(const Caller& c, const ApiRequest& r);
    ApiReply logout(const Caller& c);
    ApiReply put_picture(const Caller& c, const ApiRequest& r);
    ApiReply delete_picture(const Caller& c);
    ApiReply get_picture(const Caller& c, const std::string& name);

    void notify(const std::vector<std::string>& names);
    void notify_admins(std::vector<std::string> also);

    Store& store_;
    std::shared_ptr<const PasswordHasher> hasher_;
    TokenRules tokens_;
    std::function<std::int64_t()> clock_;
    // Checked for names that have no account, so that an unknown name costs the same time.
    std::string unknown_name_hash_;
    // Failed sign-ins only: a correct password from an address without failures always passes.
    RateLimiter login_failures_by_address_;
    RateLimiter login_failures_by_name_;
    RateLimiter register_by_address_;
    RateLimiter register_by_name_;
    RateLimiter friend_requests_by_name_;
    RateLimiter avatar_uploads_by_name_;
    ChangeListener* listener_ = nullptr;
    // Check-then-write sequences on accounts and friendships run one at a time.
    std::mutex writes_;
};

}  // namespace brindlecap::service
