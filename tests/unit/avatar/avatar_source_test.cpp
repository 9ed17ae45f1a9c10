/*
 * Tests the two checks a picture path passes before it is decoded. avatar_ffmpeg_args works from
 * the path's text and builds the FFmpeg argument list, while open_avatar_source looks at the file
 * on disk and keeps it locked while it is open. Both refuse with the same kInvalidFileMessage. The
 * file tests build their own temporary folders, so they don't depend on each other.
 */
#include "backend/avatar/avatar_source.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>

#include <fstream>

#include "support/test_app.hpp"

namespace brindlecap::avatar {
namespace {

using brindlecap::testing::TempDir;

void write_file(const std::filesystem::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
}

TEST(AvatarArgs, ExtensionAloneChoosesTheDecoder) {
    struct Case {
        const char* path;
        const char* demuxer;  // nullptr: refused
        const char* decoder;
    };
    // Only the last extension counts, in any case: a.b.JPEG passes and archive.png.zip doesn't. A
    // bare ".png" is a name without an extension. The byte \xff can't occur in UTF-8 and is
    // refused in a folder name too. The hex escape stops there because neither 'g' nor '/' is a
    // hex digit.
    const Case cases[] = {
        {"/p/photo.png", "png_pipe", "png"},
        {"/p/PHOTO.JPG", "jpeg_pipe", "mjpeg"},
        {"/p/a.b.JPEG", "jpeg_pipe", "mjpeg"},
        {"/p/Photo.PnG", "png_pipe", "png"},
        {"/p/photo.gif", nullptr, nullptr},
        {"/p/photo.jpe", nullptr, nullptr},
        {"/p/photo.", nullptr, nullptr},
        {"/p/archive.png.zip", nullptr, nullptr},
        {"/p/.png", nullptr, nullptr},
        {"/p/photo", nullptr, nullptr},
        {"/p/", nullptr, nullptr},
        {"/p/..", nullptr, nullptr},
        {"/p/photo.p\xffg", nullptr, nullptr},
        {"/p\xff/photo.png", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto args = avatar_ffmpeg_args(c.path);
        if (!c.demuxer) {
            ASSERT_FALSE(args.ok()) << c.path;
            EXPECT_EQ(args.error(), kInvalidFileMessage);
            continue;
        }
        ASSERT_TRUE(args.ok()) << c.path;
        // The size is asserted first because the fixed positions below, up to index 40, would
        // otherwise read past the end. An argument added to the list moves these positions.
        ASSERT_EQ(args->size(), 41u);
        EXPECT_EQ((*args)[12], c.demuxer);
        EXPECT_EQ((*args)[14], c.decoder);
        EXPECT_EQ((*args)[16], c.path);
        EXPECT_EQ((*args)[0], "-nostdin");
        EXPECT_EQ((*args)[40], "pipe:1");
    }
}

TEST(AvatarSource, ChecksPathKindAndSize) {
    TempDir dir;
    const auto& d = dir.path();
    write_file(d / "ok.png", 100);
    write_file(d / "empty.png", 0);
    // The limit is inclusive: exactly kMaxSourceBytes is accepted and one byte more is refused.
    write_file(d / "exact.png", kMaxSourceBytes);
    write_file(d / "over.png", kMaxSourceBytes + 1);
    // Small enough and with a good extension, so the colon in the name is what gets it refused.
    write_file(d / "a:b.png", 10);
    std::filesystem::create_directories(d / "folder.png");
    std::filesystem::create_symlink(d / "ok.png", d / "link.png");
    std::filesystem::create_directories(d / "linked");
    // Points back to the test folder, so linked/dir/ok.png reaches the same file as ok.png. A link
    // as the last part of the path is refused, as link.png shows.
    std::filesystem::create_directory_symlink(d, d / "linked" / "dir");

    struct Case {
        std::string path;
        bool accepted;
    };
    const Case cases[] = {
        {(d / "ok.png").string(), true},
        {(d / "exact.png").string(), true},
        {(d / "linked/dir/ok.png").string(), true},  // a link among the folders is followed
        {(d / "empty.png").string(), false},
        {(d / "over.png").string(), false},
        {(d / "a:b.png").string(), false},
        {(d / "folder.png").string(), false},
        {(d / "link.png").string(), false},
        {(d / "missing.png").string(), false},
        {"ok.png", false},
        {"", false},
        {"/dev/null", false},
    };
    for (const auto& c : cases) {
        auto file = open_avatar_source(c.path);
        EXPECT_EQ(file.ok(), c.accepted) << c.path;
        if (!file.ok()) {
            EXPECT_EQ(file.error(), kInvalidFileMessage);
        }
    }
}

TEST(AvatarSource, HoldsASharedLockWhileOpen) {
    TempDir dir;
    auto path = dir.path() / "ok.jpg";
    write_file(path, 10);
    {
        auto file = open_avatar_source(path.string());
        ASSERT_TRUE(file.ok());
        // flock locks belong to the open file description, so a second open in this process
        // conflicts just as another process would. LOCK_NB makes a conflict fail instead of
        // blocking the test.
        auto other = platform::File::open_read(path);
        ASSERT_TRUE(other);
        EXPECT_NE(::flock(other->fd(), LOCK_EX | LOCK_NB), 0);  // no writer may take it
        EXPECT_EQ(::flock(other->fd(), LOCK_SH | LOCK_NB), 0);  // readers may
    }
    auto after = platform::File::open_read(path);
    ASSERT_TRUE(after);
    // An exclusive lock is granted only when no other lock is left, so this shows that the shared
    // one ended with the file.
    EXPECT_EQ(::flock(after->fd(), LOCK_EX | LOCK_NB), 0);
}

}  // namespace
}  // namespace brindlecap::avatar
