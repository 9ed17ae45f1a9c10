// Load run of the reference service on loopback: N authenticated WebSocket clients held at once,
// the presence fan-out when one user with all of them as friends signs in, and the one-way
// latency of relayed offers and answers. The server runs in this process, the clients in a
// child process (each side then holds one descriptor per client).
//
//   bench_service [--clients N] [--relays M] [--chains C] [--client-threads T]
//                 [--server-threads T] [--workers W]
// Goal: 10,000 sockets held, p99 relay latency below 10 ms.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api.hpp"
#include "credentials.hpp"
#include "fixtures.hpp"
#include "server.hpp"
#include "signal_hub.hpp"
#include "sqlite_store.hpp"
#include "updates_folder.hpp"

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace brindlecap::service;

namespace {

struct Options {
    std::size_t clients = 500;
    std::size_t relays = 2000;
    std::size_t chains = 16;
    unsigned client_threads = 4;
    unsigned server_threads = 4;
    unsigned workers = 4;
};

// Readings are only compared with each other. Both ends of a latency are stamped in the client
// process, so they come from the same clock.
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The stream runs on its own strand, so handlers of one client do not overlap even though several
// threads run the io_context; that is why buffer_ and out_ have no mutex. Each pending handler
// holds a shared_ptr, so a client must be created with make_shared and lives at least until its
// last operation ends.
class Client : public std::enable_shared_from_this<Client> {
  public:
    using OnFrame = std::function<void(Client&, const json&)>;

    Client(net::io_context& ioc, ssl::context& tls, std::size_t position, std::string user,
           std::string token)
        : index(position),
          name(std::move(user)),
          ws_(net::make_strand(ioc), tls),
          token_(std::move(token)) {}

    // Runs connect, TLS handshake, WebSocket handshake and the auth frame in sequence, each
    // started from the handler of the one before. A failing step calls on_fail_ and starts nothing
    // further. The callbacks are stored first because a handler may run on another thread as soon
    // as async_connect is called.
    void start(const tcp::endpoint& endpoint, OnFrame on_frame, std::function<void()> on_fail) {
        on_frame_ = std::move(on_frame);
        on_fail_ = std::move(on_fail);
        beast::get_lowest_layer(ws_).async_connect(endpoint, [self = shared_from_this(),
                                                              endpoint](beast::error_code ec) {
            if (ec)
                return self->on_fail_();
            // Without no_delay a small frame could wait for the acknowledgement of an earlier one,
            // and that wait would show up as relay latency. An error here only affects timing, so
            // it is dropped.
            beast::error_code ignored;
            beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), ignored);
            self->ws_.next_layer().async_handshake(
                ssl::stream_base::client, [self, endpoint](beast::error_code ec2) {
                    if (ec2)
                        return self->on_fail_();
                    self->ws_.async_handshake(
                        "127.0.0.1:" + std::to_string(endpoint.port()), "/v1/signal",
                        [self](beast::error_code ec3) {
                            if (ec3)
                                return self->on_fail_();
                            // The auth frame is queued before any other frame of this client. Its
                            // write and the first read may then be pending together: the stream
                            // allows one of each at a time.
                            self->send(json{{"type", "auth"}, {"token", self->token_}}.dump());
                            self->read();
                        });
                });
        });
    }

    // May be called from any thread, since the queue is touched only on the strand.
    void send(std::string text) {
        net::post(ws_.get_executor(),
                  [self = shared_from_this(), text = std::move(text)]() mutable {
                      self->out_.push_back(std::move(text));
                      // A size of 1 means that no write is under way, so this one starts it. Of
                      // three quick sends the first finds size 1 and writes; the others find 2 and
                      // 3 and are picked up by the write handler. Starting a write for each would
                      // overlap writes, which the stream does not allow.
                      if (self->out_.size() == 1)
                          self->write();
                  });
    }

    // Closes the TCP socket directly, without a WebSocket or TLS goodbye. Pending reads and writes
    // then end with an error, and their handlers return without starting new ones, which releases
    // the references they hold. Posted to the strand because the socket must not be used from two
    // threads at once.
    void close() {
        net::post(ws_.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            beast::get_lowest_layer(self->ws_).socket().close(ec);
        });
    }

    const std::size_t index;
    const std::string name;
    // Set by the first presence frame; the exchange in on_frame makes sure a client is counted
    // once.
    std::atomic<bool> ready{false};
    // 0 until this client first sees "star" online; the change from 0 is what counts it in the
    // fan-out.
    std::atomic<std::int64_t> mark_ns{0};

  private:
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return;
            const auto frame =
                json::parse(beast::buffers_to_string(self->buffer_.data()), nullptr, false);
            // async_read appends to the buffer, so without this the next frame would be parsed
            // together with the current one. The next read starts after the callback returns,
            // which keeps the frames of one client in order.
            self->buffer_.consume(self->buffer_.size());
            self->on_frame_(*self, frame);
            self->read();
        });
    }

    void write() {
        ws_.text(true);
        // The buffer only points at the string, so the front element stays queued until the
        // handler runs. Adding to the back of a deque does not move existing elements, so send()
        // may queue more meanwhile.
        ws_.async_write(net::buffer(out_.front()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec)
                                return;
                            self->out_.pop_front();
                            if (!self->out_.empty())
                                self->write();
                        });
    }

    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> out_;
    std::string token_;
    OnFrame on_frame_;
    std::function<void()> on_fail_;
};

// Filled from several client threads at once, hence the mutex in add().
struct Latencies {
    std::mutex mutex;
    std::vector<double> ms;
    void add(double v) {
        std::lock_guard lock(mutex);
        ms.push_back(v);
    }
};

// Nearest-rank percentile; v is a copy because it gets sorted. For 4 values and p = 0.5 the index
// is 0.5 * 3 + 0.5 = 2, the upper of the two middle ones. For 2000 values and p = 0.99 it is 1979
// (1979.51 cut down). An empty list gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void print_figures(const char* what, const std::vector<double>& v) {
    std::printf("%-34s n=%zu  p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", what, v.size(),
                percentile(v, 0.5), percentile(v, 0.99),
                v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()));
}

// Polls every 2 ms on the calling thread, so the condition should read atomics or data that no
// other thread changes. The condition is tested before the limit, and a time measured around this
// call can be about 2 ms too long.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Each client holds two descriptors in this process (its socket and the server's side).
std::size_t raise_file_limit(std::size_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_max < wanted) {
        // Allowed with CAP_SYS_RESOURCE; otherwise the soft limit goes up to the hard one.
        rlimit higher{wanted, wanted};
        // limit changes only on success, so after a refusal the clamp below still works with the
        // old hard limit.
        if (setrlimit(RLIMIT_NOFILE, &higher) == 0)
            limit = higher;
    }
    // The inner min stops at the hard limit, the outer max avoids lowering a soft limit that is
    // already higher. Soft 1024, hard 4096 and wanted 10256 give 4096; soft 65536 and wanted 756
    // stay at 65536.
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, wanted));
    setrlimit(RLIMIT_NOFILE, &limit);
    // Read back so that the caller gets the limit in force, whether or not the call above
    // succeeded.
    getrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<std::size_t>(limit.rlim_cur);
}

// Takes the arguments in pairs of key and value. A key without a value is not visited by the loop;
// the parity test at the end rejects it: "--clients 100 --relays" makes argc 4, which is even.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const auto value = static_cast<std::size_t>(std::stoull(argv[i + 1]));
        if (key == "--clients")
            o.clients = value;
        else if (key == "--relays")
            o.relays = value;
        else if (key == "--chains")
            o.chains = value;
        else if (key == "--client-threads")
            o.client_threads = static_cast<unsigned>(value);
        else if (key == "--server-threads")
            o.server_threads = static_cast<unsigned>(value);
        else if (key == "--workers")
            o.workers = static_cast<unsigned>(value);
        else
            return false;
    }
    // With a single client the ring would make user0 its own friend, since (0 + 1) % 1 is 0.
    return (argc % 2) == 1 && o.clients >= 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering shows the lines of both processes as they are printed. It also leaves no
    // finished line in the buffer at fork(), which the child would otherwise print a second time.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: bench_service [--clients N>=2] [--relays M] [--chains C] "
                     "[--client-threads T] [--server-threads T] [--workers W]\n");
        return 2;
    }
    if (!init_crypto())
        return 1;

    testing::TempFolder dir;
    testing::write_test_certificate(dir.path());
    Config config;
    // Port 0 lets the system pick a free port; the parent reads it back with server.port() and
    // passes it to the child.
    config.port = 0;
    config.cert_file = (dir.path() / "cert.pem").string();
    config.key_file = (dir.path() / "key.pem").string();
    config.database = (dir.path() / "bench.sqlite").string();
    config.io_threads = o.server_threads;
    config.workers = o.workers;
    // The margin leaves room for "star", which signs in on top of the N clients.
    config.max_connections = o.clients + 100;
    config.max_connections_per_address = config.max_connections;  // every client is on loopback
    config.auth_timeout = std::chrono::seconds(60);

    auto opened = SqliteStore::open(config.database);
    if (!opened)
        return 1;
    SqliteStore& store = *opened.value();

    // Accounts straight into the store: user i is friends with i+1 (a ring), and "star" with all.
    const auto t_setup = Clock::now();
    const std::int64_t signed_in_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count();
    std::vector<std::string> names;
    std::vector<std::string> tokens;
    // Returns the token itself, which a client later sends in its auth frame, while the store gets
    // only its digest. The clients sign in by token, so the password hash is a filler and no time
    // goes into hashing.
    auto add_account = [&](const std::string& name) {
        Account a;
        a.name = name;
        a.password_hash = "unused";
        a.status = AccountStatus::active;
        (void)store.insert_account(a);
        std::string token = new_token();
        (void)store.insert_token(token_digest(token), name, signed_in_ms, 1);
        return token;
    };
    for (std::size_t i = 0; i < o.clients; ++i) {
        names.push_back("user" + std::to_string(i));
        tokens.push_back(add_account(names.back()));
    }
    const std::string star_token = add_account("star");
    // A second loop, because user i needs the account of user i+1 to exist. With N = 3 the ring is
    // 0-1, 1-2, 2-0. The relays below run along these edges, so sender and receiver are friends.
    for (std::size_t i = 0; i < o.clients; ++i) {
        (void)store.make_friends(names[i], names[(i + 1) % o.clients]);
        (void)store.make_friends("star", names[i]);
    }
    std::printf("set-up of %zu accounts: %.2f s\n", o.clients + 1,
                std::chrono::duration<double>(Clock::now() - t_setup).count());

    // The clients run in a child process, so each side needs one descriptor per client.
    int port_pipe[2];
    int ready_pipe[2];
    int go_pipe[2];
    // The three pipes set the order of the two processes: the parent sends the port, the child
    // reports that its sockets are up, and the parent lets it go on after printing its own count.
    if (pipe(port_pipe) != 0 || pipe(ready_pipe) != 0 || pipe(go_pipe) != 0)
        return 1;
    // Forked before the server and the client threads exist, because a child gets only the thread
    // that called fork().
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child > 0) {
        raise_file_limit(o.clients + 256);
        Api api(store, config.password_cost, config.limits, config.tokens);
        SignalHub hub(api);
        api.set_listener(&hub);
        auto updates = UpdatesFolder::open("");
        Server server(config, api, hub, updates.value());
        if (auto started = server.start(); !started) {
            std::fprintf(stderr, "%s\n", started.error().c_str());
            // The child is waiting for the port and keeps its own copy of the pipe's write end, so
            // it would see no end of file. It has to be killed, then reaped.
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return 1;
        }
        const std::uint16_t port = server.port();
        char byte = 0;
        // The read blocks until the child has finished connecting. The child then waits for the go
        // byte, so the count is taken before "star" signs in.
        if (write(port_pipe[1], &port, sizeof port) == sizeof port &&
            read(ready_pipe[0], &byte, 1) == 1) {
            std::printf("server sockets held: %zu\n", hub.sockets());
            (void)!write(go_pipe[1], "g", 1);
        }
        // The server has to keep running until the child exits, since all measurements use it. The
        // child's exit code becomes that of the whole run; death by a signal gives 1.
        int status = 0;
        waitpid(child, &status, 0);
        server.stop();
        // hub is declared after api and so is destroyed first; clearing the listener leaves api
        // without a pointer to it.
        api.set_listener(nullptr);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }

    std::uint16_t port = 0;
    if (read(port_pipe[0], &port, sizeof port) != sizeof port)
        _exit(1);
    const std::size_t files = raise_file_limit(o.clients + 64);
    if (files < o.clients + 32)
        std::fprintf(stderr, "open-file limit %zu is too low for %zu clients; expect failures\n",
                     files, o.clients);
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);

    net::io_context ioc;
    // The threads start before there is any work; without the guard run() would return at once.
    auto guard = net::make_work_guard(ioc);
    ssl::context tls(ssl::context::tls_client);
    tls.load_verify_file(config.cert_file);
    tls.set_verify_mode(ssl::verify_peer);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < o.client_threads; ++i)
        threads.emplace_back([&ioc] { ioc.run(); });

    std::atomic<std::size_t> ready{0};
    std::atomic<std::size_t> failed{0};
    std::atomic<bool> fanout_phase{false};
    std::atomic<std::size_t> fanout_seen{0};
    std::atomic<std::int64_t> fanout_start{0};
    Latencies fanout;
    Latencies relay;
    std::atomic<std::size_t> relays_done{0};
    std::vector<std::shared_ptr<Client>> clients;
    const std::string padding(1500, 'a');  // an SDP is a few kilobytes
    // At most one chain per two clients, and at least one: 500 clients allow the default 16, 10
    // clients cut it to 5.
    const std::size_t chains = std::max<std::size_t>(1, std::min(o.chains, o.clients / 2));

    // Chain k walks the pairs (k + j*chains, +1); each relay is one offer or one answer.
    // Each offer makes two relays (the offer and its answer); chains stop at the total.
    const std::size_t total_offers = std::max<std::size_t>(1, o.relays / 2);
    // Shared by the chains: each offer claims one number, and a chain that draws one at or past
    // the total ends there. The default 2000 relays make 1000 offers; an odd 2001 also makes 1000.
    std::atomic<std::size_t> offers_started{0};
    std::function<void(std::size_t, std::size_t)> start_offer = [&](std::size_t chain,
                                                                    std::size_t step) {
        if (offers_started.fetch_add(1) >= total_offers)
            return;
        // Wrapping at a multiple of the chain count keeps two chains off the same pair.
        const std::size_t from = (chain + step * chains) % (chains * (o.clients / chains));
        // With 500 clients and 16 chains the sender index wraps at 16 * 31 = 496: chain 3 sends
        // from 3, 19, 35 and so on to 483, then from 3 again. The modulo here matters when the
        // last user sends: with 10 clients and 5 chains, user 9 sends to user 0.
        const std::size_t to = (from + 1) % o.clients;
        // The time, chain and step travel inside the sdp text, so the receiver needs no shared
        // table to match a frame to its chain. The stamp is taken before the JSON is built and
        // queued, so that work is part of the latency.
        clients[from]->send(json{
            {"type", "offer"},
            {"to", names[to]},
            {"sdp",
             "t=" + std::to_string(now_ns()) + ";c=" + std::to_string(chain) +
                 ";s=" + std::to_string(step) + ";" +
                 padding}}.dump());
    };

    // Shared by the N clients and run on any client thread. It uses locals of main by reference,
    // so the threads have to be joined before main gives those up.
    auto on_frame = [&](Client& c, const json& frame) {
        const std::string type = frame.value("type", "");
        if (type == "presence") {
            if (!c.ready.exchange(true))
                ++ready;
            if (fanout_phase) {
                const auto& online = frame["online"];
                // The exchange returns 0 only the first time, so later presence frames that still
                // list "star" add no second sample.
                if (std::find(online.begin(), online.end(), "star") != online.end() &&
                    c.mark_ns.exchange(now_ns()) == 0) {
                    fanout.add(static_cast<double>(c.mark_ns - fanout_start) / 1e6);
                    ++fanout_seen;
                }
            }
            return;
        }
        if (type != "offer" && type != "answer")
            return;
        const std::string sdp = frame.value("sdp", "");
        std::int64_t sent = 0;
        std::size_t chain = 0;
        std::size_t step = 0;
        if (std::sscanf(sdp.c_str(), "t=%ld;c=%zu;s=%zu;", &sent, &chain, &step) != 3)
            return;
        relay.add(static_cast<double>(now_ns() - sent) / 1e6);
        ++relays_done;
        if (type == "offer") {
            // The answer carries a fresh stamp, so each sample is one direction through the server
            // and not a round trip.
            c.send(json{{"type", "answer"},
                        {"to", frame.value("from", "")},
                        {"sdp", "t=" + std::to_string(now_ns()) + ";c=" + std::to_string(chain) +
                                    ";s=" + std::to_string(step) + ";" + padding}}
                       .dump());
        } else {
            // The answer has reached the client that made the offer, so the chain takes its next
            // step. A chain thus has one frame on its way at a time, and the number of chains sets
            // how many relays run in parallel.
            start_offer(chain, step + 1);
        }
    };
    auto on_fail = [&] { ++failed; };

    const auto t_connect = Clock::now();
    // Every 200 clients the loop waits until all but about 100 have finished: after client 199 it
    // goes on once ready + failed reaches 99.
    for (std::size_t i = 0; i < o.clients; ++i) {
        clients.push_back(std::make_shared<Client>(ioc, tls, i, names[i], tokens[i]));
        clients.back()->start(endpoint, on_frame, on_fail);
        // Pace the handshakes a little so the listen backlog never overflows.
        if (i % 200 == 199)
            wait_until([&] { return ready + failed + 100 >= i; }, std::chrono::seconds(60));
    }
    // Failures count too, so a refused client does not hold the run until the limit.
    const bool all_ready =
        wait_until([&] { return ready + failed >= o.clients; }, std::chrono::seconds(300));
    const double connect_s = std::chrono::duration<double>(Clock::now() - t_connect).count();
    std::printf("sockets authenticated and held: %zu of %zu (%zu failed) in %.2f s%s\n",
                ready.load(), o.clients, failed.load(), connect_s, all_ready ? "" : " (timed out)");
    {
        char byte = 0;
        if (write(ready_pipe[1], "r", 1) != 1 || read(go_pipe[0], &byte, 1) != 1)
            _exit(1);
    }

    // Fan-out: one sign-in whose presence reaches every client.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Set before "star" connects, so that its first appearance is not missed.
    fanout_phase = true;
    auto star = std::make_shared<Client>(ioc, tls, o.clients, "star", star_token);
    // Taken before the connect, so a fan-out figure includes the TCP, TLS and WebSocket handshakes
    // and the sign-in of "star" as well as the delivery.
    fanout_start = now_ns();
    star->start(
        endpoint, [&](Client&, const json&) {}, on_fail);
    // Compared with ready and not with N, so clients that failed to connect are not waited for.
    const bool fanned = wait_until([&] { return fanout_seen >= ready; }, std::chrono::seconds(120));
    print_figures(fanned ? "presence fan-out after one login:" : "presence fan-out (incomplete):",
                  fanout.ms);

    // Relay: chains of offer -> answer -> next offer, in parallel.
    const auto t_relay = Clock::now();
    for (std::size_t k = 0; k < chains; ++k)
        start_offer(k, 0);
    const bool relayed =
        wait_until([&] { return relays_done >= 2 * total_offers; }, std::chrono::seconds(120));
    const double relay_s = std::chrono::duration<double>(Clock::now() - t_relay).count();
    {
        // After a timeout late frames may still be adding samples, so the lock is held while the
        // list is read.
        std::lock_guard lock(relay.mutex);
        print_figures(relayed ? "relay latency (one way):" : "relay latency (incomplete):",
                      relay.ms);
        // Uses the samples collected, so the rate also fits a run that did not reach its total.
        std::printf("relay throughput: %.0f frames/s over %zu chains\n",
                    static_cast<double>(relay.ms.size()) / relay_s, chains);
        const double p99 = percentile(relay.ms, 0.99);
        std::printf("goal 10000 sockets held: %s (%zu); goal p99 relay < 10 ms: %s (%.3f ms)\n",
                    ready >= 10000 ? "met" : "not measured at this N", ready.load(),
                    p99 < 10.0 ? "met" : "missed", p99);
    }

    for (auto& c : clients)
        c->close();
    star->close();
    // Without the guard run() can return once the closes are handled. The pause gives them time,
    // stop() ends whatever is left, and the joins make sure no handler still uses the locals
    // above.
    guard.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ioc.stop();
    for (auto& t : threads)
        t.join();
    // _exit does not flush stdio, so this has to come first.
    std::fflush(stdout);
    _exit(0);  // the parent owns the folder, the store and the server
}
