// GCC's null-dereference analysis misfires on Asio's inlined executor code.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "desktop/byte_lane.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/args.hpp"
#include "desktop/resource_server.hpp"

namespace brindlecap {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

// Registered as the lane's origin and sent by the clients in their Origin field; a value that
// merely starts with this text is refused below.
constexpr const char* kOrigin = "brindlecap://localhost";

// A call frame as the page makes it.
Bytes call_frame(std::uint32_t id, const nlohmann::json& header, const Bytes& tail = {}) {
    // The header is a list of three: the command, its arguments, and the name of the argument that
    // the tail fills, or null. The tail has no length of its own; it is whatever follows the JSON
    // text.
    const std::string text = header.dump();
    Bytes frame;
    // Both numbers go out as four bytes, low byte first, so 258 becomes 2, 1, 0, 0. Shifting the
    // value keeps this the same whatever the machine's own byte order.
    for (std::uint32_t v : {id, static_cast<std::uint32_t>(text.size())}) {
        for (int shift = 0; shift < 32; shift += 8)
            frame.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    frame.insert(frame.end(), text.begin(), text.end());
    frame.insert(frame.end(), tail.begin(), tail.end());
    return frame;
}

// A lane whose calls answer what the argument reader made of them: the bytes of `bytes` for
// receive_chunk, `length` bytes for read_selection_chunk, or the refusal.
class ByteLaneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fw::LaneEndpoint lane;
        lane.origin = kOrigin;
        lane.commands = {"read_selection_chunk", "receive_chunk"};
        lane.accepts_route = [](std::string_view route) { return route == "/main"; };
        // The reader hands back a value even when it refuses an argument, so the refusal is looked
        // at after the read and before the value is used.
        lane.handler = [](std::string_view route, fw::LaneCall call,
                          std::function<void(fw::CommandReply)> respond) {
            ArgReader args(call.name, call.args);
            if (call.name == "receive_chunk") {
                const Bytes bytes = args.bytes("bytes");
                if (args.refusal())
                    return respond(fw::CommandReply::reject(*args.refusal()));
                return respond(fw::CommandReply::bytes(bytes));
            }
            const auto length = args.unsigned_int("length");
            if (args.refusal())
                return respond(fw::CommandReply::reject(*args.refusal()));
            // The route is checked here as well: if the handler were given a wrong one, the answer
            // would be null and the test that expects five bytes would fail. The round brackets in
            // Bytes(length, 7) matter, since braces would make a list of two bytes.
            respond(route == "/main" ? fw::CommandReply::bytes(Bytes(length, 7))
                                     : fw::CommandReply::null());
        };
        server_.add_lane("lane", std::move(lane));
        ASSERT_TRUE(server_.start().ok());
    }

    // Opens a lane; the handshake's failure code, if any.
    beast::error_code open(websocket::stream<tcp::socket>& ws, const std::string& origin,
                           const std::string& target) {
        // Connects straight to the loopback address, so no name lookup is needed; the lane's name
        // goes only into the handshake's host. A failed connect throws, while a refused handshake
        // comes back as a code.
        ws.next_layer().connect(tcp::endpoint(net::ip::address_v4::loopback(), server_.port()));
        // Must be set before the handshake, because it alters the upgrade request. An empty origin
        // leaves the field out rather than sending it blank, and the copy in the capture stays
        // valid as long as the stream keeps the decorator.
        ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
            if (!origin.empty())
                req.set(beast::http::field::origin, origin);
        }));
        beast::error_code ec;
        ws.handshake("lane.localhost:" + std::to_string(server_.port()), target, ec);
        return ec;
    }
    // The key comes first in the path, then the route that accepts_route is asked about.
    std::string good_target() const { return "/" + server_.key() + "/main"; }

    // Sends a frame and reads the answer: kind and payload, or nothing when the lane closed.
    std::optional<std::pair<int, Bytes>> call(websocket::stream<tcp::socket>& ws,
                                              const Bytes& frame) {
        beast::error_code ec;
        // Beast streams send text unless told otherwise, and a text frame closes the lane.
        ws.binary(true);
        // A lane that closes may show it here or only at the read below, so both failures give the
        // same empty result.
        ws.write(net::buffer(frame), ec);
        if (ec)
            return std::nullopt;
        beast::flat_buffer buffer;
        ws.read(buffer, ec);
        if (ec)
            return std::nullopt;
        const auto* data = static_cast<const std::uint8_t*>(buffer.cdata().data());
        Bytes answer(data, data + buffer.size());
        // An answer starts with the four bytes of the call's id and one byte for its kind. The
        // length check must come before the fifth byte is read.
        if (answer.size() < 5)
            return std::nullopt;
        // The id is skipped, as this helper has one call under way at a time. The tests expect
        // kind 1 with raw bytes and kind 2 with a refusal as JSON text.
        return std::pair<int, Bytes>(answer[4], Bytes(answer.begin() + 5, answer.end()));
    }

    // Never run, because the blocking calls do not need it. It has to outlive the streams, which
    // are locals of the test bodies.
    net::io_context ioc_;
    fw::ResourceServer server_;
};

TEST_F(ByteLaneTest, RefusesAWrongKeyOriginOrRoute) {
    const std::string wrong_key(64, '0');
    // Each case breaks one thing: the first three have the right origin and a bad target, the last
    // three a good target and a bad or absent origin. A query after the route is enough to be
    // refused.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {kOrigin, "/" + wrong_key + "/main"},           {kOrigin, "/" + server_.key() + "/other"},
        {kOrigin, "/" + server_.key() + "/main?x=1"},   {"http://receipt.localhost", good_target()},
        {"brindlecap://localhost.evil", good_target()}, {"", good_target()},
    };
    for (const auto& [origin, target] : refused) {
        websocket::stream<tcp::socket> ws(ioc_);
        // This code means that an HTTP answer came back without the upgrade. A connection that was
        // simply dropped would give another code and fail the test.
        EXPECT_EQ(open(ws, origin, target), websocket::error::upgrade_declined)
            << origin << " " << target;
    }
    // The same call with nothing altered must work, which ties the refusals above to the altered
    // parts.
    websocket::stream<tcp::socket> ws(ioc_);
    EXPECT_FALSE(open(ws, kOrigin, good_target()));
}

TEST_F(ByteLaneTest, CarriesRawBytesToTheArgumentReaderAndBack) {
    websocket::stream<tcp::socket> ws(ioc_);
    ASSERT_FALSE(open(ws, kOrigin, good_target()));
    Bytes chunk(65536);
    // 31 is odd, so every run of 256 bytes holds each byte value once; for example, index 9 gives
    // 279, stored as 23. Bytes that are not valid text are thus carried too.
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<std::uint8_t>(i * 31);
    // There is no "bytes" among these arguments: the third header element names it, and the
    // handler finds the tail under that name.
    const nlohmann::json args = {{"profile", "ann"}, {"id", "x"}, {"offset", 0}};
    auto answer = call(ws, call_frame(1, {"receive_chunk", args, "bytes"}, chunk));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, 1);
    EXPECT_EQ(answer->second, chunk);

    // Refusals read as on the channel: the reader sees the same JSON.
    answer = call(ws, call_frame(2, {"receive_chunk", {{"bytes", {1, 256}}}, nullptr}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, 2);
    // The refusal travels as a JSON string, quotes included, hence the dump() on the expected
    // side. In the list sent, 1 fits a byte and 256 is the first integer that does not.
    EXPECT_EQ(std::string(answer->second.begin(), answer->second.end()),
              nlohmann::json("invalid args `bytes` for command `receive_chunk`: invalid type: "
                             "integer `256`, expected u8")
                  .dump());

    answer = call(ws, call_frame(3, {"read_selection_chunk", {{"length", 5}}, nullptr}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, 1);
    EXPECT_EQ(answer->second, Bytes(5, 7));
}

TEST_F(ByteLaneTest, ClosesOnAFrameOutsideTheRules) {
    // The tail alone is as long as the limit, so the two numbers (8 bytes) and the JSON text (28
    // bytes) put the frame 36 bytes over it.
    const Bytes oversized = call_frame(1, {"receive_chunk", nlohmann::json::object(), "bytes"},
                                       Bytes(fw::kLaneFrameLimit, 1));
    // In order: too long, a command the lane does not list, arguments that are a list and not an
    // object, a tail with no argument to fill, and a frame too short to hold its two numbers.
    const std::vector<Bytes> faults = {
        oversized,
        call_frame(1, {"load_session", nlohmann::json::object(), nullptr}),
        call_frame(1, {"receive_chunk", {1, 2}, "bytes"}, Bytes(3)),
        call_frame(1, {"receive_chunk", nlohmann::json::object(), nullptr}, Bytes(3)),
        Bytes{1, 0, 0},
    };
    for (const auto& frame : faults) {
        // Each fault closes its lane, so every frame needs a new connection.
        websocket::stream<tcp::socket> ws(ioc_);
        // This bounds the messages the client reads, not those it sends, so the oversized frame
        // still goes out.
        ws.read_message_max(1 << 20);
        ASSERT_FALSE(open(ws, kOrigin, good_target()));
        EXPECT_FALSE(call(ws, frame)) << frame.size();
    }
    // A text frame too.
    websocket::stream<tcp::socket> ws(ioc_);
    ASSERT_FALSE(open(ws, kOrigin, good_target()));
    // Written by hand because call() would switch the stream back to binary.
    ws.text(true);
    ws.write(net::buffer(std::string("[]")));
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws.read(buffer, ec);
    EXPECT_TRUE(ec);
}

// The page keeps several calls under way at once: every one is answered, whatever the order.
TEST(ByteLaneCalls, AnswersEveryCallOfSeveralUnderWayAtOnce) {
    // Answered from other threads, the last call first, as command workers may.
    std::mutex mutex;
    // Filled by the handler under the mutex. It is declared before the server and so destroyed
    // after it, which matters because the handler holds references to it.
    std::vector<std::function<void()>> answers;
    std::condition_variable all_in;
    fw::LaneEndpoint lane;
    lane.origin = kOrigin;
    lane.commands = {"read_selection_chunk"};
    lane.accepts_route = [](std::string_view route) { return route == "/main"; };
    lane.handler = [&](std::string_view, fw::LaneCall call,
                       std::function<void(fw::CommandReply)> respond) {
        const auto length = call.args["length"].get<std::size_t>();
        std::lock_guard lock(mutex);
        // The handler returns without answering. The lane must go on reading frames meanwhile: if
        // it waited for each answer, only the first call would arrive and the wait below would
        // time out.
        answers.push_back(
            [respond, length] { respond(fw::CommandReply::bytes(Bytes(length, 7))); });
        all_in.notify_all();
    };
    fw::ResourceServer server;
    server.add_lane("lane", std::move(lane));
    ASSERT_TRUE(server.start().ok());
    net::io_context ioc;
    websocket::stream<tcp::socket> ws(ioc);
    ws.next_layer().connect(tcp::endpoint(net::ip::address_v4::loopback(), server.port()));
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(beast::http::field::origin, kOrigin); }));
    ws.handshake("lane.localhost:" + std::to_string(server.port()), "/" + server.key() + "/main");
    ws.binary(true);
    constexpr std::uint32_t kCalls = 8;
    for (std::uint32_t id = 1; id <= kCalls; ++id) {
        // Each call asks for a different length, so an answer can be matched to its call: id 3
        // asks for 32771 bytes.
        const nlohmann::json args = {{"length", 32768 + id}};
        ws.write(net::buffer(call_frame(id, {"read_selection_chunk", args, nullptr})));
    }
    std::vector<std::thread> workers;
    {
        std::unique_lock lock(mutex);
        // The condition lets the early notifications pass until all calls are in. A lost call
        // fails here after the time limit instead of hanging, and no thread has been started yet
        // that would need joining.
        ASSERT_TRUE(all_in.wait_for(lock, std::chrono::seconds(30),
                                    [&] { return answers.size() == kCalls; }));
        // Threads start with the last call first, but nothing fixes the order in which they
        // answer, so the ids are gathered in a set.
        for (auto it = answers.rbegin(); it != answers.rend(); ++it)
            workers.emplace_back(*it);
    }
    // Joined before the first read, so respond() must return without waiting for the client to
    // take its answer.
    for (auto& worker : workers)
        worker.join();
    std::set<std::uint32_t> answered;
    for (std::uint32_t i = 0; i < kCalls; ++i) {
        beast::flat_buffer buffer;
        ws.read(buffer);
        const auto* data = static_cast<const std::uint8_t*>(buffer.cdata().data());
        ASSERT_GE(buffer.size(), 5u);
        const std::uint32_t id = data[0] | (data[1] << 8) | (data[2] << 16) | (data[3] << 24);
        // Five bytes of id and kind, then the payload: the answer to id 3 is 32776 bytes long. An
        // answer sent under another call's id would fail here.
        EXPECT_EQ(buffer.size(), 5 + 32768 + id);
        answered.insert(id);
    }
    // An id answered twice would leave the set smaller than the number of calls.
    EXPECT_EQ(answered.size(), kCalls);
}

TEST(ByteLaneFrames, ReadsTheHeaderAndTheRawTail) {
    const auto frame = call_frame(9, {"receive_chunk", {{"id", "x"}}, "bytes"}, Bytes{0, 255});
    const auto call = fw::decode_lane_request(frame);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, 9u);
    EXPECT_EQ(call->name, "receive_chunk");
    EXPECT_EQ(call->args["id"], "x");
    // The decoder puts the tail into the arguments under the name given in the header, wrapped in
    // an object whose "$bytes" member holds the raw bytes.
    const auto& raw = call->args["bytes"]["$bytes"].get_binary();
    EXPECT_EQ(Bytes(raw.begin(), raw.end()), Bytes({0, 255}));

    // 258 needs two bytes, so the expected 2, 1, 0, 0 fixes the byte order. Then come kind 2 and
    // the message as JSON text with its quotes.
    const auto answer = fw::encode_lane_answer(258, fw::CommandReply::reject("No."));
    EXPECT_EQ(answer, (Bytes{2, 1, 0, 0, 2, '"', 'N', 'o', '.', '"'}));
}

}  // namespace
}  // namespace brindlecap
