// Arbitrary bytes as what one connection to the resource server sends: each request head goes
// through the server's reader and its gate, as on a socket, and what the gate lets through to
// the file-serving host is served from two files of our own. Nothing may crash; a request let
// through carries exactly the path and query after the key, and a file answer holds exactly the
// bytes its Content-Range names.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/resource_server.hpp"
#include "desktop/resource_server_request.hpp"
#include "desktop_api/file_scope.hpp"

namespace fw = brindlecap::fw;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// The seeds under fuzz/corpus/resource_requests name this key, port and these files.
constexpr std::string_view kKey =
    "8f2c4a6e0b1d3f5a7c9e1b3d5f7a9c0e2b4d6f8a0c2e4b6d8f0a2c4e6b8d0f2a";
constexpr std::string_view kPort = "41234";
constexpr const char* kFolder = "/tmp/brindlecap-fuzz-asset";
constexpr std::size_t kSmallSize = 5000;
constexpr std::uint64_t kLargeSize = 64ull * 1024 * 1024 + 4096;  // answered in pieces

char small_byte(std::uint64_t at) {
    return static_cast<char>((at * 7 + 3) % 251);
}

// Written beside and renamed into place, so parallel runs never see a file half written.
void place_file(const std::filesystem::path& path, std::uint64_t size, bool pattern) {
    auto temp = path.string() + "." + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    if (pattern) {
        std::string bytes(size, '\0');
        for (std::uint64_t i = 0; i < size; ++i)
            bytes[i] = small_byte(i);
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
    } else if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        std::abort();  // sparse: reads as zeros
    }
    ::close(fd);
    std::filesystem::rename(temp, path);
}

struct Files {
    fw::FileScope scope;
    std::string small;
    std::string large;
};

Files& files() {
    static Files* made = [] {
        auto* f = new Files;
        std::filesystem::create_directories(kFolder);
        auto folder = std::filesystem::canonical(kFolder);
        place_file(folder / "sample.txt", kSmallSize, true);
        place_file(folder / "video.mp4", kLargeSize, false);
        f->small = (folder / "sample.txt").string();
        f->large = (folder / "video.mp4").string();
        f->scope.allow(f->small);
        f->scope.allow(f->large);
        return f;
    }();
    return *made;
}

// The connection's bytes in uneven pieces, so heads also arrive split.
class MemoryStream {
  public:
    explicit MemoryStream(std::string_view bytes) : rest_(bytes) {}

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
        static constexpr std::size_t kPieces[] = {1, 13, 512, 4096};
        if (rest_.empty()) {
            ec = net::error::eof;
            return 0;
        }
        ec = {};
        std::size_t want = std::min(rest_.size(), kPieces[piece_++ % 4]);
        std::size_t copied = net::buffer_copy(buffers, net::buffer(rest_.data(), want));
        rest_.remove_prefix(copied);
        return copied;
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        beast::error_code ec;
        return read_some(buffers, ec);
    }

  private:
    std::string_view rest_;
    std::size_t piece_ = 0;
};

std::string header(const fw::ResourceResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (beast::iequals(key, name))
            return value;
    }
    return {};
}

// Status 200 holds the whole file, 206 exactly the range it names.
void check_file_answer(const fw::ResourceRequest& request, const fw::ResourceResponse& response) {
    if (response.status != 200 && response.status != 206)
        return;
    auto range = header(response, "Content-Range");
    std::uint64_t start = 0, end = 0, size = 0;
    if (response.status == 206) {
        if (std::sscanf(range.c_str(), "bytes %lu-%lu/%lu", &start, &end, &size) != 3 ||
            end < start || end >= size) {
            std::abort();
        }
    }
    if (request.method == "HEAD") {
        if (!response.body.empty())
            std::abort();
        return;
    }
    if (response.status == 200) {
        size = response.body.size();
        end = size == 0 ? 0 : size - 1;
    }
    if (size != kSmallSize && size != kLargeSize)
        std::abort();
    if (response.body.size() != end - start + 1 ||
        header(response, "Content-Length") != std::to_string(response.body.size())) {
        std::abort();
    }
    if (size == kSmallSize) {
        for (std::uint64_t i = 0; i < response.body.size(); ++i) {
            if (response.body[i] != small_byte(start + i))
                std::abort();
        }
    } else {
        static const std::string zeros(4 * 1024 * 1024, '\0');  // a piece's most
        if (response.body.size() > zeros.size() ||
            std::memcmp(response.body.data(), zeros.data(), response.body.size()) != 0) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fw::ResourceGate* gate = [] {
        auto* g = new fw::ResourceGate;
        g->key = std::string(kKey);
        g->port_text = std::string(kPort);
        g->by_word["asset"] = fw::asset_host_handler(files().scope);
        g->by_word["receipt"] = [](fw::ResourceRequest, fw::ResourceResponder respond) {
            respond(fw::ResourceResponse{404, {}, {}});
        };
        return g;
    }();

    MemoryStream stream(std::string_view(reinterpret_cast<const char*>(data), size));
    beast::flat_buffer buffer;
    // As on a kept-alive connection: request after request until one is refused or closes.
    for (int round = 0; round < 8; ++round) {
        fw::WireRequestParser head;
        beast::error_code ec;
        http::read(stream, buffer, head, ec);
        if (ec)
            return 0;
        auto routed = fw::route_request(head, *gate);
        if (!routed)
            return 0;
        const fw::ResourceRequest& request = routed->request;
        std::string expected_target = "/" + std::string(kKey) + request.path;
        if (request.query)
            expected_target += "?" + *request.query;
        if (head.target != expected_target || request.path.empty() || request.path[0] != '/')
            std::abort();

        fw::ResourceResponse response;
        bool answered = false;
        (*routed->handler)(request, [&](fw::ResourceResponse r) {
            response = std::move(r);
            answered = true;
        });
        if (!answered)
            std::abort();
        if (request.scheme == "asset")
            check_file_answer(request, response);
        if (!head.keep_alive())
            return 0;
    }
    return 0;
}
