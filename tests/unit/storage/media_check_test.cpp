/*
 * Checks that check_payload_media decides a payload's type from its bytes and the claimed kind.
 * The fixture makes sample files with ffmpeg once, and its check function wraps a payload in a
 * file, calls the code and verifies the file position afterwards. Free helpers build minimal MP4
 * and WebM headers by hand, so that single fields can be set to values a real encoder would not
 * write. An unrecognised payload is a successful answer without a type, while a failed read is an
 * error.
 */
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "backend/storage/stored_item.hpp"
#include "storage_fixture.hpp"

namespace brindlecap::storage::test {
namespace {

// Real media files made by ffmpeg once for the suite.
class MediaCheck : public ::testing::Test {
  protected:
    // Needs an ffmpeg that the shell can find, with the mpeg4 and libvpx encoders. Any failing
    // command stops the setup and prints itself.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testing::TempDir>();
        // The webm and mkv rows use the same encoder settings and differ in the container format,
        // which isolates the document type as the reason for the different answers.
        const std::pair<const char*, const char*> outputs[] = {
            {"a.png", "-f lavfi -i color=c=red:s=16x8 -frames:v 1"},
            {"a.gif", "-f lavfi -i testsrc=s=32x16:d=0.4:r=5"},
            {"a.jpg", "-f lavfi -i color=c=blue:s=16x16 -frames:v 1"},
            {"a.mp4", "-f lavfi -i testsrc=s=64x64:d=0.4:r=10 -c:v mpeg4"},
            {"a.mov", "-f lavfi -i testsrc=s=64x64:d=0.4:r=10 -c:v mpeg4 -f mov"},
            {"a.webm",
             "-f lavfi -i testsrc=s=64x64:d=0.4:r=10 -c:v libvpx -deadline realtime -b:v 100k"},
            {"a.mkv",
             "-f lavfi -i testsrc=s=64x64:d=0.4:r=10 -c:v libvpx -deadline realtime "
             "-b:v 100k -f matroska"},
        };
        for (const auto& [name, args] : outputs) {
            // -nostdin keeps ffmpeg from reading the test's input, and -y lets it overwrite
            // without asking.
            std::string command = "ffmpeg -nostdin -loglevel error -y " + std::string(args) + " '" +
                                  (dir_->path() / name).string() + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::string fixture(const char* name) { return read_file(dir_->path() / name); }

    // Checks `payload` as `kind` from a file whose payload starts after a 5-byte prefix, and
    // that the position comes back to the first payload byte.
    static std::optional<MediaType> check(const std::string& kind, const std::string& payload) {
        testing::TempDir dir;
        auto path = dir.path() / "payload";
        // "head:" is the 5-byte prefix that the seek below skips. Code that read from the start of
        // the file instead of the current position would see these bytes and not the payload's
        // signature.
        write_file(path, "head:" + payload);
        auto file = platform::File::open_read(path);
        EXPECT_TRUE(file && file->seek(5));
        auto answer = check_payload_media(kind, *file, payload.size());
        // Holds for unrecognised payloads too, since those are an empty answer and not an error.
        EXPECT_TRUE(answer.ok());
        EXPECT_EQ(file->position(), 5U);
        return answer.ok() ? *answer : std::nullopt;
    }

    static std::unique_ptr<testing::TempDir> dir_;
};
std::unique_ptr<testing::TempDir> MediaCheck::dir_;

// Big-endian, highest byte first: 32 becomes 00 00 00 20.
std::string be32(std::uint32_t v) {
    std::string out;
    for (int i = 3; i >= 0; --i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// Builds a payload that opens with an ftyp box. `size` is only the number written in the box and
// does not change how many bytes follow, so a case can declare a wrong one.
std::string ftyp(std::uint32_t size, const std::string& brand) {
    std::string box = be32(size) + "ftyp" + brand + std::string(4, '\0') + "isomiso2";
    // The box content is 4 + 4 + 4 + 4 + 8 = 24 bytes and is padded to 64. That makes a declared
    // size of 64 equal to the payload and 68 larger than it.
    box.resize(std::max<std::size_t>(box.size(), 64), '\0');
    return box;
}

// An EBML header with the given children, then the Segment id and a little padding.
std::string ebml(const std::string& children, bool segment = true) {
    std::string out("\x1a\x45\xdf\xa3", 4);
    // A one-byte EBML size: the top bit marks the length of the field and the other seven hold the
    // value. Eleven bytes of children give 0x8B. Children must stay below 127 bytes, as 0xFF is
    // reserved for an unknown size.
    out += static_cast<char>(0x80 | children.size());
    out += children;
    if (segment)
        out += std::string("\x18\x53\x80\x67", 4);
    out.resize(std::max<std::size_t>(out.size(), 40), '\0');
    return out;
}
// Two id bytes, the size byte 0x84 for four bytes of data, then the text: 7 bytes in all.
const std::string kDocTypeWebm("\x42\x82\x84webm", 7);
const std::string kVersion("\x42\x86\x81\x01", 4);

TEST_F(MediaCheck, RecognisesRealFilesAsTheirKind) {
    struct Case {
        const char* file;
        const char* kind;
        const char* mime;  // nullptr: not recognised
        const char* extension;
    };
    const Case cases[] = {
        {"a.png", "image", "image/png", "png"},
        {"a.gif", "gif", "image/gif", "gif"},
        {"a.mp4", "video", "video/mp4", "mp4"},
        {"a.mov", "video", "video/quicktime", "mov"},
        {"a.webm", "video", "video/webm", "webm"},
        {"a.mkv", "video", nullptr, nullptr},  // DocType "matroska"
        {"a.jpg", "image", nullptr, nullptr},  // only PNG counts as an image
        {"a.png", "gif", nullptr, nullptr},
        {"a.gif", "image", nullptr, nullptr},
        {"a.mp4", "file", nullptr, nullptr},
        {"a.png", "video", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto answer = check(c.kind, fixture(c.file));
        if (!c.mime) {
            EXPECT_FALSE(answer) << c.file << " as " << c.kind;
            continue;
        }
        ASSERT_TRUE(answer) << c.file << " as " << c.kind;
        EXPECT_EQ(answer->mime, c.mime);
        EXPECT_EQ(answer->extension, c.extension);
    }
}

TEST_F(MediaCheck, AppliesTheHeaderRules) {
    // The length of 10 is explicit because the dimensions contain NUL bytes. With 13 more bytes
    // the total is 23, one short of the smallest accepted GIF.
    std::string gif_header = std::string("GIF89a\x01\x00\x01\x00", 10) + std::string(13, '\0');
    // GIF dimensions are little-endian: 01 20 is 0x2001 = 8193 and 00 10 is 0x1000 = 4096.
    std::string big_gif = std::string("GIF87a\x01\x20\x00\x10", 10) + std::string(14, '\0');
    std::string limit_gif = std::string("GIF87a\x00\x20\x00\x10", 10) + std::string(14, '\0');
    std::string webm_no_segment = ebml(kVersion + kDocTypeWebm, false);
    struct Case {
        const char* what;
        std::string kind;
        std::string payload;
        const char* mime;
    };
    // The pixel limit is 8192 * 4096 = 33554432, so 33554433 x 1 is one too many. The largest PNG
    // dimensions need a 64-bit product, since in 32 bits it would wrap to 1. A child id starting
    // with 0x0f would be longer than four bytes, and the last row declares five bytes of data
    // where one is left.
    const std::vector<Case> cases = {
        {"23-byte gif", "gif", gif_header, nullptr},
        {"24-byte gif", "gif", gif_header + "x", "image/gif"},
        {"gif of 8193x4096 pixels", "gif", big_gif, nullptr},
        {"gif of 8192x4096 pixels", "gif", limit_gif, "image/gif"},
        {"png 1x1", "image", png_start(), "image/png"},
        {"png width 0", "image", png_start(0, 5), nullptr},
        {"png at the pixel limit", "image", png_start(8192, 4096), "image/png"},
        {"png one above the limit", "image", png_start(33554433, 1), nullptr},
        {"png huge in 64 bits", "image", png_start(0xFFFFFFFF, 0xFFFFFFFF), nullptr},
        {"mp4 isom", "video", ftyp(32, "isom"), "video/mp4"},
        {"mp4 iso9", "video", ftyp(32, "iso9"), "video/mp4"},
        {"mp4 M4V ", "video", ftyp(32, "M4V "), "video/mp4"},
        {"quicktime", "video", ftyp(20, "qt  "), "video/quicktime"},
        {"box size 18", "video", ftyp(18, "isom"), nullptr},
        {"box size 12", "video", ftyp(12, "isom"), nullptr},
        {"box larger than payload", "video", ftyp(68, "isom"), nullptr},
        {"box equal to payload", "video", ftyp(64, "isom"), "video/mp4"},
        {"unknown brand", "video", ftyp(32, "abcd"), nullptr},
        {"brand iso1", "video", ftyp(32, "iso1"), nullptr},
        {"webm", "video", ebml(kVersion + kDocTypeWebm), "video/webm"},
        {"webm without segment", "video", webm_no_segment, nullptr},
        {"webm two doctypes", "video", ebml(kDocTypeWebm + kDocTypeWebm), nullptr},
        {"webm no doctype", "video", ebml(kVersion), nullptr},
        {"doctype of 5 bytes", "video", ebml(std::string("\x42\x82\x85webmx", 8)), nullptr},
        {"child id below 0x10", "video", ebml(std::string("\x0f\x81\x01", 3) + kDocTypeWebm),
         nullptr},
        {"child size past the header", "video",
         ebml(kDocTypeWebm + std::string("\x42\x86\x85\x01", 4)), nullptr},
    };
    for (const auto& c : cases) {
        auto answer = check(c.kind, c.payload);
        if (c.mime) {
            ASSERT_TRUE(answer) << c.what;
            EXPECT_EQ(answer->mime, c.mime) << c.what;
        } else {
            EXPECT_FALSE(answer) << c.what;
        }
    }
}

// The children take 7 + 3 + 4096 = 4106 bytes, or 0x100A, so the size is written in two bytes as
// 50 0A, with 0x40 as the length marker. The Segment id then starts at 4 + 2 + 4106 = 4112, past
// the first 4096 bytes, although the header itself is well formed.
TEST_F(MediaCheck, SegmentBeyondTheFirst4096BytesIsNotSeen) {
    // A header whose data runs past the probe window.
    std::string children =
        kDocTypeWebm + std::string("\xec\x50\x00", 3) + std::string(0x1000, '\0');
    std::string payload("\x1a\x45\xdf\xa3", 4);
    auto size = static_cast<std::uint32_t>(children.size());
    payload += static_cast<char>(0x40 | (size >> 8));
    payload += static_cast<char>(size & 0xFF);
    payload += children + std::string("\x18\x53\x80\x67", 4);
    EXPECT_FALSE(check("video", payload));
}

TEST_F(MediaCheck, AShortReadIsAStorageFailure) {
    testing::TempDir dir;
    auto path = dir.path() / "short";
    write_file(path, png_start());
    auto file = platform::File::open_read(path);
    ASSERT_TRUE(file);
    // Claims 100 payload bytes where the file holds just the start of a PNG. Running out of data
    // early must give an error, not the empty answer of an unrecognised type.
    auto answer = check_payload_media("image", *file, 100);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Could not access Brindlecap storage.");
}

}  // namespace
}  // namespace brindlecap::storage::test
