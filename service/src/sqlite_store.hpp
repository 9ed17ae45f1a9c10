/*
 * Declares the SQLite implementation of the Store interface. Callers get an instance from open()
 * and use it through the overridden methods, which can be called from several threads because they
 * take turns on one mutex. The private helpers share the connection and the statement cache, and
 * apart from migrate() they rely on their caller for the lock.
 */
#pragma once
// The store in one SQLite file (WAL), one connection behind one mutex, prepared statements only.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "store.hpp"

// Declared by name only, so code that includes this header doesn't need sqlite3.h.
struct sqlite3;
struct sqlite3_stmt;

namespace brindlecap::service {

class SqliteStore final : public Store {
  public:
    // Opens (or creates) the file and brings its schema up to date.
    static Result<std::unique_ptr<SqliteStore>> open(const std::string& path);
    ~SqliteStore() override;
    // The store owns a raw connection and its statements; a copy would release them twice.
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    Result<std::optional<Account>> find_account(const std::string& name) override;
    Result<std::vector<Account>> list_accounts() override;
    Result<std::vector<std::string>> admin_names() override;
    Result<bool> any_pending() override;
    Result<bool> has_owner() override;
    Status insert_account(const Account& account) override;
    Status set_status(const std::string& name, AccountStatus status) override;
    Status set_admin(const std::string& name, bool admin) override;
    Status set_password_hash(const std::string& name, const std::string& hash) override;

    Result<std::vector<std::string>> insert_token(const std::string& digest,
                                                  const std::string& name, std::int64_t now_ms,
                                                  std::size_t keep) override;
    Result<std::optional<TokenUse>> token_owner(const std::string& digest,
                                                std::int64_t used_after_ms) override;
    Status touch_token(const std::string& digest, std::int64_t now_ms) override;
    Status delete_tokens_used_before(std::int64_t cutoff_ms) override;
    Status delete_token(const std::string& digest) override;
    Status delete_tokens_of(const std::string& name) override;

    Result<std::vector<std::string>> friends_of(const std::string& name) override;
    Result<std::vector<std::string>> incoming_of(const std::string& name) override;
    Result<std::vector<std::string>> outgoing_of(const std::string& name) override;
    Result<bool> request_exists(const std::string& from, const std::string& to) override;
    Result<bool> are_friends(const std::string& a, const std::string& b) override;
    Status insert_request(const std::string& from, const std::string& to) override;
    Status delete_request(const std::string& from, const std::string& to) override;
    Status make_friends(const std::string& a, const std::string& b) override;
    Status delete_friendship(const std::string& a, const std::string& b) override;

    Status insert_group(const Group& group, std::int64_t created_ms) override;
    Result<std::vector<Group>> groups_of(const std::string& name) override;
    Result<bool> is_group_member(const std::string& group_id, const std::string& name) override;
    Result<std::vector<std::string>> chat_peers(const std::string& name) override;

    Status set_picture(const std::string& name, const Picture& picture) override;
    Status delete_picture(const std::string& name) override;
    Result<std::optional<Picture>> picture(const std::string& name) override;
    Result<std::map<std::string, std::string>> picture_hashes(
        const std::vector<std::string>& names) override;

    // Defined in the source file. Being nested, it can reach the private prepared().
    class Query;

  private:
    explicit SqliteStore(sqlite3* db) : db_(db) {}
    // Locks mutex_ itself, so it must not be called with the mutex held.
    Status migrate();
    Status run(const char* sql);  // a statement without parameters or rows, locked by the caller
    // A transaction belongs to the connection, not to a thread, so hold mutex_ from here to
    // commit() or rollback(); otherwise another thread's statements would join it.
    Status begin();
    Status commit();
    void rollback();
    sqlite3_stmt* prepared(const char* sql);  // cached; nullptr on failure

    // Guards the connection, the cache and any Query in use.
    std::mutex mutex_;
    sqlite3* db_;
    // Keyed by the address of the SQL literal; statements stay until the destructor finalizes
    // them.
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace brindlecap::service
