#pragma once
// The REST interface under /v1/: accounts, sign-in, friends, groups, administration and
// profile pictures. Transport-free: the server hands it a request and writes back the reply.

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
    std::string body;
    std::string peer_address;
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
    Api(Store& store, PasswordCost cost, RateLimits limits);

    void set_listener(ChangeListener* listener) { listener_ = listener; }

    ApiReply handle(const ApiRequest& request);

    // The active account a token belongs to, and the token's digest.
    struct Caller {
        std::string name;
        std::string digest;
    };
    std::optional<Caller> authenticate(std::string_view token);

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
    // Reads {username, password} and counts the attempt against both rate windows.
    std::variant<Credentials, ApiReply> counted_credentials(const ApiRequest& r,
                                                            RateLimiter& by_address,
                                                            RateLimiter& by_name);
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
    PasswordHasher hasher_;
    RateLimiter login_by_address_;
    RateLimiter login_by_name_;
    RateLimiter register_by_address_;
    RateLimiter register_by_name_;
    ChangeListener* listener_ = nullptr;
    // Check-then-write sequences on accounts and friendships run one at a time.
    std::mutex writes_;
};

}  // namespace brindlecap::service
