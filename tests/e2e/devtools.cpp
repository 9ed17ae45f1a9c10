#include "devtools.hpp"

// GCC's null-dereference analysis misfires on Asio's inlined executor code.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

namespace brindlecap::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// Runs `io` until `done` or the deadline; at the deadline the socket's operations are
// cancelled and left to finish. Answers whether `done` came first.
bool run_until(asio::io_context& io, tcp::socket& socket, const bool& done,
               Clock::time_point deadline) {
    // An io_context that ran out of work stays stopped until it is restarted, and the same one
    // serves many calls.
    io.restart();
    while (!done && Clock::now() < deadline)
        io.run_one_until(deadline);
    if (done)
        return true;
    // The handlers write to locals of the caller, so they must finish before this returns.
    // Cancelling makes them complete with an error, and run() returns once they have.
    beast::error_code ignored;
    socket.cancel(ignored);
    io.restart();
    io.run();
    return false;
}

// True only if the connection was made without an error before the deadline.
bool open_socket(asio::io_context& io, tcp::socket& socket, unsigned port,
                 Clock::time_point deadline) {
    bool done = false;
    beast::error_code result;
    socket.async_connect(
        {asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)},
        [&](beast::error_code ec) {
            result = ec;
            done = true;
        });
    return run_until(io, socket, done, deadline) && !result;
}

// One request on a connection of its own, with five seconds for connecting, writing and reading
// together. A refused connection, a timeout, a status other than 200 and a body that is not JSON
// all give nothing.
std::optional<json> get_json(unsigned port, const std::string& target) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    asio::io_context io;
    tcp::socket socket(io);
    if (!open_socket(io, socket, port, deadline))
        return std::nullopt;
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    bool done = false;
    beast::error_code result;
    http::async_write(socket, request, [&](beast::error_code ec, std::size_t) {
        // The read starts only after a successful write, so a failed write has to set done itself,
        // or the caller would wait for the full deadline.
        if (ec) {
            result = ec;
            done = true;
            return;
        }
        http::async_read(socket, buffer, response, [&](beast::error_code read_ec, std::size_t) {
            result = read_ec;
            done = true;
        });
    });
    if (!run_until(io, socket, done, deadline) || result || response.result() != http::status::ok)
        return std::nullopt;
    auto parsed = json::parse(response.body(), nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

// The console line of a console event: its string arguments joined by spaces.
std::string console_text(const json& params) {
    std::string text;
    for (const auto& arg : params.value("args", json::array())) {
        if (!text.empty())
            text += ' ';
        // An argument that is not a string adds no text but keeps its space: "a", 5, "b" becomes
        // "a", two spaces, "b".
        if (arg.contains("value") && arg["value"].is_string())
            text += arg["value"].get<std::string>();
    }
    return text;
}

}  // namespace

struct DevToolsPage::Connection {
    asio::io_context io;
    // Built on io, so io must stay declared before it: members are destroyed in reverse order.
    beast::websocket::stream<tcp::socket> ws{io};
    std::deque<json> unread;  // messages read while waiting for an answer
    bool broken = false;      // a read ran out of time; the stream is not used again

    bool write(const json& message) {
        beast::error_code ec;
        ws.write(asio::buffer(message.dump()), ec);
        return !ec;
    }
    // Queued messages come first, even after the deadline or on a broken stream. Nothing means
    // that no further message can be had now, and the callers' loops end on it.
    std::optional<json> read(Clock::time_point deadline) {
        if (!unread.empty()) {
            json message = std::move(unread.front());
            unread.pop_front();
            return message;
        }
        if (broken)
            return std::nullopt;
        beast::flat_buffer buffer;
        bool done = false;
        beast::error_code result;
        ws.async_read(buffer, [&](beast::error_code ec, std::size_t) {
            result = ec;
            done = true;
        });
        if (!run_until(io, ws.next_layer(), done, deadline)) {
            // The cancelled read may have stopped in the middle of a message.
            broken = true;
            return std::nullopt;
        }
        if (result)
            return std::nullopt;
        auto parsed = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        // An empty object has neither id nor method, so callers pass over it instead of taking it
        // for the end of the stream.
        if (parsed.is_discarded())
            return json::object();
        return parsed;
    }
};

unsigned free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // sin_port stays 0 from the initialisation, which lets the kernel pick a free port;
    // getsockname then tells which one.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    unsigned port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
        port = ntohs(addr.sin_port);
    }
    if (fd >= 0)
        ::close(fd);
    // Still 0 if any step failed. The socket is closed by now, so the program under test can bind
    // the port itself.
    return port;
}

// A single try; a caller that waits for the program to start has to repeat it.
std::optional<std::string> reported_product(unsigned port) {
    const auto version = get_json(port, "/json/version");
    if (!version || !version->contains("Browser") || !(*version)["Browser"].is_string())
        return std::nullopt;
    return (*version)["Browser"].get<std::string>();
}

// Looks again every 200 ms, with a new connection for each try, until a page accepts the handshake
// and the first command.
std::unique_ptr<DevToolsPage> DevToolsPage::connect(unsigned port, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        std::string target;
        if (const auto pages = get_json(port, "/json/list"); pages && pages->is_array()) {
            for (const auto& page : *pages) {
                const std::string url = page.value("url", "");
                const std::string socket_url = page.value("webSocketDebuggerUrl", "");
                const auto path = socket_url.find("/devtools/");
                if (page.value("type", "") == "page" &&
                    url.starts_with("brindlecap://localhost/") && path != std::string::npos) {
                    target = socket_url.substr(path);
                }
            }
        }
        if (!target.empty()) {
            auto connection = std::make_unique<Connection>();
            beast::error_code ec;
            if (open_socket(connection->io, connection->ws.next_layer(), port, deadline)) {
                bool done = false;
                connection->ws.async_handshake("127.0.0.1:" + std::to_string(port), target,
                                               [&](beast::error_code handshake_ec) {
                                                   ec = handshake_ec;
                                                   done = true;
                                               });
                if (run_until(connection->io, connection->ws.next_layer(), done,
                              Clock::now() + std::chrono::seconds(10)) &&
                    !ec) {
                    std::unique_ptr<DevToolsPage> page(new DevToolsPage(std::move(connection)));
                    // Console events are sent only once the Runtime domain is enabled. The answer
                    // is not awaited; later reads skip it by its id.
                    if (page->send("Runtime.enable", json::object()) > 0)
                        return page;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return nullptr;
}

DevToolsPage::DevToolsPage(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

// Defined here because unique_ptr needs the complete Connection to delete it, and the header only
// declares it.
DevToolsPage::~DevToolsPage() = default;

// Returns the request's id without waiting for the answer. Ids start at 1, which leaves 0 free to
// mean that the write failed.
int DevToolsPage::send(const std::string& method, const json& params) {
    const int id = next_id_++;
    return connection_->write({{"id", id}, {"method", method}, {"params", params}}) ? id : 0;
}

bool DevToolsPage::run(const std::string& script) {
    // The server repeats the console lines of earlier runs in the page: the report starts at
    // this run's own first line.
    static int runs = 0;
    // The count is shared by all pages of the process, so a second connection gets
    // "brindlecap-test-begin 2" and a repeated "brindlecap-test-begin 1" does not match.
    begin_ = "brindlecap-test-begin " + std::to_string(++runs);
    const int id = send(
        "Runtime.evaluate",
        {{"expression", "console.log('" + begin_ + "');\n" + script}, {"awaitPromise", false}});
    if (id == 0)
        return false;
    // Events that come first stay for the report.
    std::deque<json> events;
    // Limits the wait for the answer, not the script: with awaitPromise false an async script
    // answers at its first suspension and carries on.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    bool ran = false;
    while (auto message = connection_->read(deadline)) {
        if (message->value("id", 0) == id) {
            // A script that threw still has a result, but with exceptionDetails in it; a rejected
            // command has no result at all.
            ran = message->contains("result") && !(*message)["result"].contains("exceptionDetails");
            break;
        }
        events.push_back(std::move(*message));
    }
    // Put back at the front to keep the order of arrival, and only after the loop: read takes from
    // this queue first and would return the same event again and again.
    connection_->unread.insert(connection_->unread.begin(), events.begin(), events.end());
    return ran;
}

PageReport DevToolsPage::read_report(Clock::time_point deadline, const std::string& screenshots) {
    PageReport report;
    bool begun = false;
    std::map<int, std::string> pictures;  // screenshot request id → name
    while (auto message = connection_->read(deadline)) {
        // A message without an id counts as 0, which is never a key here because only ids above 0
        // are stored.
        if (auto name = pictures.find(message->value("id", 0)); name != pictures.end()) {
            const std::string data = message->value("result", json::object()).value("data", "");
            // Base64 text is longer than what it encodes (8 characters hold at most 6 bytes), so
            // its length is enough room; size receives the real count.
            std::string bytes(data.size(), '\0');
            std::size_t size = 0;
            if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(),
                                  data.data(), data.size(), nullptr, &size, nullptr,
                                  sodium_base64_VARIANT_ORIGINAL) == 0) {
                std::filesystem::create_directories(screenshots);
                std::ofstream(std::filesystem::path(screenshots) / (name->second + ".png"),
                              std::ios::binary)
                    .write(bytes.data(), static_cast<std::streamsize>(size));
            }
            pictures.erase(name);
            continue;
        }
        if (message->value("method", "") != "Runtime.consoleAPICalled")
            continue;
        const std::string line = console_text((*message)["params"]);
        if (!begun) {
            // Everything up to and including the marker is dropped, so lines of earlier runs stay
            // out of the report.
            begun = line == begin_;
            continue;
        }
        const std::string screenshot = "brindlecap-test-screenshot ";
        if (line.starts_with(screenshot) && line.size() > screenshot.size()) {
            // The loop goes on without waiting; the picture is saved when the answer with this id
            // is read.
            if (const int id = send("Page.captureScreenshot", {{"format", "png"}}); id > 0)
                pictures[id] = line.substr(screenshot.size());
            continue;
        }
        if (!add_report_line(report, line)) {
            std::cout << "page: " << line << std::endl;
            continue;
        }
        if (report.done)
            break;
    }
    // Also reached when the deadline passes or the connection ends, with the lines gathered so
    // far, so callers must check done.
    return report;
}

}  // namespace brindlecap::testing
