#pragma once
// What the service keeps: accounts, session tokens, friendships, groups and pictures. The rules
// live in the API; a store only reads and writes, so another database can stand behind it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "result.hpp"

namespace brindlecap::service {

using brindlecap::Result;
using brindlecap::Status;

enum class AccountStatus { pending, active, banned };

const char* status_name(AccountStatus status);

struct Account {
    std::string name;
    std::string password_hash;
    AccountStatus status = AccountStatus::pending;
    bool admin = false;
    bool owner = false;
};

struct TokenUse {
    std::string name;
    std::int64_t used_ms = 0;
};

struct Group {
    std::string id;
    std::vector<std::string> members;  // every member, the creator included, by name
};

struct Picture {
    std::string sha256;  // lowercase hex
    std::string bytes;
};

class Store {
  public:
    virtual ~Store() = default;

    virtual Result<std::optional<Account>> find_account(const std::string& name) = 0;
    virtual Result<std::vector<Account>> list_accounts() = 0;
    virtual Result<std::vector<std::string>> admin_names() = 0;
    virtual Result<bool> any_pending() = 0;
    virtual Result<bool> has_owner() = 0;
    virtual Status insert_account(const Account& account) = 0;
    virtual Status set_status(const std::string& name, AccountStatus status) = 0;
    virtual Status set_admin(const std::string& name, bool admin) = 0;
    virtual Status set_password_hash(const std::string& name, const std::string& hash) = 0;

    // Tokens are kept as their digest only. Inserting keeps at most `keep` tokens of the
    // account, the new one included, and answers the digests of the older ones it dropped.
    virtual Result<std::vector<std::string>> insert_token(const std::string& digest,
                                                          const std::string& name,
                                                          std::int64_t now_ms,
                                                          std::size_t keep) = 0;
    // The active account of a token last used after `used_after_ms`, and when it was used.
    virtual Result<std::optional<TokenUse>> token_owner(const std::string& digest,
                                                        std::int64_t used_after_ms) = 0;
    virtual Status touch_token(const std::string& digest, std::int64_t now_ms) = 0;
    virtual Status delete_tokens_used_before(std::int64_t cutoff_ms) = 0;
    virtual Status delete_token(const std::string& digest) = 0;
    virtual Status delete_tokens_of(const std::string& name) = 0;

    virtual Result<std::vector<std::string>> friends_of(const std::string& name) = 0;
    virtual Result<std::vector<std::string>> incoming_of(const std::string& name) = 0;
    virtual Result<std::vector<std::string>> outgoing_of(const std::string& name) = 0;
    virtual Result<bool> request_exists(const std::string& from, const std::string& to) = 0;
    virtual Result<bool> are_friends(const std::string& a, const std::string& b) = 0;
    virtual Status insert_request(const std::string& from, const std::string& to) = 0;
    virtual Status delete_request(const std::string& from, const std::string& to) = 0;
    // Drops the requests of either side and records the friendship, at once.
    virtual Status make_friends(const std::string& a, const std::string& b) = 0;
    virtual Status delete_friendship(const std::string& a, const std::string& b) = 0;

    virtual Status insert_group(const Group& group, std::int64_t created_ms) = 0;
    virtual Result<std::vector<Group>> groups_of(const std::string& name) = 0;
    virtual Result<bool> is_group_member(const std::string& group_id, const std::string& name) = 0;

    // Everyone who shares a chat with the account: its friends and the members of its groups.
    virtual Result<std::vector<std::string>> chat_peers(const std::string& name) = 0;

    virtual Status set_picture(const std::string& name, const Picture& picture) = 0;
    virtual Status delete_picture(const std::string& name) = 0;
    virtual Result<std::optional<Picture>> picture(const std::string& name) = 0;
    // Hashes of the pictures of these accounts (those without one are left out).
    virtual Result<std::map<std::string, std::string>> picture_hashes(
        const std::vector<std::string>& names) = 0;
};

}  // namespace brindlecap::service
