// GCC's null-dereference analysis misfires on Asio's inlined executor code.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>

#include "app/resource_hosts.hpp"
#include "desktop/resource_server.hpp"
#include "stored_items.hpp"
#include "support/test_app.hpp"

namespace brindlecap {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The headers are kept as Beast fields, whose lookup by name ignores letter case.
struct Answer {
    int status = 0;
    http::fields headers;
    std::string body;
};

// One request on a fresh loopback connection.
Answer fetch(std::uint16_t port, http::verb method, const std::string& target,
             const std::vector<std::pair<std::string, std::string>>& headers) {
    // The blocking calls need an io_context to exist, but it is never run. The address is the
    // loopback itself, so no host name has to be resolved.
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
    // The 11 stands for HTTP/1.1.
    http::request<http::empty_body> req{method, target, 11};
    for (const auto& [name, value] : headers)
        req.insert(name, value);
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Set explicitly so that Beast's smaller default limit cannot cut off a large answer.
    parser.body_limit(64 * 1024 * 1024);
    // A HEAD answer states a Content-Length but sends no body; without this the read would wait
    // for bytes that do not come.
    parser.skip(method == http::verb::head);
    http::read(socket, buffer, parser);
    auto& res = parser.get();
    return {static_cast<int>(res.result_int()), res.base(), res.body()};
}

// Repeats the main rules of the receipt host over a real connection, so registration, routing by
// Host and the key in the path take part too.
TEST(ReceiptThroughServer, ServesStoredItemsToThePageOnly) {
    testing::TestApp app;
    testing::TempDir base;
    testing::StoredItems items{app.store, base.path()};
    auto payload = testing::mp4_payload(3 * 1024 * 1024);
    auto id = items.add("video", payload);

    fw::ResourceServer server;
    register_resource_hosts(server, *app.app, app.store);
    ASSERT_TRUE(server.start());
    // Built after start(), once the server listens on its port. The first label of the name,
    // "receipt", selects the resource host.
    const std::string host = "receipt.localhost:" + std::to_string(server.port());
    const std::string target = "/" + server.key() + "/alice/" + id;
    const std::pair<std::string, std::string> origin{"Origin", "brindlecap://localhost"};

    // No range is asked for, yet 3 MiB is more than one piece holds, so the first 2 MiB come back
    // with 206.
    auto first = fetch(server.port(), http::verb::get, target, {{"Host", host}, origin});
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(first.headers["Content-Range"], "bytes 0-2097151/3145728");
    EXPECT_EQ(first.headers["Access-Control-Allow-Origin"], "brindlecap://localhost");
    EXPECT_EQ(first.headers["Cache-Control"], "no-store");
    EXPECT_EQ(first.body, payload.substr(0, 2'097'152));

    // Continues at the byte after the first piece; the remaining 1,048,576 bytes fit in one
    // answer.
    auto rest = fetch(server.port(), http::verb::get, target,
                      {{"Host", host}, origin, {"Range", "bytes=2097152-"}});
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(rest.body, payload.substr(2'097'152));

    auto head = fetch(server.port(), http::verb::head, target, {{"Host", host}, origin});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["Content-Length"], "3145728");
    EXPECT_TRUE(head.body.empty());

    // The key is right but there is no Origin, so the refusal is the receipt host's 404 and not
    // the server's 403.
    EXPECT_EQ(fetch(server.port(), http::verb::get, target, {{"Host", host}}).status, 404);
    EXPECT_EQ(
        fetch(server.port(), http::verb::get, target + "?t=1", {{"Host", host}, origin}).status,
        404);
    // Without the run's key the server itself refuses.
    EXPECT_EQ(
        fetch(server.port(), http::verb::get, "/alice/" + id, {{"Host", host}, origin}).status,
        403);
    server.stop();
}

}  // namespace
}  // namespace brindlecap
