/*
 * Keeps accounts, tokens, friendships, groups and pictures in an SQLite database.
 * SqliteStore::open sets up the connection and runs the schema migrations before a caller gets the
 * store. A data method then takes mutex_, builds a Query over a cached statement, binds its values
 * and steps it; the lock is declared first, so the Query is reset before the mutex is released.
 * Work of several statements runs between begin and commit and is rolled back as a whole when a
 * step fails. The data methods report an SQLite error as one general failure, kept apart from a
 * row that is not there.
 */
#include "sqlite_store.hpp"

#include <sqlite3.h>

#include <array>

namespace brindlecap::service {

// These words are what the status column holds: they must match the CHECK on accounts and the
// words parse_status accepts, or inserts fail and rows stop being readable.
const char* status_name(AccountStatus status) {
    switch (status) {
        case AccountStatus::pending:
            return "pending";
        case AccountStatus::active:
            return "active";
        case AccountStatus::banned:
            return "banned";
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return "pending";
}

namespace {

// The one text for a failed statement, so callers learn that the database failed but not which
// constraint or error it was.
const char* const kStoreFailure = "The service database failed.";

// Exact and case-sensitive inverse of status_name. An unknown word gives nothing, which the
// account readers turn into a failure instead of assuming a status.
std::optional<AccountStatus> parse_status(const std::string& text) {
    if (text == "pending")
        return AccountStatus::pending;
    if (text == "active")
        return AccountStatus::active;
    if (text == "banned")
        return AccountStatus::banned;
    return std::nullopt;
}

// Each entry brings the schema from its index to the next version; never edit a shipped one.
const std::array<const char*, 2> kMigrations = {
    R"SQL(
CREATE TABLE accounts(
  name TEXT PRIMARY KEY,
  password_hash TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('pending', 'active', 'banned')),
  admin INTEGER NOT NULL DEFAULT 0,
  owner INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
CREATE TABLE tokens(
  digest TEXT PRIMARY KEY,
  name TEXT NOT NULL REFERENCES accounts(name) ON DELETE CASCADE,
  created_ms INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX tokens_by_name ON tokens(name);
CREATE TABLE friend_requests(
  from_name TEXT NOT NULL REFERENCES accounts(name) ON DELETE CASCADE,
  to_name TEXT NOT NULL REFERENCES accounts(name) ON DELETE CASCADE,
  PRIMARY KEY (from_name, to_name)
) WITHOUT ROWID;
CREATE INDEX friend_requests_to ON friend_requests(to_name);
CREATE TABLE friendships(
  a TEXT NOT NULL REFERENCES accounts(name) ON DELETE CASCADE,
  b TEXT NOT NULL REFERENCES accounts(name) ON DELETE CASCADE,
  PRIMARY KEY (a, b),
  CHECK (a < b)
) WITHOUT ROWID;
CREATE INDEX friendships_b ON friendships(b);
CREATE TABLE chat_groups(
  id TEXT PRIMARY KEY,
  created_ms INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE group_members(
  group_id TEXT NOT NULL REFERENCES chat_groups(id) ON DELETE CASCADE,
  name TEXT NOT NULL REFERENCES accounts(name) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  PRIMARY KEY (group_id, name)
) WITHOUT ROWID;
CREATE INDEX group_members_by_name ON group_members(name);
CREATE TABLE pictures(
  name TEXT PRIMARY KEY REFERENCES accounts(name) ON DELETE CASCADE,
  sha256 TEXT NOT NULL,
  bytes BLOB NOT NULL
) WITHOUT ROWID;
)SQL",
    // Tokens live while they are used: tokens of older versions count as used at the upgrade.
    R"SQL(
ALTER TABLE tokens ADD COLUMN used_ms INTEGER NOT NULL DEFAULT 0;
UPDATE tokens SET used_ms = CAST(strftime('%s', 'now') AS INTEGER) * 1000;
CREATE INDEX tokens_by_use ON tokens(used_ms);
)SQL",
};

}  // namespace

// One use of a cached statement: parameters bound in order, reset when it goes.
class SqliteStore::Query {
  public:
    // A statement that can't be prepared is kept as null; the binders then do nothing and next()
    // reports the failure, so callers need no check here.
    Query(SqliteStore& store, const char* sql) : stmt_(store.prepared(sql)) {}
    // The statement goes back to the cache, not away. The reset ends a read that stopped before
    // its last row, and clearing the bindings drops pointers to strings the caller is about to
    // free.
    ~Query() {
        if (stmt_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }
    // A copy would share the statement and reset it under the other one.
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // Values are bound without a copy: they outlive the query.
    Query& text(const std::string& value) {
        // The null destructor tells SQLite that the memory stays valid, so the string must live
        // until the last step; pass a named string, not a temporary. An empty string is bound as
        // empty text, not as NULL.
        if (stmt_ && sqlite3_bind_text(stmt_, ++index_, value.data(),
                                       static_cast<int>(value.size()), nullptr) != SQLITE_OK)
            good_ = false;
        return *this;
    }
    Query& integer(std::int64_t value) {
        if (stmt_ && sqlite3_bind_int64(stmt_, ++index_, value) != SQLITE_OK)
            good_ = false;
        return *this;
    }
    // Takes the next position like text(), but binds raw bytes, so no text encoding is applied to
    // them.
    Query& blob(const std::string& value) {
        if (stmt_ && sqlite3_bind_blob(stmt_, ++index_, value.data(),
                                       static_cast<int>(value.size()), nullptr) != SQLITE_OK)
            good_ = false;
        return *this;
    }

    // True with a row, false when done; `failed()` tells an error apart.
    bool next() {
        // A statement with a failed bind must not run: the missing parameter would count as NULL.
        // The flag stays down, so later calls fail too.
        if (!stmt_ || !good_) {
            good_ = false;
            return false;
        }
        // Callers stop at the first false, because stepping a finished statement again would start
        // it over.
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            good_ = false;
        return false;
    }
    bool failed() const { return !stmt_ || !good_; }
    // Runs a statement without rows.
    bool run() {
        // Rows, if there are any, are stepped over; the statement's work is complete only once
        // next() gives false.
        while (next()) {
        }
        return !failed();
    }

    std::string column_text(int i) const {
        // The text is fetched before its length, as the fetch may convert the value and change its
        // byte count. The result is a copy, since SQLite's pointer dies with the next step or
        // reset.
        const auto* p = sqlite3_column_text(stmt_, i);
        const int n = sqlite3_column_bytes(stmt_, i);
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
                 : std::string();
    }
    std::string column_blob(int i) const {
        // SQLite gives a null pointer for a zero-length blob as well as for NULL; both become an
        // empty string.
        const void* p = sqlite3_column_blob(stmt_, i);
        const int n = sqlite3_column_bytes(stmt_, i);
        return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n))
                 : std::string();
    }
    std::int64_t column_int(int i) const { return sqlite3_column_int64(stmt_, i); }

  private:
    // Borrowed from the store's cache, which finalizes it.
    sqlite3_stmt* stmt_;
    // SQLite numbers parameters from 1, hence the increment before each bind. A numbered parameter
    // such as ?1 is bound once however often the SQL repeats it.
    int index_ = 0;
    bool good_ = true;
};

Result<std::unique_ptr<SqliteStore>> SqliteStore::open(const std::string& path) {
    sqlite3* db = nullptr;
    // SQLITE_OPEN_NOMUTEX turns off SQLite's own lock on the connection, so mutex_ is what keeps
    // two threads from using it at once.
    const int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle that has to be closed; closing a null one does
        // nothing.
        sqlite3_close_v2(db);
        return fail("Could not open the database " + path + ".");
    }
    // From here the store owns the connection, and its destructor closes it on the early returns
    // below.
    std::unique_ptr<SqliteStore> store(new SqliteStore(db));
    // Waits up to 5000 ms for a lock held by another connection before a statement fails as busy.
    sqlite3_busy_timeout(db, 5000);
    {
        // The block ends before migrate(), which takes the same mutex itself; std::mutex can't be
        // locked twice by one thread.
        std::lock_guard lock(store->mutex_);
        // Foreign keys are a setting of the connection, not of the file, so they are turned on at
        // each open. Without them the ON DELETE CASCADE clauses and the checks for unknown
        // accounts would do nothing.
        for (const char* pragma :
             {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
            if (!store->run(pragma).ok())
                return fail("Could not set up the database " + path + ".");
        }
    }
    if (auto migrated = store->migrate(); !migrated)
        return migrated.failure();
    return store;
}

// Takes no lock, so no other thread may still be using the store. Statements are finalized first,
// because sqlite3_close_v2 keeps a connection alive while it still has some.
SqliteStore::~SqliteStore() {
    for (auto& [sql, stmt] : statements_)
        sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

// The cache compares the address of the SQL, not its characters, so pass string literals: a reused
// buffer could find the statement of an older text. Two live Query objects on the same literal
// would share one statement, so let the first go before building the second.
sqlite3_stmt* SqliteStore::prepared(const char* sql) {
    if (auto it = statements_.find(sql); it != statements_.end())
        return it->second;
    sqlite3_stmt* stmt = nullptr;
    // A failure isn't cached, so the next use tries again.
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
        return nullptr;
    statements_.emplace(sql, stmt);
    return stmt;
}

// Stops at the first failing statement and leaves the earlier ones in effect; undoing them is up
// to the caller's transaction.
Status SqliteStore::run(const char* sql) {
    // Steps every statement of the text in turn (used for set-up and migrations).
    const char* rest = sql;
    while (rest && *rest) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db_, rest, -1, &stmt, &tail) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return fail(kStoreFailure);
        }
        // Null when only blanks or a comment were left, such as the newline after a script's last
        // semicolon.
        if (stmt) {
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            }
            sqlite3_finalize(stmt);
            if (rc != SQLITE_DONE)
                return fail(kStoreFailure);
        }
        // The tail points just past the statement that ran, so each round moves on to the next
        // one.
        rest = tail;
    }
    return {};
}

// IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
// halfway through the transaction.
Status SqliteStore::begin() {
    return run("BEGIN IMMEDIATE");
}
Status SqliteStore::commit() {
    return run("COMMIT");
}
// The result is dropped on purpose: SQLite may already have rolled back by itself, and then this
// statement fails harmlessly.
void SqliteStore::rollback() {
    (void)run("ROLLBACK");
}

// user_version counts the entries already applied. A new file has 0 and runs both; a file at 1
// runs only kMigrations[1] and ends at 2.
Status SqliteStore::migrate() {
    std::lock_guard lock(mutex_);
    std::int64_t version = 0;
    {
        // The block resets the statement before the first begin(), so its read is not left open
        // across the migrations.
        Query q(*this, "PRAGMA user_version");
        if (q.next())
            version = q.column_int(0);
        if (q.failed())
            return fail(kStoreFailure);
    }
    // A schema from a later service is refused, as this code doesn't know its tables.
    if (version > static_cast<std::int64_t>(kMigrations.size()))
        return fail("The database was made by a newer version of this service.");
    for (auto v = static_cast<std::size_t>(version); v < kMigrations.size(); ++v) {
        if (!begin())
            return fail(kStoreFailure);
        // user_version takes no parameter; the value is a number of our own.
        const std::string bump = "PRAGMA user_version=" + std::to_string(v + 1);
        // The schema change and its version number commit together, so an interrupted upgrade
        // leaves the last complete version and the next open continues from there.
        if (!run(kMigrations[v]) || !run(bump.c_str()) || !commit()) {
            rollback();
            return fail("Could not bring the database schema up to date.");
        }
    }
    return {};
}

namespace {

// Collects the first column of each row. An error part way gives a failure, not the names read so
// far.
template <class Q>
Result<std::vector<std::string>> names(Q& q) {
    std::vector<std::string> out;
    while (q.next())
        out.push_back(q.column_text(0));
    if (q.failed())
        return fail(kStoreFailure);
    return out;
}

Status done(bool ok) {
    if (!ok)
        return fail(kStoreFailure);
    return {};
}

}  // namespace

// An unknown name is a success holding an empty optional. The name is the primary key, so one step
// is enough.
Result<std::optional<Account>> SqliteStore::find_account(const std::string& name) {
    std::lock_guard lock(mutex_);
    Query q(*this, "SELECT name, password_hash, status, admin, owner FROM accounts WHERE name = ?");
    q.text(name);
    if (!q.next()) {
        if (q.failed())
            return fail(kStoreFailure);
        return std::optional<Account>();
    }
    Account a;
    a.name = q.column_text(0);
    a.password_hash = q.column_text(1);
    const auto status = parse_status(q.column_text(2));
    // A status word that can't be read counts as a database failure, not as a missing account.
    if (!status)
        return fail(kStoreFailure);
    a.status = *status;
    a.admin = q.column_int(3) != 0;
    a.owner = q.column_int(4) != 0;
    return std::optional<Account>(std::move(a));
}

// Leaves password_hash unset in the results; use find_account where the hash is needed. A single
// unreadable status fails the whole list.
Result<std::vector<Account>> SqliteStore::list_accounts() {
    std::lock_guard lock(mutex_);
    Query q(*this, "SELECT name, status, admin, owner FROM accounts ORDER BY name");
    std::vector<Account> out;
    while (q.next()) {
        Account a;
        a.name = q.column_text(0);
        const auto status = parse_status(q.column_text(1));
        if (!status)
            return fail(kStoreFailure);
        a.status = *status;
        a.admin = q.column_int(2) != 0;
        a.owner = q.column_int(3) != 0;
        out.push_back(std::move(a));
    }
    if (q.failed())
        return fail(kStoreFailure);
    return out;
}

Result<std::vector<std::string>> SqliteStore::admin_names() {
    std::lock_guard lock(mutex_);
    Query q(*this, "SELECT name FROM accounts WHERE admin = 1 ORDER BY name");
    return names(q);
}

Result<bool> SqliteStore::any_pending() {
    std::lock_guard lock(mutex_);
    Query q(*this, "SELECT 1 FROM accounts WHERE status = 'pending' LIMIT 1");
    const bool found = q.next();
    // next() is also false on an error, so this check must come before "not found" is believed.
    if (q.failed())
        return fail(kStoreFailure);
    return found;
}

Result<bool> SqliteStore::has_owner() {
    std::lock_guard lock(mutex_);
    Query q(*this, "SELECT 1 FROM accounts WHERE owner = 1 LIMIT 1");
    const bool found = q.next();
    if (q.failed())
        return fail(kStoreFailure);
    return found;
}

// A name that is already taken breaks the primary key and comes back as the general failure.
Status SqliteStore::insert_account(const Account& account) {
    std::lock_guard lock(mutex_);
    Query q(
        *this,
        "INSERT INTO accounts(name, password_hash, status, admin, owner) VALUES (?, ?, ?, ?, ?)");
    // A named string, because the binding points into it until the statement has run.
    const std::string status = status_name(account.status);
    q.text(account.name).text(account.password_hash).text(status).integer(account.admin ? 1 : 0);
    q.integer(account.owner ? 1 : 0);
    return done(q.run());
}

// As with the other updates and deletes by key here, a name that matches no row still succeeds.
Status SqliteStore::set_status(const std::string& name, AccountStatus status) {
    std::lock_guard lock(mutex_);
    Query q(*this, "UPDATE accounts SET status = ? WHERE name = ?");
    const std::string text = status_name(status);
    q.text(text).text(name);
    return done(q.run());
}

Status SqliteStore::set_admin(const std::string& name, bool admin) {
    std::lock_guard lock(mutex_);
    Query q(*this, "UPDATE accounts SET admin = ? WHERE name = ?");
    q.integer(admin ? 1 : 0).text(name);
    return done(q.run());
}

Status SqliteStore::set_password_hash(const std::string& name, const std::string& hash) {
    std::lock_guard lock(mutex_);
    Query q(*this, "UPDATE accounts SET password_hash = ? WHERE name = ?");
    q.text(hash).text(name);
    return done(q.run());
}

// Returns the digests it removed to make room. Removal and insert share a transaction, so if the
// insert fails the old tokens are still there.
Result<std::vector<std::string>> SqliteStore::insert_token(const std::string& digest,
                                                           const std::string& name,
                                                           std::int64_t now_ms, std::size_t keep) {
    std::lock_guard lock(mutex_);
    if (!begin())
        return fail(kStoreFailure);
    std::vector<std::string> dropped;
    bool ok = true;
    {
        // Newest first; everything past the newest keep - 1 makes room for the new one.
        Query q(*this,
                "SELECT digest FROM tokens WHERE name = ? ORDER BY created_ms DESC, digest "
                "LIMIT -1 OFFSET ?");
        // With keep 3 the offset is 2: the two newest stay, the rest go, and the new token makes
        // three. Both 0 and 1 give offset 0, which leaves only the new token. LIMIT -1 means no
        // limit and is there because OFFSET needs a LIMIT.
        q.text(name).integer(static_cast<std::int64_t>(keep > 0 ? keep - 1 : 0));
        while (q.next())
            dropped.push_back(q.column_text(0));
        ok = !q.failed();
    }
    for (const auto& old : dropped) {
        if (!ok)
            break;
        Query q(*this, "DELETE FROM tokens WHERE digest = ?");
        q.text(old);
        ok = q.run();
    }
    if (ok) {
        Query q(*this, "INSERT INTO tokens(digest, name, created_ms, used_ms) VALUES (?, ?, ?, ?)");
        q.text(digest).text(name).integer(now_ms).integer(now_ms);
        ok = q.run();
    }
    // commit() is tried only if all steps worked. A failed commit can leave the transaction open,
    // so it is rolled back too.
    if (!ok || !commit()) {
        rollback();
        return fail(kStoreFailure);
    }
    return dropped;
}

// Tokens of pending or banned accounts count as absent. Reading doesn't renew a token; touch_token
// does that.
Result<std::optional<TokenUse>> SqliteStore::token_owner(const std::string& digest,
                                                         std::int64_t used_after_ms) {
    std::lock_guard lock(mutex_);
    Query q(*this,
            "SELECT t.name, t.used_ms FROM tokens t JOIN accounts a ON a.name = t.name "
            "WHERE t.digest = ? AND t.used_ms > ? AND a.status = 'active'");
    q.text(digest).integer(used_after_ms);
    if (!q.next()) {
        if (q.failed())
            return fail(kStoreFailure);
        return std::optional<TokenUse>();
    }
    return std::optional<TokenUse>(TokenUse{q.column_text(0), q.column_int(1)});
}

// The last condition keeps used_ms from moving backwards when calls arrive out of order; such a
// call changes nothing and succeeds.
Status SqliteStore::touch_token(const std::string& digest, std::int64_t now_ms) {
    std::lock_guard lock(mutex_);
    Query q(*this, "UPDATE tokens SET used_ms = ? WHERE digest = ? AND used_ms < ?");
    q.integer(now_ms).text(digest).integer(now_ms);
    return done(q.run());
}

// The exact counterpart of token_owner for the same cutoff: with 1000, a token used at 1000 is
// refused there and deleted here, while one used at 1001 survives both.
Status SqliteStore::delete_tokens_used_before(std::int64_t cutoff_ms) {
    std::lock_guard lock(mutex_);
    Query q(*this, "DELETE FROM tokens WHERE used_ms <= ?");
    q.integer(cutoff_ms);
    return done(q.run());
}

Status SqliteStore::delete_token(const std::string& digest) {
    std::lock_guard lock(mutex_);
    Query q(*this, "DELETE FROM tokens WHERE digest = ?");
    q.text(digest);
    return done(q.run());
}

Status SqliteStore::delete_tokens_of(const std::string& name) {
    std::lock_guard lock(mutex_);
    Query q(*this, "DELETE FROM tokens WHERE name = ?");
    q.text(name);
    return done(q.run());
}

// A friendship is one row with the smaller name in a, so the name is looked up in both columns.
// The single bind fills both uses of ?1.
Result<std::vector<std::string>> SqliteStore::friends_of(const std::string& name) {
    std::lock_guard lock(mutex_);
    Query q(*this,
            "SELECT b FROM friendships WHERE a = ?1 UNION SELECT a FROM friendships WHERE b = ?1 "
            "ORDER BY 1");
    q.text(name);
    return names(q);
}

Result<std::vector<std::string>> SqliteStore::incoming_of(const std::string& name) {
    std::lock_guard lock(mutex_);
    Query q(*this, "SELECT from_name FROM friend_requests WHERE to_name = ? ORDER BY from_name");
    q.text(name);
    return names(q);
}

Result<std::vector<std::string>> SqliteStore::outgoing_of(const std::string& name) {
    std::lock_guard lock(mutex_);
    Query q(*this, "SELECT to_name FROM friend_requests WHERE from_name = ? ORDER BY to_name");
    q.text(name);
    return names(q);
}

Result<bool> SqliteStore::request_exists(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex_);
    Query q(*this, "SELECT 1 FROM friend_requests WHERE from_name = ? AND to_name = ?");
    q.text(from).text(to);
    const bool found = q.next();
    if (q.failed())
        return fail(kStoreFailure);
    return found;
}

// The order of the arguments doesn't matter: "mia" and "ben" are looked up as a = "ben", b =
// "mia".
Result<bool> SqliteStore::are_friends(const std::string& a, const std::string& b) {
    std::lock_guard lock(mutex_);
    Query q(*this, "SELECT 1 FROM friendships WHERE a = ? AND b = ?");
    // std::string and SQLite's default collation both compare bytes, so this order agrees with
    // CHECK (a < b).
    const bool ordered = a < b;
    q.text(ordered ? a : b).text(ordered ? b : a);
    const bool found = q.next();
    if (q.failed())
        return fail(kStoreFailure);
    return found;
}

// Asking twice in the same direction breaks the primary key, and a name without an account breaks
// a foreign key; both fail.
Status SqliteStore::insert_request(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex_);
    Query q(*this, "INSERT INTO friend_requests(from_name, to_name) VALUES (?, ?)");
    q.text(from).text(to);
    return done(q.run());
}

Status SqliteStore::delete_request(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex_);
    Query q(*this, "DELETE FROM friend_requests WHERE from_name = ? AND to_name = ?");
    q.text(from).text(to);
    return done(q.run());
}

// Removes the requests in both directions and adds the friendship in one transaction. It doesn't
// check that a request existed.
Status SqliteStore::make_friends(const std::string& a, const std::string& b) {
    std::lock_guard lock(mutex_);
    if (!begin())
        return fail(kStoreFailure);
    bool ok;
    {
        Query drop(*this,
                   "DELETE FROM friend_requests WHERE (from_name = ?1 AND to_name = ?2) OR "
                   "(from_name = ?2 AND to_name = ?1)");
        drop.text(a).text(b);
        ok = drop.run();
    }
    if (ok) {
        // OR IGNORE lets a pair who are already friends succeed without a second row.
        Query add(*this, "INSERT OR IGNORE INTO friendships(a, b) VALUES (?, ?)");
        const bool ordered = a < b;
        add.text(ordered ? a : b).text(ordered ? b : a);
        ok = add.run();
    }
    if (!ok || !commit()) {
        rollback();
        return fail(kStoreFailure);
    }
    return {};
}

Status SqliteStore::delete_friendship(const std::string& a, const std::string& b) {
    std::lock_guard lock(mutex_);
    Query q(*this, "DELETE FROM friendships WHERE a = ? AND b = ?");
    const bool ordered = a < b;
    q.text(ordered ? a : b).text(ordered ? b : a);
    return done(q.run());
}

// The group and its members are stored together or not at all. A member listed twice or without an
// account fails the insert and undoes the group.
Status SqliteStore::insert_group(const Group& group, std::int64_t created_ms) {
    std::lock_guard lock(mutex_);
    if (!begin())
        return fail(kStoreFailure);
    bool ok;
    {
        Query q(*this, "INSERT INTO chat_groups(id, created_ms) VALUES (?, ?)");
        q.text(group.id).integer(created_ms);
        ok = q.run();
    }
    // Records the order of group.members, which groups_of sorts by.
    std::int64_t position = 0;
    for (const auto& member : group.members) {
        if (!ok)
            break;
        Query q(*this, "INSERT INTO group_members(group_id, name, position) VALUES (?, ?, ?)");
        q.text(group.id).text(member).integer(position++);
        ok = q.run();
    }
    if (!ok || !commit()) {
        rollback();
        return fail(kStoreFailure);
    }
    return {};
}

// The first join picks the groups the name is in; the second lists all members of each, the name
// included.
Result<std::vector<Group>> SqliteStore::groups_of(const std::string& name) {
    std::lock_guard lock(mutex_);
    Query q(*this,
            "SELECT g.id, m.name FROM chat_groups g "
            "JOIN group_members mine ON mine.group_id = g.id AND mine.name = ? "
            "JOIN group_members m ON m.group_id = g.id "
            "ORDER BY g.created_ms, g.id, m.position");
    q.text(name);
    std::vector<Group> out;
    while (q.next()) {
        std::string id = q.column_text(0);
        // Rows of a group are adjacent because g.id is in the sort, even for groups made in the
        // same millisecond. Rows (g1, ann), (g1, ben), (g2, ann) become g1 with two members and g2
        // with one.
        if (out.empty() || out.back().id != id)
            out.push_back(Group{std::move(id), {}});
        out.back().members.push_back(q.column_text(1));
    }
    if (q.failed())
        return fail(kStoreFailure);
    return out;
}

Result<bool> SqliteStore::is_group_member(const std::string& group_id, const std::string& name) {
    std::lock_guard lock(mutex_);
    Query q(*this, "SELECT 1 FROM group_members WHERE group_id = ? AND name = ?");
    q.text(group_id).text(name);
    const bool found = q.next();
    if (q.failed())
        return fail(kStoreFailure);
    return found;
}

// UNION drops duplicates, so a friend who also shares groups with the name appears once. The name
// itself is left out of its own groups' rows.
Result<std::vector<std::string>> SqliteStore::chat_peers(const std::string& name) {
    std::lock_guard lock(mutex_);
    Query q(*this,
            "SELECT b FROM friendships WHERE a = ?1 "
            "UNION SELECT a FROM friendships WHERE b = ?1 "
            "UNION SELECT other.name FROM group_members mine "
            "JOIN group_members other ON other.group_id = mine.group_id "
            "WHERE mine.name = ?1 AND other.name <> ?1 ORDER BY 1");
    q.text(name);
    return names(q);
}

// Inserts, or replaces the row of a name that has one, so hash and bytes change together. The hash
// is stored as given, not computed from the bytes.
Status SqliteStore::set_picture(const std::string& name, const Picture& picture) {
    std::lock_guard lock(mutex_);
    Query q(*this,
            "INSERT INTO pictures(name, sha256, bytes) VALUES (?, ?, ?) "
            "ON CONFLICT(name) DO UPDATE SET sha256 = excluded.sha256, bytes = excluded.bytes");
    q.text(name).text(picture.sha256).blob(picture.bytes);
    return done(q.run());
}

Status SqliteStore::delete_picture(const std::string& name) {
    std::lock_guard lock(mutex_);
    Query q(*this, "DELETE FROM pictures WHERE name = ?");
    q.text(name);
    return done(q.run());
}

Result<std::optional<Picture>> SqliteStore::picture(const std::string& name) {
    std::lock_guard lock(mutex_);
    Query q(*this, "SELECT sha256, bytes FROM pictures WHERE name = ?");
    q.text(name);
    if (!q.next()) {
        if (q.failed())
            return fail(kStoreFailure);
        return std::optional<Picture>();
    }
    // Both columns are copied out before the Query's destructor resets the statement.
    return std::optional<Picture>(Picture{q.column_text(0), q.column_blob(1)});
}

// Names without a picture are left out of the map, and a name asked for twice gives one entry. One
// error fails the whole call.
Result<std::map<std::string, std::string>> SqliteStore::picture_hashes(
    const std::vector<std::string>& names_wanted) {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> out;
    for (const auto& name : names_wanted) {
        // Built anew in each round, so the cached statement is reset before the next name is
        // bound.
        Query q(*this, "SELECT sha256 FROM pictures WHERE name = ?");
        q.text(name);
        if (q.next())
            out.emplace(name, q.column_text(0));
        if (q.failed())
            return fail(kStoreFailure);
    }
    return out;
}

}  // namespace brindlecap::service
