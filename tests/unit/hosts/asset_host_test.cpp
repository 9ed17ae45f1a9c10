/*
 * Tests the handler that serves local files over HTTP-like requests, limited to the paths a
 * FileScope allows. The fixture writes files into a temporary directory, allows some of them and
 * calls the handler directly with percent-encoded paths. The handler is built once per test on the
 * fixture's scope, so later calls to allow and withdraw show up in its next answers. The tests
 * cover content types and protective headers, refusals, byte ranges, and the cutting of big files
 * into pieces.
 */
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "desktop/resource_server.hpp"
#include "desktop_api/file_scope.hpp"
#include "support/test_app.hpp"

namespace brindlecap {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Calls the handler directly; the server's own forms are tested with a socket elsewhere.
fw::ResourceResponse call(fw::ResourceHandler& handler, const std::string& method,
                          const std::string& path, Headers headers = {}) {
    fw::ResourceRequest request{"asset", "localhost", method, path, std::nullopt, headers};
    // The promise lets the handler answer on this thread or another. The handler must answer
    // exactly once: with no answer get would wait forever, and a second set_value would throw.
    std::promise<fw::ResourceResponse> answer;
    handler(request, [&answer](fw::ResourceResponse r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
}

// Gives the first header whose name matches exactly, including case. A missing header gives
// nullopt, which equals no string, so comparing the result with an expected text also checks that
// the header is there.
std::optional<std::string> header(const fw::ResourceResponse& r, std::string_view name) {
    for (const auto& [key, value] : r.headers) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

// Encodes every byte except letters, digits, '-', '.' and '_', so slashes become %2F and "a b.png"
// becomes "a%20b.png".
std::string percent_encode(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: a negative char would be undefined for isalnum and would give a
    // wrong index into hex.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

class AssetHostTest : public ::testing::Test {
  protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        auto path = dir_.path() / name;
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // disk before the path is used. The file also has to exist for canonical to succeed.
        std::ofstream(path, std::ios::binary) << bytes;
        return std::filesystem::canonical(path);
    }
    // The whole absolute path is encoded behind a single slash, so a file under /tmp gives a path
    // starting with "/%2Ftmp".
    std::string url_path(const std::filesystem::path& path) {
        return "/" + percent_encode(path.string());
    }

    testing::TempDir dir_;
    fw::FileScope scope_;
    // Built from scope_, so scope_ must stay declared above it; members are initialized in the
    // order of declaration.
    fw::ResourceHandler handler_ = fw::asset_host_handler(scope_);
};

TEST_F(AssetHostTest, ServesAllowedFilesWithTheirType) {
    struct Case {
        std::string name;
        std::string type;
    };
    // The type comes from the file name, as the content is the same kind of text throughout. The
    // extension is matched regardless of case, as c.JPG shows, and an unknown or missing one gives
    // application/octet-stream.
    std::vector<Case> cases = {{"a b.png", "image/png"},
                               {"c.JPG", "image/jpeg"},
                               {"d.jpeg", "image/jpeg"},
                               {"e.gif", "image/gif"},
                               {"f.webp", "image/webp"},
                               {"g.bmp", "image/bmp"},
                               {"h.mp4", "video/mp4"},
                               {"i.m4v", "video/mp4"},
                               {"j.mov", "video/quicktime"},
                               {"k.webm", "video/webm"},
                               {"l.txt", "text/plain; charset=utf-8"},
                               {"m.exe", "application/octet-stream"},
                               {"noext", "application/octet-stream"}};
    for (const auto& c : cases) {
        auto path = write(c.name, "content of " + c.name);
        ASSERT_TRUE(scope_.allow(path));
        auto r = call(handler_, "GET", url_path(path));
        EXPECT_EQ(r.status, 200) << c.name;
        EXPECT_EQ(header(r, "Content-Type"), c.type) << c.name;
        EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "brindlecap://localhost");
        EXPECT_EQ(r.body, "content of " + c.name);
    }
    // Slashes left as they are decode to the same path.
    auto plain = write("plain.txt", "x");
    // Every answer, a refusal and a piece included: no cache keeps it, no sniffing retypes it,
    // and opened as a document it can run nothing.
    auto html = write("page.txt", "<script>alert(1)</script>");
    scope_.allow(html);
    // One whole file, one range and one file that was never created, so that the headers are
    // checked on three different kinds of answer.
    std::vector<fw::ResourceResponse> answers = {
        call(handler_, "GET", url_path(html)),
        call(handler_, "GET", url_path(html), {{"Range", "bytes=0-3"}}),
        call(handler_, "GET", url_path(dir_.path() / "missing.png"))};
    for (const auto& r : answers) {
        EXPECT_EQ(header(r, "Cache-Control"), "no-store") << r.status;
        EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff") << r.status;
        EXPECT_EQ(header(r, "Content-Security-Policy"), "default-src 'none'; sandbox") << r.status;
    }
    scope_.allow(plain);
    // On a system with absolute paths starting in a slash, this request path begins with two: the
    // URL's own and the file's.
    EXPECT_EQ(call(handler_, "GET", "/" + plain.string()).status, 200);
}

TEST_F(AssetHostTest, RefusesWhatIsNotAllowed) {
    auto allowed = write("ok.png", "png");
    auto other = write("other.png", "secret");
    std::filesystem::create_directory(dir_.path() / "sub");
    scope_.allow(allowed);
    // Allowing a directory does not make it servable; its own path is expected to give 404 below.
    scope_.allow(dir_.path() / "sub");
    std::filesystem::create_symlink(other, dir_.path() / "link.png");
    scope_.allow(dir_.path() / "link.png");  // a link is not its target's canonical path

    // The last suffixes are added after encoding so that they reach the decoder raw: a lone
    // percent sign, digits that are not hex, and an encoded zero byte. The path through sub/..
    // resolves to other.png, which was not allowed, so the detour must not help.
    std::vector<std::string> paths = {
        url_path(other),
        url_path(dir_.path() / "sub"),
        url_path(dir_.path() / "link.png"),
        url_path(dir_.path() / "sub" / ".." / "other.png"),
        url_path(dir_.path() / "missing.png"),
        "/" + percent_encode("relative.png"),
        url_path(allowed) + "%",
        url_path(allowed) + "%zz",
        url_path(allowed) + "%00",
        "",
    };
    for (const auto& p : paths) {
        auto r = call(handler_, "GET", p);
        EXPECT_EQ(r.status, 404) << p;
        // A refused file and a missing one get the same status and the same empty body, so the
        // answer does not tell which it was.
        EXPECT_EQ(r.body, "");
    }
    EXPECT_EQ(call(handler_, "POST", url_path(allowed)).status, 404);
    EXPECT_EQ(call(handler_, "GET", url_path(allowed)).status, 200);
    // A path with ".." in it that resolves to an allowed file is that file.
    EXPECT_EQ(call(handler_, "GET", url_path(dir_.path() / "sub" / ".." / "ok.png")).status, 200);

    // Withdrawing works at once on the same handler, although this file was served just before.
    scope_.withdraw(allowed);
    EXPECT_EQ(call(handler_, "GET", url_path(allowed)).status, 404);
}

TEST_F(AssetHostTest, ByteRanges) {
    std::string bytes;
    // The bytes repeat the alphabet, so a range that is off by one shows in the body. Bytes 10 to
    // 19, for example, read "klmnopqrst".
    for (int i = 0; i < 1000; ++i)
        bytes.push_back(static_cast<char>('a' + i % 26));
    auto path = write("v.mp4", bytes);
    scope_.allow(path);
    struct Case {
        std::string range;
        int status;
        std::string content_range;
        // The rows with status 416 leave start and length at 0, because no body is cut for them.
        std::size_t start = 0;
        std::size_t length = 0;
    };
    // Both ends of a range count, so 10-19 is 10 bytes. An end past the file is cut to 999. A
    // suffix counts from the end, so -500 starts at 1000 - 500 = 500, and -5000 starts at 0. A
    // range with no bytes, a start at or past 1000, a sign, a space, a capital in the unit and a
    // list of ranges all give 416. The last number does not fit in 64 bits and must be refused,
    // not wrapped around.
    std::vector<Case> cases = {
        {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=10-19", 206, "bytes 10-19/1000", 10, 10},
        {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
        {"bytes=0-99999", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=-500", 206, "bytes 500-999/1000", 500, 500},
        {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=-0", 416, "bytes */1000"},
        {"bytes=1000-", 416, "bytes */1000"},
        {"bytes=5-2", 416, "bytes */1000"},
        {"bytes=+5-9", 416, "bytes */1000"},
        {"bytes= 5-9", 416, "bytes */1000"},
        {"Bytes=5-9", 416, "bytes */1000"},
        {"bytes=0-1,5-9", 416, "bytes */1000"},
        {"bytes=5", 416, "bytes */1000"},
        {"bytes=99999999999999999999-", 416, "bytes */1000"},
    };
    for (const auto& c : cases) {
        auto r = call(handler_, "GET", url_path(path), {{"Range", c.range}});
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(header(r, "Content-Range"), c.content_range) << c.range;
        if (c.status == 206) {
            EXPECT_EQ(r.body, bytes.substr(c.start, c.length)) << c.range;
            EXPECT_EQ(header(r, "Content-Length"), std::to_string(c.length));
            EXPECT_EQ(header(r, "Content-Type"), "video/mp4");
        } else {
            EXPECT_EQ(r.body, "");
        }
    }
    auto two =
        call(handler_, "GET", url_path(path), {{"Range", "bytes=0-1"}, {"range", "bytes=2-3"}});
    // The second header is spelled in lower case. The refusal shows that names are matched
    // regardless of case and that the first range is not simply taken.
    EXPECT_EQ(two.status, 416);
    // HEAD answers the whole length and no body, whatever the range.
    auto head = call(handler_, "HEAD", url_path(path), {{"Range", "bytes=1-2"}});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(header(head, "Content-Length"), "1000");
    EXPECT_EQ(head.body, "");
}

TEST_F(AssetHostTest, BigFilesAnswerInPieces) {
    // 70 MiB is 73400320 bytes, well above the 4 MiB that a single answer carries here.
    const std::size_t size = 70u * 1024 * 1024;
    auto path = write("big.webm", std::string(size, 'v'));
    scope_.allow(path);
    auto ranged = call(handler_, "GET", url_path(path), {{"Range", "bytes=100-"}});
    EXPECT_EQ(ranged.status, 206);
    // An open range is cut to 4 MiB, or 4194304 bytes, so from 100 the last byte is 100 + 4194304
    // - 1 = 4194403. The total after the slash is still the full size, from which a client can
    // tell that more follows.
    EXPECT_EQ(header(ranged, "Content-Range"), "bytes 100-4194403/" + std::to_string(size));
    EXPECT_EQ(ranged.body.size(), 4u * 1024 * 1024);
    // Without a Range header a file this big still comes in a first piece.
    auto whole = call(handler_, "GET", url_path(path));
    // The status is 206 although no range was asked for, because the body is only a part of the
    // file.
    EXPECT_EQ(whole.status, 206);
    EXPECT_EQ(whole.body.size(), 4u * 1024 * 1024);
}

}  // namespace
}  // namespace brindlecap
