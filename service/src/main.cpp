// brindlecap-service: the reference service. `serve` (the default) runs it; `create-owner NAME`
// makes the first owner account, reading its password from standard input.

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "api.hpp"
#include "config.hpp"
#include "open_file_limit.hpp"
#include "server.hpp"
#include "signal_hub.hpp"
#include "sqlite_store.hpp"
#include "updates_folder.hpp"

using namespace brindlecap::service;

namespace {

void usage() {
    std::cerr
        << "usage: brindlecap-service [serve] [settings]\n"
           "       brindlecap-service create-owner NAME --config FILE   (password on stdin)\n"
           "           the settings file `serve` reads, so the owner's password hash gets\n"
           "           the service's Argon2id costs (or --db FILE and the same --argon2-* flags)\n"
           "settings:\n"
        << kConfigHelp;
}

// Returns 2 when the input is incomplete and 1 when the store or the Api refuses, the same split
// serve uses.
int create_owner(const std::string& name, const Config& config) {
    if (config.database.empty()) {
        std::cerr << "A database file is needed (--db).\n";
        return 2;
    }
    std::string password;
    // A blank line still reads as an empty password and goes on to the Api; this fails when the
    // input ends with nothing to read.
    if (!std::getline(std::cin, password)) {
        std::cerr << "Give the password on standard input.\n";
        return 2;
    }
    // Text with CRLF line ends leaves the carriage return here, and it would become part of the
    // password.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    auto store = SqliteStore::open(config.database);
    if (!store) {
        std::cerr << store.error() << "\n";
        return 1;
    }
    Api api(*store.value(), config.password_cost, config.limits, config.tokens);
    if (auto made = api.create_owner(name, password); !made) {
        std::cerr << made.error() << "\n";
        return 1;
    }
    std::cout << "Owner " << name << " created.\n";
    return 0;
}

// Builds the store, the Api, the hub and the server in that order, since later ones refer to
// earlier ones; they are destroyed in reverse. Once started, it blocks until SIGINT or SIGTERM
// arrives.
int serve(const Config& config) {
    if (auto checked = check_serve_config(config); !checked) {
        std::cerr << checked.error() << "\n";
        return 2;
    }
    if (auto warning = fit_open_file_limit(config.max_connections))
        std::cerr << *warning << "\n";
    auto store = SqliteStore::open(config.database);
    if (!store) {
        std::cerr << store.error() << "\n";
        return 1;
    }
    auto updates = UpdatesFolder::open(config.updates_dir);
    if (!updates) {
        std::cerr << updates.error() << "\n";
        return 1;
    }
    Api api(*store.value(), config.password_cost, config.limits, config.tokens);
    SignalHub hub(api, config.signal_sockets_per_account);
    api.set_listener(&hub);

    // Signals are taken synchronously, so the server threads never see them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // New threads inherit this mask, so it has to be set before the Server creates its pools and
    // threads; otherwise one of them could take the signal and sigwait would miss it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a peer that has gone could otherwise end the process.
    std::signal(SIGPIPE, SIG_IGN);

    Server server(config, api, hub, updates.value());
    if (auto started = server.start(); !started) {
        std::cerr << started.error() << "\n";
        return 1;
    }
    // The port is read back from the bound socket, and endl flushes the line before the wait
    // below.
    std::cout << "brindlecap-service listening on " << config.listen_address << ":" << server.port()
              << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
    // By now stop has joined the server's threads, so none of them can reach the hub through the
    // Api while it is taken out.
    api.set_listener(nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string command = "serve";
    // A first argument starting with -- is a setting, so "--db FILE" runs serve with both words
    // left for parse_config.
    if (!args.empty() && args.front().rfind("--", 0) != 0) {
        command = args.front();
        args.erase(args.begin());
    }
    if (command == "help" || command == "--help") {
        usage();
        return 0;
    }
    if (auto crypto = init_crypto(); !crypto) {
        std::cerr << crypto.error() << "\n";
        return 1;
    }
    std::string owner;
    if (command == "create-owner") {
        // The name must come before the flags: "create-owner --db FILE" has none and gets the
        // usage text.
        if (args.empty() || args.front().rfind("--", 0) == 0) {
            usage();
            return 2;
        }
        owner = args.front();
        args.erase(args.begin());
    } else if (command != "serve") {
        usage();
        return 2;
    }
    auto config = parse_config(args);
    if (!config) {
        std::cerr << config.error() << "\n";
        usage();
        return 2;
    }
    return command == "create-owner" ? create_owner(owner, config.value()) : serve(config.value());
}
