// The file-serving host: previews and selected sources, by canonical path, only while allowed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/resource_server.hpp"
#include "desktop_api/file_scope.hpp"

namespace brindlecap::fw {
namespace {

constexpr const char* kPageOrigin = "brindlecap://localhost";
// A range answer carries at most this much, so big videos stream in pieces.
constexpr std::uint64_t kMaxRangeBytes = 4ull * 1024 * 1024;
// Answered whole without a Range header; larger files answer their first piece as 206.
constexpr std::uint64_t kMaxWholeBytes = 64ull * 1024 * 1024;

ResourceResponse base_response(int status) {
    ResourceResponse response;
    response.status = status;
    response.headers.emplace_back("Access-Control-Allow-Origin", kPageOrigin);
    // The user's own files: never kept by a cache, never sniffed into another type, and inert
    // if opened as a document.
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("Content-Security-Policy", "default-src 'none'; sandbox");
    return response;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size())
                return std::nullopt;
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (c == '\0')
            return std::nullopt;
        out.push_back(c);
    }
    return out;
}

std::string content_type(const std::string& path) {
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "application/octet-stream";
    }
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "png")
        return "image/png";
    if (ext == "jpg" || ext == "jpeg")
        return "image/jpeg";
    if (ext == "gif")
        return "image/gif";
    if (ext == "webp")
        return "image/webp";
    if (ext == "bmp")
        return "image/bmp";
    if (ext == "mp4" || ext == "m4v")
        return "video/mp4";
    if (ext == "mov")
        return "video/quicktime";
    if (ext == "webm")
        return "video/webm";
    if (ext == "txt")
        return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

std::optional<std::uint64_t> parse_digits(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

struct ByteRange {
    std::uint64_t start;
    std::uint64_t end;  // inclusive
};

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n" over a file of `size` bytes; nothing when
// the value is malformed or cannot be satisfied.
std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t size) {
    constexpr std::string_view prefix = "bytes=";
    if (value.substr(0, prefix.size()) != prefix || size == 0)
        return std::nullopt;
    value.remove_prefix(prefix.size());
    auto dash = value.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    std::string_view first = value.substr(0, dash);
    std::string_view last = value.substr(dash + 1);
    ByteRange range{};
    if (!first.empty()) {
        auto start = parse_digits(first);
        if (!start || *start >= size)
            return std::nullopt;
        range.start = *start;
        range.end = size - 1;
        if (!last.empty()) {
            auto end = parse_digits(last);
            if (!end || *end < *start)
                return std::nullopt;
            range.end = std::min(*end, size - 1);
        }
    } else {
        auto count = parse_digits(last);
        if (!count || *count == 0)
            return std::nullopt;
        range.start = *count >= size ? 0 : size - *count;
        range.end = size - 1;
    }
    return range;
}

class FileHandle {
  public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

bool read_at(int fd, std::uint64_t offset, std::uint64_t length, std::string& out) {
    out.resize(length);
    std::uint64_t done = 0;
    while (done < length) {
        ssize_t n =
            ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;  // an error, or the file shrank under us
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

ResourceResponse serve(FileScope& scope, const ResourceRequest& request) {
    const ResourceResponse not_found = base_response(404);
    bool head = request.method == "HEAD";
    if (!head && request.method != "GET")
        return not_found;
    if (request.path.empty() || request.path[0] != '/')
        return not_found;
    auto decoded = percent_decode(std::string_view(request.path).substr(1));
    if (!decoded || decoded->empty() || (*decoded)[0] != '/')
        return not_found;

    char resolved[PATH_MAX];
    if (::realpath(decoded->c_str(), resolved) == nullptr)
        return not_found;
    std::string canonical(resolved);
    if (!scope.allowed(canonical))
        return not_found;

    FileHandle file(::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
    if (file.get() < 0)
        return not_found;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return not_found;
    auto size = static_cast<std::uint64_t>(info.st_size);

    auto ranges = request.header_values("Range");
    std::optional<ByteRange> range;
    if (!head) {
        if (ranges.size() > 1)
            ranges = {std::string()};  // several fields: unsatisfiable
        if (ranges.size() == 1) {
            range = parse_range(ranges[0], size);
            if (!range) {
                ResourceResponse response = base_response(416);
                response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
                return response;
            }
        } else if (size > kMaxWholeBytes) {
            range = ByteRange{0, size - 1};
        }
    }

    ResourceResponse response = base_response(range ? 206 : 200);
    response.headers.emplace_back("Content-Type", content_type(canonical));
    response.headers.emplace_back("Accept-Ranges", "bytes");
    std::uint64_t offset = 0;
    std::uint64_t length = size;
    if (range) {
        range->end = std::min(range->end, range->start + kMaxRangeBytes - 1);
        offset = range->start;
        length = range->end - range->start + 1;
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->start) +
                                                           "-" + std::to_string(range->end) + "/" +
                                                           std::to_string(size));
    }
    response.headers.emplace_back("Content-Length", std::to_string(length));
    if (!head && !read_at(file.get(), offset, length, response.body))
        return not_found;
    return response;
}

}  // namespace

ResourceHandler asset_host_handler(FileScope& scope) {
    return [&scope](ResourceRequest request, ResourceResponder respond) {
        respond(serve(scope, request));
    };
}

}  // namespace brindlecap::fw
