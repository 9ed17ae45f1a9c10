// Arbitrary input for the reference service's readers, from a client of any kind: the first
// byte picks the reader, the rest is what the client sends.
//   0, 1  the body of a sign-in or registration (no authentication yet);
//   2-4   the body of a friends, groups or administration request of a signed-in account;
//   5     signalling frames, one a line, of one socket: the first is read before authentication
//         (a seed's token signs alice in), the others are relayed; bob is online and has just
//         offered alice a connection.
// Each input starts from a fresh copy of one small database. Nothing may crash or hang; every reply
// body is JSON and every frame relayed is a JSON object with a type.

#include <unistd.h>
#include <chrono>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api.hpp"
#include "credentials.hpp"
#include "signal_hub.hpp"
#include "sqlite_store.hpp"

namespace service = brindlecap::service;

namespace {

// The seeds under fuzz/corpus/service_input use these tokens and this password.
constexpr std::string_view kOwnerToken =
    "0000000000000000000000000000000000000000000000000000000000000001";
constexpr std::string_view kAliceToken =
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr std::string_view kBobToken =
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
constexpr std::string_view kPassword = "correct horse battery staple";

// The cheapest cost libsodium allows: the readers are under test, not the hash.
constexpr service::PasswordCost kCost{1, 8192};

void check_frame(const std::string& text) {
    auto frame = nlohmann::json::parse(text, nullptr, false);
    if (!frame.is_object() || !frame.contains("type") || !frame["type"].is_string())
        std::abort();
}

class RecordingPeer : public service::SignalPeer {
  public:
    void send(std::shared_ptr<const std::string> frame) override { check_frame(*frame); }
    void close() override {}
};

struct World {
    std::unique_ptr<service::SqliteStore> store;
    std::unique_ptr<service::Api> api;
    std::unique_ptr<service::SignalHub> hub;
};

const std::string& password_hash() {
    static const std::string hash = [] {
        if (!service::init_crypto())
            std::abort();
        auto made = service::PasswordHasher(kCost).hash(kPassword);
        if (!made)
            std::abort();
        return made.value();
    }();
    return hash;
}

void add_account(service::Store& store, const std::string& name, std::string_view token,
                 bool owner) {
    service::Account a;
    a.name = name;
    a.password_hash = password_hash();
    a.status = service::AccountStatus::active;
    a.admin = owner;
    a.owner = owner;
    // Signed in now: the token lives for the whole run.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    if (!store.insert_account(a) ||
        !store.insert_token(service::token_digest(token), name, now, 20))
        std::abort();
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        std::abort();
}

// The database file of every input: the owner, and alice and bob, who are friends. Made once;
// each input starts from a copy (making the schema each time would take most of the run).
struct Template {
    std::string folder;
    std::string bytes;
};

const Template& database_template() {
    static const Template made = [] {
        // In memory where the system offers it: SQLite syncs its file at every commit.
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        std::string folder =
            (base / ("brindlecap-fuzz-service-" + std::to_string(::getpid()))).string();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/template.db";
        {
            auto opened = service::SqliteStore::open(path);
            if (!opened)
                std::abort();
            auto& store = *opened.value();
            add_account(store, "owner_one", kOwnerToken, true);
            add_account(store, "alice", kAliceToken, false);
            add_account(store, "bob", kBobToken, false);
            if (!store.make_friends("alice", "bob"))
                std::abort();
        }  // closing the last connection folds the log into the file
        static const std::string* left_behind = new std::string(folder);  // outlives the statics
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*left_behind, ignored);
        });
        return Template{folder, read_file(path)};
    }();
    return made;
}

World fresh_world() {
    const Template& t = database_template();
    const std::string path = t.folder + "/input.db";
    for (const char* suffix : {"-wal", "-shm"})
        std::filesystem::remove(path + suffix);
    write_file(path, t.bytes);
    World w;
    auto opened = service::SqliteStore::open(path);
    if (!opened)
        std::abort();
    w.store = std::move(opened.value());
    w.api = std::make_unique<service::Api>(*w.store, kCost, service::RateLimits{});
    w.hub = std::make_unique<service::SignalHub>(*w.api);
    w.api->set_listener(w.hub.get());
    return w;
}

void rest(service::Api& api, const char* path, std::string_view token, std::string_view body) {
    service::ApiRequest request;
    request.method = "POST";
    request.path = path;
    if (!token.empty())
        request.authorization = "Bearer " + std::string(token);
    request.content_type = "application/json";
    request.body = std::string(body);
    request.peer_address = "127.0.0.1";
    auto reply = api.handle(request);
    if (!reply.binary && !reply.body.empty() &&
        nlohmann::json::parse(reply.body, nullptr, false).is_discarded()) {
        std::abort();
    }
}

// A socket as the server runs one: the first frame must sign in, the rest go to the hub.
void signalling(World& w, std::string_view frames) {
    auto bob = std::make_shared<RecordingPeer>();
    if (!w.hub->attach(bob, "bob", service::token_digest(kBobToken)))
        std::abort();
    auto socket = std::make_shared<RecordingPeer>();
    bool authed = false;
    while (!frames.empty()) {
        auto end = frames.find('\n');
        std::string_view text = frames.substr(0, end);
        frames = end == std::string_view::npos ? std::string_view() : frames.substr(end + 1);
        auto frame = service::read_signal_frame(text);
        if (!frame)
            continue;
        if (authed) {
            w.hub->handle(socket.get(), *frame);
            continue;
        }
        auto token = service::auth_frame_token(*frame);
        auto caller = token ? w.api->authenticate(*token) : std::nullopt;
        if (!caller)
            break;  // the server closes the socket
        authed = true;
        if (!w.hub->attach(socket, caller->name, caller->digest))
            break;
        w.hub->handle(bob.get(),
                      nlohmann::json{{"type", "offer"}, {"to", caller->name}, {"sdp", "v=0\r\n"}});
    }
    w.hub->detach(socket.get());
    w.hub->detach(bob.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    World w = fresh_world();
    switch (data[0] % 6) {
        case 0:
            rest(*w.api, "login", {}, body);
            break;
        case 1:
            rest(*w.api, "register", {}, body);
            break;
        case 2:
            rest(*w.api, "friends", kAliceToken, body);
            break;
        case 3:
            rest(*w.api, "groups", kAliceToken, body);
            break;
        case 4:
            rest(*w.api, "admin", kOwnerToken, body);
            break;
        default:
            signalling(w, body);
            break;
    }
    w.hub->clear();
    return 0;
}
