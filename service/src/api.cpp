/*
 * Answers the service's HTTP requests: handle() checks the body's type, routes by path and method,
 * and turns the bearer token into a Caller that the signed-in handlers work for. Only login and
 * register run without a token. Handlers keep no account data of their own; they read the store on
 * each request and answer 500 when it fails. Registration, friend, group, admin and owner changes
 * check and write under writes_, so that what was checked still holds when it is written. The
 * listener, if one is set, is told of a change after it is stored and the lock is released.
 */
#include "api.hpp"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <variant>

namespace brindlecap::service {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Wall-clock time, not a steady clock: token times are kept in the store and compared later, and a
// steady clock's zero means nothing to another run.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Without a message the body stays empty, so a bare 401 or 409 carries no JSON; with one it is an
// object such as {"error":"No such account."}.
ApiReply reply(unsigned status, const std::string& message = {}) {
    ApiReply r;
    r.status = status;
    if (!message.empty())
        r.body = ordered_json{{"error", message}}.dump();
    return r;
}

ApiReply ok_json(const ordered_json& body) {
    ApiReply r;
    r.status = 200;
    r.body = body.dump();
    return r;
}

ApiReply no_content() {
    return reply(204);
}
ApiReply server_error() {
    return reply(500, "The service failed.");
}

// The body as a JSON object, or nothing.
std::optional<json> object_body(const std::string& body) {
    // With exceptions turned off, bad JSON comes back as a discarded value. Valid JSON that is no
    // object, such as [] or 3, is refused too, since the callers look up fields by name.
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

// A missing field and one of another type give the same answer, so callers need one test;
// get<std::string>() would throw on a number or null.
std::optional<std::string> string_field(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// Only text is lowered, so prefix has to be given in lowercase: "Bearer x" matches "bearer ", but
// nothing would match "Bearer ".
bool iequals_prefix(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        if (a != prefix[i])
            return false;
    }
    return true;
}

}  // namespace

Api::Api(Store& store, PasswordCost cost, RateLimits limits, TokenRules tokens)
    : Api(store, std::make_shared<const PasswordHasher>(cost), limits, tokens) {}

// All the rate limits share one window length and differ in their counts. The clock is a member,
// and the token checks and login read the time through it.
Api::Api(Store& store, std::shared_ptr<const PasswordHasher> hasher, RateLimits limits,
         TokenRules tokens)
    : store_(store),
      hasher_(std::move(hasher)),
      tokens_(tokens),
      clock_(now_ms),
      login_failures_by_address_(limits.login_per_address, limits.window),
      login_failures_by_name_(limits.login_per_name, limits.window),
      register_by_address_(limits.register_per_address, limits.window),
      register_by_name_(limits.register_per_name, limits.window),
      friend_requests_by_name_(limits.friend_requests_per_name, limits.window),
      avatar_uploads_by_name_(limits.avatar_uploads_per_name, limits.window) {
    auto hash = hasher_->hash(random_hex(16));
    if (hash)
        unknown_name_hash_ = std::move(hash.value());
}

// The form is checked first, so a malformed token costs neither a digest nor a store lookup. The
// store is asked by digest, not by the token itself.
std::optional<Api::Caller> Api::authenticate(std::string_view token) {
    if (!valid_token(token))
        return std::nullopt;
    return authenticate_digest(token_digest(token));
}

// The lifetime runs from the last recorded use, not from sign-in, so a token in use stays alive. A
// store failure and an unknown token both give nothing, which handle() answers with 401.
std::optional<Api::Caller> Api::authenticate_digest(const std::string& digest) {
    const std::int64_t now = clock_();
    const std::int64_t lifetime = tokens_.lifetime.count();
    auto use = store_.token_owner(digest, now - lifetime);
    if (!use || !use.value())
        return std::nullopt;
    // Renewed at most once a minute (or a hundredth of the lifetime), not on every request.
    const std::int64_t step = std::min<std::int64_t>(lifetime / 100, 60000);
    // With a lifetime of one hour (3600000 ms) the step is 36000 ms; from 100 minutes up it is the
    // full 60000. The recorded use may thus lag by up to one step. A failed renewal does not
    // refuse the request.
    if (now - use.value()->used_ms >= step)
        (void)store_.touch_token(digest, now);
    return Caller{std::move(use.value()->name), digest};
}

namespace {

// The media type of a Content-Type header, lowercase, without parameters.
std::string media_type(std::string_view header) {
    // " Application/JSON ; charset=utf-8" becomes "application/json". Without a semicolon, find
    // gives npos and substr keeps the whole header.
    header = header.substr(0, header.find(';'));
    while (!header.empty() && (header.back() == ' ' || header.back() == '\t'))
        header.remove_suffix(1);
    while (!header.empty() && (header.front() == ' ' || header.front() == '\t'))
        header.remove_prefix(1);
    std::string out(header);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Requests that carry a body say what it is: JSON, or raw bytes for a picture. A cross-site form
// can send neither type without a preflight, so it is refused before any work.
bool body_type_allowed(const ApiRequest& r) {
    // Requests without a body need no type, such as a GET or a logout. An empty login still fails
    // later, when its body does not parse as an object.
    if (r.body.empty())
        return true;
    const std::string type = media_type(r.content_type);
    if (r.path == "avatar")
        return type == "application/octet-stream";
    return type == "application/json";
}

}  // namespace

// The order decides which error a client sees: a wrong body type gives 415 before the path is
// looked at, an unknown path 404 without a token, and a wrong method on a signed-in path 405 only
// after the token was accepted.
ApiReply Api::handle(const ApiRequest& r) {
    const std::string& m = r.method;
    if (!body_type_allowed(r))
        return reply(415, "Expected a JSON body.");
    if (r.path == "login")
        return m == "POST" ? login(r) : reply(405);
    if (r.path == "register")
        return m == "POST" ? register_account(r) : reply(405);

    // A new signed-in path needs an entry here as well as a branch below: without the entry it
    // ends in 404, without the branch it falls through to get_picture.
    static const std::set<std::string> kKnown = {"me",    "members", "friends", "groups",
                                                 "admin", "logout",  "avatar"};
    const bool picture_path = r.path.rfind("avatar/", 0) == 0;
    if (!kKnown.count(r.path) && !picture_path)
        return reply(404);

    std::optional<Caller> caller;
    // "bearer " has 7 characters, so the 7 removed below leave just the token. Any other scheme
    // leaves caller empty and ends in 401.
    if (iequals_prefix(r.authorization, "bearer ")) {
        std::string_view token(r.authorization);
        token.remove_prefix(7);
        caller = authenticate(token);
    }
    if (!caller)
        return reply(401, "Sign in again.");
    const Caller& c = *caller;

    if (r.path == "me")
        return m == "GET" ? me(c) : reply(405);
    if (r.path == "members")
        return m == "GET" ? members(c) : reply(405);
    if (r.path == "friends")
        return m == "POST" ? friends(c, r) : reply(405);
    if (r.path == "groups")
        return m == "POST" ? groups(c, r) : reply(405);
    if (r.path == "admin") {
        if (m == "GET")
            return admin_list(c);
        if (m == "POST")
            return admin_action(c, r);
        return reply(405);
    }
    if (r.path == "logout")
        return m == "POST" ? logout(c) : reply(405);
    if (r.path == "avatar") {
        if (m == "PUT")
            return put_picture(c, r);
        if (m == "DELETE")
            return delete_picture(c);
        return reply(405);
    }
    // Every name in kKnown has returned by now, so the path starts with "avatar/", 7 characters;
    // the rest is the account name, which get_picture checks.
    return m == "GET" ? get_picture(c, r.path.substr(7)) : reply(405);
}

// Gives the two strings or the 400 to send. Their form is left to the callers, which treat it
// differently: login counts a malformed name as a failed attempt, register_account explains the
// rule.
std::variant<Api::Credentials, ApiReply> Api::read_credentials(const ApiRequest& r) {
    const auto body = object_body(r.body);
    if (!body)
        return reply(400, "Expected a JSON object.");
    auto name = string_field(*body, "username");
    auto password = string_field(*body, "password");
    if (!name || !password)
        return reply(400, "Expected username and password.");
    return Credentials{std::move(*name), std::move(*password)};
}

// Failures are counted, successes are not. The windows are asked before the password is hashed, so
// a stopped address costs no hashing.
ApiReply Api::login(const ApiRequest& r) {
    auto read = read_credentials(r);
    if (auto* refused = std::get_if<ApiReply>(&read))
        return std::move(*refused);
    const Credentials& given = std::get<Credentials>(read);
    const std::string& name = given.name;
    const std::string& password = given.password;
    const std::string& address = r.peer_address;

    // An address that keeps failing is stopped, whatever names it tries. A name that keeps
    // failing is closed to addresses that failed before, but not to one that never did: a
    // stranger's guesses cannot lock the real user out. Only well-formed names get a window of
    // their own, so made-up names cannot fill the table.
    if (login_failures_by_address_.used_up(address))
        return reply(429, "Too many attempts.");
    const bool well_formed = valid_username(name) && valid_password(password);
    // Taken before this attempt is counted. From an address without failures a closed name is
    // still tried: the right password signs in, a wrong one gets 429 instead of 401.
    const bool name_closed = well_formed && login_failures_by_name_.used_up(name);
    if (name_closed && !login_failures_by_address_.clean(address))
        return reply(429, "Too many attempts.");
    auto failed = [&] {
        login_failures_by_address_.add(address);
        if (well_formed)
            login_failures_by_name_.add(name);
        return name_closed ? reply(429, "Too many attempts.") : reply(401);
    };
    if (!well_formed)
        return failed();

    auto account = store_.find_account(name);
    if (!account)
        return server_error();
    // An unknown name is checked against a hash all the same: the answer takes as long.
    const std::string& stored =
        account.value() ? account.value()->password_hash : unknown_name_hash_;
    // Verified before the account's existence and status are tested. A pending or banned account
    // with the right password therefore gets the same answer as a wrong password, after the same
    // work.
    const bool matches = hasher_->verify(stored, password);
    if (!account.value() || !matches || account.value()->status != AccountStatus::active)
        return failed();
    const Account& a = *account.value();
    // A hash with other costs (made before a change of cost, or by create-owner without the
    // service's settings) takes another time to check than the stand-in: while the password is at
    // hand it gets the current costs, so every account's check converges on the stand-in's.
    if (hasher_->needs_rehash(a.password_hash)) {
        if (auto fresh = hasher_->hash(password))
            (void)store_.set_password_hash(a.name, fresh.value());
    }

    // Outdated tokens are cleared at sign-in, with the same cutoff that authenticate_digest uses.
    // The result is ignored because that check refuses them anyway.
    const std::int64_t now = clock_();
    (void)store_.delete_tokens_used_before(now - tokens_.lifetime.count());
    // The plain token exists only here and in the reply; the store gets its digest. Insertion
    // returns the digests that had to go under the per-account limit, and the listener is told
    // that each is closed.
    const std::string token = new_token();
    auto dropped = store_.insert_token(token_digest(token), a.name, now, tokens_.per_account);
    if (!dropped)
        return server_error();
    if (listener_) {
        for (const auto& digest : dropped.value())
            listener_->token_closed(digest);
    }
    return ok_json(
        {{"token", token}, {"username", a.name}, {"admin", a.admin}, {"owner", a.owner}});
}

// The name is looked up twice: once before hashing, to refuse a taken name cheaply, and once under
// the lock, where the answer counts.
ApiReply Api::register_account(const ApiRequest& r) {
    auto read = read_credentials(r);
    if (auto* refused = std::get_if<ApiReply>(&read))
        return std::move(*refused);
    const auto& [name, password] = std::get<Credentials>(read);
    // Every access request counts, on its address and on its name.
    const bool address_allowed = register_by_address_.allow(r.peer_address);
    // Both windows are asked before either answer is tested, so an attempt refused for its address
    // still counts on its name. A malformed name skips its window and is refused with 400 below.
    const bool name_allowed = !valid_username(name) || register_by_name_.allow(name);
    if (!address_allowed || !name_allowed)
        return reply(429, "Too many attempts.");

    if (!valid_username(name))
        return reply(400, "User names are 3 to 24 of a-z, 0-9 and _.");
    if (!valid_password(password))
        return reply(400, "Passwords are 15 to 128 characters.");
    {
        auto existing = store_.find_account(name);
        if (!existing)
            return server_error();
        if (existing.value())
            return reply(409);
    }
    // Hashing is slow: done before taking the write lock, checked again under it.
    auto hash = hasher_->hash(password);
    if (!hash)
        return server_error();
    {
        // Two registrations of one name can both pass the first lookup while they hash. The second
        // to get the lock finds the account here and gets 409.
        std::lock_guard lock(writes_);
        auto existing = store_.find_account(name);
        if (!existing)
            return server_error();
        if (existing.value())
            return reply(409);
        Account a;
        a.name = name;
        a.password_hash = std::move(hash.value());
        // login accepts only active accounts, so this one cannot sign in until an admin approves
        // it.
        a.status = AccountStatus::pending;
        if (!store_.insert_account(a))
            return server_error();
    }
    // Nobody besides the admins is named: they are the ones who can act on the new account.
    notify_admins({});
    return no_content();
}

ApiReply Api::me(const Caller& c) {
    auto account = store_.find_account(c.name);
    if (!account)
        return server_error();
    // The token was accepted but its account is gone, so the client is sent back to sign in.
    if (!account.value())
        return reply(401);
    const Account& a = *account.value();
    ordered_json out{{"username", a.name}, {"admin", a.admin}, {"owner", a.owner}};
    // Only admins get the pending field; for others it is absent, not false.
    if (a.admin) {
        auto pending = store_.any_pending();
        if (!pending)
            return server_error();
        out["pending"] = pending.value();
    }
    return ok_json(out);
}

// Gathers in one answer what the user can see: friends, requests both ways, groups and picture
// hashes. One failed read fails the whole answer, so a client does not take a partial list for the
// truth.
ApiReply Api::members(const Caller& c) {
    auto friends_list = store_.friends_of(c.name);
    auto incoming = store_.incoming_of(c.name);
    auto outgoing = store_.outgoing_of(c.name);
    auto group_list = store_.groups_of(c.name);
    auto peers = store_.chat_peers(c.name);
    if (!friends_list || !incoming || !outgoing || !group_list || !peers)
        return server_error();
    // The caller is added to the chat peers so that the answer covers their own picture too.
    std::vector<std::string> pictured = peers.value();
    pictured.push_back(c.name);
    auto hashes = store_.picture_hashes(pictured);
    if (!hashes)
        return server_error();

    // Started as an array, and avatars as an object, because a default JSON value is null: a user
    // without groups gets [], not null.
    ordered_json groups_json = ordered_json::array();
    for (const auto& g : group_list.value())
        groups_json.push_back(ordered_json{{"id", g.id}, {"members", g.members}});
    ordered_json avatars = ordered_json::object();
    for (const auto& [name, hash] : hashes.value())
        avatars[name] = hash;
    return ok_json({{"friends", friends_list.value()},
                    {"incoming", incoming.value()},
                    {"outgoing", outgoing.value()},
                    {"groups", groups_json},
                    {"avatars", avatars}});
}

// A request is stored with a direction, sender first: incoming is (other, caller) and outgoing is
// (caller, other). Accept and decline work on the first, cancel on the second.
ApiReply Api::friends(const Caller& c, const ApiRequest& r) {
    const auto body = object_body(r.body);
    if (!body)
        return reply(400, "Expected a JSON object.");
    const auto name = string_field(*body, "username");
    const auto action = string_field(*body, "action");
    if (!name || !action)
        return reply(400, "Expected username and action.");
    static const std::set<std::string> kActions = {"request", "accept", "decline", "cancel",
                                                   "remove"};
    if (!kActions.count(*action))
        return reply(400, "Unknown action.");
    if (*name == c.name)
        return reply(403, "That is your own account.");
    if (!valid_username(*name))
        return reply(404, "No such account.");

    const std::string& other = *name;
    // Only the request action counts, since it can reach strangers. It counts before the account
    // is looked up, so requests that end in 404 or 409 use up the window too.
    if (*action == "request" && !friend_requests_by_name_.allow(c.name))
        return reply(429, "Too many attempts.");
    {
        // The three reads and the write they decide form one step. Without the lock, two users
        // asking each other at once could both miss the other's request and leave two open
        // requests instead of a friendship.
        std::lock_guard lock(writes_);
        auto friends_now = store_.are_friends(c.name, other);
        auto incoming = store_.request_exists(other, c.name);
        auto outgoing = store_.request_exists(c.name, other);
        if (!friends_now || !incoming || !outgoing)
            return server_error();
        Status done;
        // If alice has asked bob and bob now sends a request to alice, incoming is true and they
        // become friends at once, with no accept needed.
        if (*action == "request") {
            auto target = store_.find_account(other);
            if (!target)
                return server_error();
            if (!target.value() || target.value()->status != AccountStatus::active)
                return reply(404, "No such account.");
            if (friends_now.value() || outgoing.value())
                return reply(409);
            // Both asked: that is a friendship.
            done = incoming.value() ? store_.make_friends(c.name, other)
                                    : store_.insert_request(c.name, other);
        } else if (*action == "accept") {
            if (friends_now.value())
                return reply(409);
            if (!incoming.value())
                return reply(404, "No such request.");
            done = store_.make_friends(c.name, other);
        } else if (*action == "decline") {
            if (!incoming.value())
                return reply(404, "No such request.");
            done = store_.delete_request(other, c.name);
        } else if (*action == "cancel") {
            if (!outgoing.value())
                return reply(404, "No such request.");
            done = store_.delete_request(c.name, other);
        } else {
            // Only "remove" gets here: kActions has refused other words. An action added to that
            // set needs a branch of its own, or it would end the friendship.
            if (!friends_now.value())
                return reply(404, "Not a friend.");
            done = store_.delete_friendship(c.name, other);
        }
        if (!done)
            return server_error();
    }
    // Both sides' lists changed, so both are told; by now the lock is released, and a slow
    // listener does not hold up other writers.
    notify({c.name, other});
    return no_content();
}

ApiReply Api::groups(const Caller& c, const ApiRequest& r) {
    const auto body = object_body(r.body);
    if (!body)
        return reply(400, "Expected a JSON object.");
    const auto it = body->find("members");
    if (it == body->end() || !it->is_array())
        return reply(400, "Expected members.");
    std::vector<std::string> chosen;
    for (const auto& entry : *it) {
        if (!entry.is_string())
            return reply(400, "Members are user names.");
        chosen.push_back(entry.get<std::string>());
    }
    // The caller is not counted here and joins below, so a group has 3 to 10 members.
    if (chosen.size() < 2 || chosen.size() > 9)
        return reply(400, "Choose 2 to 9 friends.");
    std::set<std::string> distinct(chosen.begin(), chosen.end());
    // The set drops repeats, so a smaller size means that a name came twice; otherwise
    // ["bob","bob"] would pass as two friends.
    if (distinct.size() != chosen.size())
        return reply(400, "A member is named twice.");
    if (distinct.count(c.name))
        return reply(400, "You are in the group already.");

    Group g;
    g.id = random_hex(16);
    g.members.push_back(c.name);
    {
        // The friendships are checked under the lock that friends() takes to remove one, so none
        // can end between its check and the insertion. One name that is no friend refuses the
        // whole group, and nothing is stored.
        std::lock_guard lock(writes_);
        for (const auto& name : chosen) {
            auto is_friend = store_.are_friends(c.name, name);
            if (!is_friend)
                return server_error();
            if (!is_friend.value())
                return reply(403, "Groups are made of friends.");
            g.members.push_back(name);
        }
        if (!store_.insert_group(g, now_ms()))
            return server_error();
    }
    notify(g.members);
    return ok_json({{"id", g.id}});
}

// The admin flag is read from the store on each call, not taken from the sign-in, so a demotion
// takes effect with the next request.
ApiReply Api::admin_list(const Caller& c) {
    auto me_account = store_.find_account(c.name);
    if (!me_account)
        return server_error();
    if (!me_account.value() || !me_account.value()->admin)
        return reply(403);
    auto accounts = store_.list_accounts();
    if (!accounts)
        return server_error();
    ordered_json out = ordered_json::array();
    for (const auto& a : accounts.value())
        out.push_back(ordered_json{{"username", a.name},
                                   {"admin", a.admin},
                                   {"status", status_name(a.status)},
                                   {"owner", a.owner}});
    return ok_json(out);
}

// The steps allowed are pending to active (approve), pending or active to banned (ban) and banned
// to active (unban). An action whose result is already there answers 409.
ApiReply Api::admin_action(const Caller& c, const ApiRequest& r) {
    const auto body = object_body(r.body);
    if (!body)
        return reply(400, "Expected a JSON object.");
    const auto name = string_field(*body, "username");
    const auto action = string_field(*body, "action");
    if (!name || !action)
        return reply(400, "Expected username and action.");
    static const std::set<std::string> kActions = {"approve", "ban", "unban", "promote", "demote"};
    if (!kActions.count(*action))
        return reply(400, "Unknown action.");

    // Carries the ban out of the locked block, so the listener hears of it after the lock is
    // released and only if the store took it.
    bool closed = false;
    {
        std::lock_guard lock(writes_);
        // The actor is read again under the lock, so an admin demoted a moment ago cannot finish
        // an action begun before.
        auto actor = store_.find_account(c.name);
        if (!actor)
            return server_error();
        if (!actor.value() || !actor.value()->admin)
            return reply(403);
        auto target_found = store_.find_account(*name);
        if (!target_found)
            return server_error();
        if (!target_found.value())
            return reply(404, "No such account.");
        const Account& target = *target_found.value();
        const bool actor_owner = actor.value()->owner;
        // Nobody acts on themselves or on the owner; only the owner acts on an admin.
        if (target.name == c.name || target.owner || (target.admin && !actor_owner))
            return reply(403);

        Status done;
        if (*action == "approve") {
            if (target.status != AccountStatus::pending)
                return reply(409);
            done = store_.set_status(target.name, AccountStatus::active);
        } else if (*action == "ban") {
            if (target.status == AccountStatus::banned)
                return reply(409);
            done = store_.set_status(target.name, AccountStatus::banned);
            // The status stops new sign-ins; tokens given out earlier have to be deleted as well.
            // They are deleted only if the status was stored, and done then holds the second
            // result.
            if (done)
                done = store_.delete_tokens_of(target.name);
            closed = true;
        } else if (*action == "unban") {
            if (target.status != AccountStatus::banned)
                return reply(409);
            done = store_.set_status(target.name, AccountStatus::active);
        } else if (*action == "promote") {
            if (target.admin)
                return reply(409);
            // A pending or banned account has to be approved or unbanned before it can become an
            // admin.
            if (target.status != AccountStatus::active)
                return reply(403);
            done = store_.set_admin(target.name, true);
        } else {
            // The target is an admin past this test, so the rule above has already limited
            // demotion to the owner, while promotion is open to any admin.
            if (!target.admin)
                return reply(409);
            done = store_.set_admin(target.name, false);
        }
        if (!done)
            return server_error();
    }
    if (closed && listener_)
        listener_->account_closed(*name);
    // The target is named apart because the admin list may not hold it: someone just demoted is no
    // longer in it but has to learn of the change.
    notify_admins({*name});
    return no_content();
}

// Ends this one sign-in by its digest; the account's other tokens stay valid. The listener is told
// after the token is deleted.
ApiReply Api::logout(const Caller& c) {
    if (!store_.delete_token(c.digest))
        return server_error();
    if (listener_)
        listener_->token_closed(c.digest);
    return no_content();
}

ApiReply Api::put_picture(const Caller& c, const ApiRequest& r) {
    // Each upload tells every online chat partner: counted like friend requests.
    if (!avatar_uploads_by_name_.allow(c.name))
        return reply(429, "Too many attempts.");
    // An empty body passes the type check in handle() and is refused here. The upload has been
    // counted by then, whatever its size.
    if (r.body.size() != kPictureBytes)
        return reply(400, "A picture is exactly 49152 bytes.");
    // The hash is stored with the bytes, so members() can list hashes without sending pictures.
    if (!store_.set_picture(c.name, Picture{sha256_hex(r.body), r.body}))
        return server_error();
    auto peers = store_.chat_peers(c.name);
    if (!peers)
        return server_error();
    peers.value().push_back(c.name);
    notify(peers.value());
    return no_content();
}

// Without a picture the answer is the same 204, but nobody is told, so repeated deletes cause no
// notices.
ApiReply Api::delete_picture(const Caller& c) {
    auto had = store_.picture(c.name);
    if (!had)
        return server_error();
    if (!had.value())
        return no_content();
    if (!store_.delete_picture(c.name))
        return server_error();
    auto peers = store_.chat_peers(c.name);
    if (!peers)
        return server_error();
    peers.value().push_back(c.name);
    notify(peers.value());
    return no_content();
}

// Your own picture needs no further check; another's is given only to someone who shares a chat
// with that account. That test comes before the lookup, so a stranger gets 403 whether or not a
// picture exists.
ApiReply Api::get_picture(const Caller& c, const std::string& name) {
    if (!valid_username(name))
        return reply(404);
    if (name != c.name) {
        auto peers = store_.chat_peers(c.name);
        if (!peers)
            return server_error();
        if (std::find(peers.value().begin(), peers.value().end(), name) == peers.value().end())
            return reply(403);
    }
    auto picture = store_.picture(name);
    if (!picture)
        return server_error();
    if (!picture.value())
        return reply(404);
    ApiReply r;
    r.status = 200;
    // Tells the sender that the body is raw bytes, not JSON like the other replies.
    r.binary = true;
    r.body = std::move(picture.value()->bytes);
    return r;
}

// This makes the first admin: registered accounts start pending, and approving or promoting one
// takes an admin. Hence this account is active at once.
Status Api::create_owner(const std::string& name, const std::string& password) {
    if (!valid_username(name))
        return fail("A user name is 3 to 24 of a-z, 0-9 and _.");
    if (!valid_password(password))
        return fail("A password is 15 to 128 characters.");
    auto hash = hasher_->hash(password);
    if (!hash)
        return hash.failure();
    // Taken after the slow hashing. The owner test and the insertion share the lock, so two calls
    // on this object cannot both find the place free.
    std::lock_guard lock(writes_);
    auto owner = store_.has_owner();
    if (!owner)
        return owner.failure();
    if (owner.value())
        return fail("This service has an owner already.");
    auto existing = store_.find_account(name);
    if (!existing)
        return existing.failure();
    if (existing.value())
        return fail("The name " + name + " is taken.");
    Account a;
    a.name = name;
    a.password_hash = std::move(hash.value());
    a.status = AccountStatus::active;
    a.admin = true;
    a.owner = true;
    return store_.insert_account(a);
}

Result<bool> Api::shares_chat(const std::string& a, const std::string& b,
                              const std::string& group_id) {
    // An empty group id means a direct chat, which takes a friendship; otherwise both have to be
    // members of the group, friends or not.
    if (group_id.empty())
        return store_.are_friends(a, b);
    auto first = store_.is_group_member(group_id, a);
    // Returns a failure or a plain false as it came, without asking about b.
    if (!first || !first.value())
        return first;
    return store_.is_group_member(group_id, b);
}

Result<std::vector<std::string>> Api::chat_peers(const std::string& name) {
    return store_.chat_peers(name);
}

void Api::notify(const std::vector<std::string>& names) {
    if (listener_)
        listener_->accounts_changed(names);
}

// Call this after the change is stored, as the admin list is read here. A name can appear twice:
// someone just promoted comes both through also and from the list. If the list cannot be read, the
// names in also are still told.
void Api::notify_admins(std::vector<std::string> also) {
    if (!listener_)
        return;
    auto admins = store_.admin_names();
    if (admins)
        also.insert(also.end(), admins.value().begin(), admins.value().end());
    listener_->accounts_changed(also);
}

}  // namespace brindlecap::service
