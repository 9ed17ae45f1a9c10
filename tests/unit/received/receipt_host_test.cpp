/*
 * Checks the answers given for "receipt" resource requests, which let the page load a stored item
 * by profile and id. Most tests start from one valid GET request, alter it, and pass it through a
 * helper that calls the host directly and verifies the headers common to all answers. Images and
 * GIFs are answered whole or not at all, while videos may be answered in pieces chosen by a Range
 * header. The last test goes through the registered handler instead, to show that the work moves
 * to another thread.
 */
#include "backend/storage/receipt_host.hpp"

#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "stored_items.hpp"
#include "support/test_app.hpp"

namespace brindlecap::storage {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The order matters: serve() compares these with the first four headers of an answer as a
// sequence, and tests read the remaining headers from index 4 on.
const Headers kProtective = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy", "default-src 'none'; sandbox"},
    {"Access-Control-Allow-Origin", "brindlecap://localhost"},
};

// Returns the first header with exactly this spelling. An absent header gives nullopt, which never
// equals an expected string, so it cannot be mistaken for an empty value.
std::optional<std::string> header(const fw::ResourceResponse& r, const std::string& name) {
    for (const auto& [key, value] : r.headers) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

// Uses a bare store without an app, since serve_receipt() needs nothing more. `items` refers to
// the store and the base folder and is therefore declared after them.
class ReceiptHost : public ::testing::Test {
  protected:
    testing::TempDir base;
    Receives store;
    testing::StoredItems items{store, base.path()};

    // Builds a request that is accepted as it stands, provided the path names a servable item. The
    // query is left unset, which differs from an empty one.
    fw::ResourceRequest request(const std::string& path, const std::string& method = "GET") {
        fw::ResourceRequest r;
        r.scheme = "receipt";
        r.host = "localhost";
        r.method = method;
        r.path = path;
        r.headers = {{"Origin", "brindlecap://localhost"}};
        return r;
    }
    std::string path_of(const std::string& id) { return "/alice/" + id; }

    // The callback writes to local variables, so the answer has to arrive before serve_receipt()
    // returns. The counter catches a missing answer as well as a second one.
    fw::ResourceResponse serve(const fw::ResourceRequest& r, bool allowed = true) {
        std::optional<fw::ResourceResponse> answer;
        int calls = 0;
        serve_receipt(store, allowed, r, [&](fw::ResourceResponse response) {
            ++calls;
            answer = std::move(response);
        });
        EXPECT_EQ(calls, 1);
        // Every answer starts with the four protective headers, in order.
        EXPECT_GE(answer->headers.size(), 4U);
        // Compared by position, so a protective header that is missing, changed or moved fails in
        // whichever test made the request.
        EXPECT_EQ(Headers(answer->headers.begin(), answer->headers.begin() + 4), kProtective);
        return *answer;
    }
};

TEST_F(ReceiptHost, RefusesEveryRequestThatBreaksARuleWithAnEmpty404) {
    auto png = items.add("image", testing::png_payload());
    std::string upper = png;
    // The cast to unsigned char is needed because toupper() is undefined for negative values other
    // than EOF.
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Ensures an upper-case letter even if the id consists of digits alone, in which case the loop
    // above would change nothing.
    upper.back() = 'A';  // the fixture's ids end in a digit
    // `change` alters one aspect of the valid request. `allowed` is the caller's verdict on where
    // the request came from, so it is passed beside the request and not in it.
    struct Case {
        const char* what;
        std::function<void(fw::ResourceRequest&)> change;
        bool allowed = true;
    };
    // Several cases differ from the valid request by very little. An empty query is refused
    // although it carries nothing, a second Origin is refused although it repeats the right value,
    // and "%2F" is not decoded, so that path has no separator between profile and id. The short id
    // has 31 digits.
    const std::vector<Case> cases = {
        {"not from the main page", [](auto&) {}, false},
        {"other scheme", [](auto& r) { r.scheme = "asset"; }},
        {"other host", [](auto& r) { r.host = "example.com"; }},
        {"query", [](auto& r) { r.query = "t=1"; }},
        {"empty query", [](auto& r) { r.query = ""; }},
        {"no Origin", [](auto& r) { r.headers.clear(); }},
        {"two Origins",
         [](auto& r) { r.headers.emplace_back("Origin", "brindlecap://localhost"); }},
        {"other Origin",
         [](auto& r) {
             r.headers = {{"Origin", "http://evil.localhost"}};
         }},
        {"Origin in other case",
         [](auto& r) {
             r.headers = {{"Origin", "Brindlecap://localhost"}};
         }},
        {"POST", [](auto& r) { r.method = "POST"; }},
        {"lower-case get", [](auto& r) { r.method = "get"; }},
        {"trailing slash", [&](auto& r) { r.path = path_of(png) + "/"; }},
        {"upper-case id", [&](auto& r) { r.path = path_of(upper); }},
        {"no leading slash", [&](auto& r) { r.path = "alice/" + png; }},
        {"percent-escaped slash", [&](auto& r) { r.path = "/alice%2F" + png; }},
        {"inactive profile", [&](auto& r) { r.path = "/carol/" + png; }},
        {"bad profile name", [&](auto& r) { r.path = "/Alice/" + png; }},
        {"short id", [&](auto& r) { r.path = path_of(png.substr(1)); }},
        {"missing item", [&](auto& r) { r.path = path_of(std::string(32, 'f')); }},
    };
    for (const auto& c : cases) {
        // A fresh request per case keeps the changes from adding up.
        auto r = request(path_of(png));
        c.change(r);
        auto answer = serve(r, c.allowed);
        EXPECT_EQ(answer.status, 404) << c.what;
        // Four headers means the protective ones and no more, so the refusal does not even state a
        // content type or length.
        EXPECT_EQ(answer.headers.size(), 4U) << c.what;
        EXPECT_TRUE(answer.body.empty()) << c.what;
    }
    // The unaltered request succeeds, which shows that the refusals above came from the changes
    // and not from the item.
    EXPECT_EQ(serve(request(path_of(png))).status, 200);
}

TEST_F(ReceiptHost, PreflightAnswers204WithoutLookingAtTheItem) {
    // No item has this id, and the answer is still 204; a GET for it would be refused with 404.
    auto answer = serve(request(path_of(std::string(32, 'e')), "OPTIONS"));
    EXPECT_EQ(answer.status, 204);
    EXPECT_EQ(Headers(answer.headers.begin() + 4, answer.headers.end()),
              (Headers{{"Access-Control-Allow-Methods", "GET, HEAD"},
                       {"Access-Control-Allow-Headers", "Range"}}));
    EXPECT_TRUE(answer.body.empty());
    // The profile is checked even for a preflight, so one that is not active gets the usual 404.
    EXPECT_EQ(serve(request("/carol/" + std::string(32, 'e'), "OPTIONS")).status, 404);
}

TEST_F(ReceiptHost, ServesImagesWholeAndIgnoresTheirRange) {
    auto payload = testing::png_payload(5000);
    auto id = items.add("image", payload);
    auto r = request(path_of(id));
    // A video would answer 206 with ten bytes for this. An image answers 200 with all 5000 and
    // says so with "Accept-Ranges: none".
    r.headers.emplace_back("Range", "bytes=0-9");
    auto answer = serve(r);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(
        Headers(answer.headers.begin() + 4, answer.headers.end()),
        (Headers{
            {"Content-Type", "image/png"}, {"Accept-Ranges", "none"}, {"Content-Length", "5000"}}));
    EXPECT_EQ(answer.body, payload);
}

// The stored kind alone is not enough: a JPEG stored as "image" is refused, as is an item of the
// kind "file". Whole answers are also limited in size, and HEAD obeys the limit just as GET does.
TEST_F(ReceiptHost, RefusesContentThatIsNotItsKindAndLargeNonVideo) {
    auto jpeg = items.add("image", testing::jpeg_payload());
    auto file = items.add("file", "plain text that is long enough to be checked");
    auto big_gif = items.add("gif", testing::gif_payload(40 * 1024 * 1024));
    // Exactly at the limit, which is inclusive, so this one is served in full.
    auto edge_gif = items.add("gif", testing::gif_payload(kMaxWholeItemBytes));
    EXPECT_EQ(serve(request(path_of(jpeg))).status, 404);
    EXPECT_EQ(serve(request(path_of(file))).status, 404);
    EXPECT_EQ(serve(request(path_of(big_gif))).status, 404);
    EXPECT_EQ(serve(request(path_of(big_gif), "HEAD")).status, 404);
    auto edge = serve(request(path_of(edge_gif)));
    EXPECT_EQ(edge.status, 200);
    EXPECT_EQ(edge.body.size(), kMaxWholeItemBytes);
}

TEST_F(ReceiptHost, HeadOfAVideoAnswersItsLengthWithoutABody) {
    auto id = items.add("video", testing::mp4_payload(5 * 1024 * 1024));
    auto r = request(path_of(id), "HEAD");
    // A GET with this range would answer 416, as its end lies before its start. HEAD ignores the
    // range and reports the full 5 × 1,048,576 = 5,242,880 bytes, without the cap that applies to
    // pieces.
    r.headers.emplace_back("Range", "bytes=5-2");
    auto answer = serve(r);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(Headers(answer.headers.begin() + 4, answer.headers.end()),
              (Headers{{"Content-Type", "video/mp4"},
                       {"Accept-Ranges", "bytes"},
                       {"Content-Length", "5242880"}}));
    EXPECT_TRUE(answer.body.empty());
}

TEST_F(ReceiptHost, VideoRangesFollowTheRules) {
    auto payload = testing::mp4_payload(1000);
    auto id = items.add("video", payload);
    struct Case {
        // Each entry becomes a Range header of its own, so the last case sends two.
        std::vector<std::string> ranges;
        int status;
        std::string content_range;
    };
    // With 1000 bytes the last position is 999. "-500" means the final 500 bytes, so it starts at
    // 1000 - 500 = 500, and "-5000" is cut to the whole item. An end past the item is lowered to
    // 999, but a start at 1000 is refused. 18446744073709551615 is the largest 64-bit value and is
    // still lowered; one more does not fit and gives 416. Signs, spaces, lists and other spellings
    // of the unit are refused as well.
    const std::vector<Case> cases = {
        {{"bytes=-500"}, 206, "bytes 500-999/1000"},
        {{"bytes=-5000"}, 206, "bytes 0-999/1000"},
        {{"bytes=-0"}, 416, "bytes */1000"},
        {{"bytes=0-"}, 206, "bytes 0-999/1000"},
        {{"bytes=999-"}, 206, "bytes 999-999/1000"},
        {{"bytes=1000-"}, 416, "bytes */1000"},
        {{"bytes=5-2"}, 416, "bytes */1000"},
        {{"bytes=5-5"}, 206, "bytes 5-5/1000"},
        {{"bytes=0-99999"}, 206, "bytes 0-999/1000"},
        {{"bytes=10-19"}, 206, "bytes 10-19/1000"},
        {{"bytes=0-18446744073709551615"}, 206, "bytes 0-999/1000"},
        {{"bytes=0-18446744073709551616"}, 416, "bytes */1000"},
        {{"bytes=18446744073709551616-"}, 416, "bytes */1000"},
        {{"bytes=+5-9"}, 416, "bytes */1000"},
        {{"bytes= 5-9"}, 416, "bytes */1000"},
        {{"bytes=5 -9"}, 416, "bytes */1000"},
        {{"Bytes=5-9"}, 416, "bytes */1000"},
        {{"bytes=0-1,5-9"}, 416, "bytes */1000"},
        {{"bytes=5"}, 416, "bytes */1000"},
        {{"bytes=-"}, 416, "bytes */1000"},
        {{"items=0-5"}, 416, "bytes */1000"},
        {{"bytes=0-5\x7f"}, 416, "bytes */1000"},
        {{"bytes=0-5", "bytes=0-5"}, 416, "bytes */1000"},
    };
    for (const auto& c : cases) {
        auto r = request(path_of(id));
        for (const auto& value : c.ranges)
            r.headers.emplace_back("Range", value);
        auto answer = serve(r);
        EXPECT_EQ(answer.status, c.status) << c.ranges.front();
        EXPECT_EQ(header(answer, "Content-Range"), c.content_range) << c.ranges.front();
        // The fifth header is Content-Range, which gives the total size after "*" so that the
        // client can ask again.
        if (c.status == 416) {
            EXPECT_EQ(answer.headers.size(), 5U);
            EXPECT_TRUE(answer.body.empty());
            continue;
        }
        // "bytes " is six characters long. For "bytes 10-19/1000" the dash is at index 8, so the
        // start is the two characters from index 6, "10". stoull stops at the slash and gives 19
        // for the end, which makes 19 - 10 + 1 = 10 bytes.
        auto dash = c.content_range.find('-');
        auto start = std::stoull(c.content_range.substr(6, dash - 6));
        auto end = std::stoull(c.content_range.substr(dash + 1));
        EXPECT_EQ(answer.body, payload.substr(start, end - start + 1)) << c.ranges.front();
        EXPECT_EQ(header(answer, "Content-Length"), std::to_string(end - start + 1));
        EXPECT_EQ(header(answer, "Accept-Ranges"), "bytes");
        EXPECT_EQ(header(answer, "Content-Type"), "video/mp4");
    }
}

TEST_F(ReceiptHost, LongVideosComeInPiecesOfAtMostTwoMebibytes) {
    auto big = testing::mp4_payload(10 * 1024 * 1024);
    auto big_id = items.add("video", big);
    auto r = request(path_of(big_id));
    // An open range asks for all 10 MiB but receives the first 2,097,152 bytes, positions 0 to
    // 2,097,151. The client has to read Content-Range to learn where to go on.
    r.headers.emplace_back("Range", "bytes=0-");
    auto answer = serve(r);
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(header(answer, "Content-Range"), "bytes 0-2097151/10485760");
    EXPECT_EQ(answer.body, big.substr(0, 2'097'152));

    // Replaces the value of the Range header added last. From 8,388,608 exactly 2,097,152 bytes
    // remain, so this piece reaches the end without being shortened.
    r.headers.back().second = "bytes=8388608-";
    answer = serve(r);
    EXPECT_EQ(header(answer, "Content-Range"), "bytes 8388608-10485759/10485760");
    EXPECT_EQ(answer.body, big.substr(8'388'608));

    // Without a Range header, a video that fits in one piece is answered whole with 200. One byte
    // more makes it a 206 with the first piece, although no range was asked for.
    auto exact = items.add("video", testing::mp4_payload(kMaxRangeBytes));
    auto over = items.add("video", testing::mp4_payload(kMaxRangeBytes + 1));
    auto whole = serve(request(path_of(exact)));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(header(whole, "Accept-Ranges"), "bytes");
    EXPECT_EQ(whole.body.size(), kMaxRangeBytes);
    auto first = serve(request(path_of(over)));
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(header(first, "Content-Range"), "bytes 0-2097151/2097153");
}

TEST_F(ReceiptHost, AnItemOfAnInactiveProfileIsNotServed) {
    auto id = items.add("image", testing::png_payload());
    // The item is still on disk; its profile merely stopped being active.
    ASSERT_TRUE(deactivate_profile(store));
    EXPECT_EQ(serve(request(path_of(id))).status, 404);
}

TEST_F(ReceiptHost, TheHandlerAnswersFromTheBlockingPool) {
    // This app supplies the thread pool, while the items come from the fixture's own store.
    testing::TestApp app;
    auto id = items.add("gif", testing::gif_payload(100));
    auto handler = receipt_handler(*app.app, store);
    std::promise<fw::ResourceResponse> done;
    auto caller = std::this_thread::get_id();
    std::thread::id server;
    // Runs on another thread and refers to local variables, which stay alive because the test
    // waits on the future. `server` is written before set_value(), so it can be read without a
    // lock once get() has returned.
    handler(request(path_of(id)), [&](fw::ResourceResponse response) {
        server = std::this_thread::get_id();
        done.set_value(std::move(response));
    });
    auto answer = done.get_future().get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(header(answer, "Content-Type"), "image/gif");
    EXPECT_NE(server, caller);
}

}  // namespace
}  // namespace brindlecap::storage
