/*
 * Turns a chosen path into FFmpeg arguments and into an open, checked file. avatar_ffmpeg_args
 * judges the text of the path alone, while open_avatar_source asks the file system. convert_avatar
 * calls them in that order and keeps the returned file open during the whole FFmpeg run. Each
 * refusal is the same invalid_file failure, so a caller can't tell which check refused.
 */
#include "backend/avatar/avatar_source.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "platform/network_fs.hpp"

namespace brindlecap::avatar {
namespace {

Failure invalid_file() {
    return fail(kInvalidFileMessage);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused here, before the loop below could
        // read past it.
        if (i + len > s.size())
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Indexed by sequence length; slots 0 and 1 only pad, as ASCII bytes never get here. The
        // bytes C0 AF decode to 0x2F, below the 0x80 that two bytes must reach, so they are
        // refused as overlong.
        static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

Result<std::vector<std::string>> avatar_ffmpeg_args(const std::string& path) {
    std::string_view name = path;
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    if (name.empty() || name == "..")
        return invalid_file();
    // "photo.tar.PNG" yields "PNG"; ".png" and "photo." count as having no extension.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return invalid_file();
    }
    std::string_view extension = name.substr(dot + 1);
    if (!valid_utf8(extension))
        return invalid_file();
    std::string lower;
    for (char c : extension)
        lower += ascii_lower(c);

    const char* demuxer;
    const char* decoder;
    if (lower == "png") {
        demuxer = "png_pipe";
        decoder = "png";
    } else if (lower == "jpg" || lower == "jpeg") {
        demuxer = "jpeg_pipe";
        decoder = "mjpeg";
    } else {
        return invalid_file();
    }
    // Only the extension was checked so far; this covers the directories and the rest of the name.
    if (!valid_utf8(path))
        return invalid_file();

    // Order matters to FFmpeg: options before -i apply to the input, later ones to the output. The
    // scale never enlarges: 4000x1000 becomes 1024x256. For 8000x2 the height would round to 0, so
    // max(1, ...) keeps one row.
    return std::vector<std::string>{
        "-nostdin", "-hide_banner", "-loglevel", "error", "-xerror", "-protocol_whitelist", "file",
        "-threads", "1", "-max_pixels", "16777216", "-f", demuxer, "-c:v", decoder, "-i", path,
        "-map", "0:v:0", "-an", "-sn", "-dn", "-map_metadata", "-1", "-map_chapters", "-1",
        "-frames:v", "1", "-filter_threads", "1", "-vf",
        // A side above 8192 makes the crop invalid, so FFmpeg stops with an error. (The select
        // filter of the FFmpeg we ship knows no frame size.)
        "crop=w='if(lte(iw,8192)*lte(ih,8192),iw,0)':h=ih:exact=1,format=gbrap,"
        "premultiply=inplace=1:planes=7,"
        "format=rgb24,scale=w='max(1,round(iw*min(1,1024/max(iw,ih))))':"
        "h='max(1,round(ih*min(1,1024/max(iw,ih))))':flags=lanczos",
        "-threads", "1", "-pix_fmt", "rgb24", "-c:v", "ppm", "-f", "image2pipe", "pipe:1"};
}

Result<platform::File> open_avatar_source(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return invalid_file();
    if (path.find(':') != std::string::npos)
        return invalid_file();

    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISREG(link.st_mode))
        return invalid_file();

    // The path may have changed since lstat: O_NOFOLLOW fails on a symbolic link as last
    // component, and O_NONBLOCK keeps the open from waiting on a FIFO.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return invalid_file();
    platform::File file(fd);

    // Equal device and inode numbers show that the descriptor refers to the file lstat examined.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != link.st_dev ||
        opened.st_ino != link.st_ino) {
        return invalid_file();
    }
    const auto size = static_cast<std::uint64_t>(opened.st_size);
    if (size < 1 || size > kMaxSourceBytes)
        return invalid_file();
    // Network shares are refused.
    if (platform::on_network_file_system(fd))
        return invalid_file();
    // Readers only: a writer holding the file exclusively makes it unusable now.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        return invalid_file();
    return file;
}

}  // namespace brindlecap::avatar
