/*
 * Checks the sources that are sent as they are, text files and recognised videos, from the content
 * check to the reading of chunks. A selection is prepared once, read in pieces through the
 * descriptor that was checked, and released before it can be prepared again. Along that path the
 * tests refuse wrong content, changed files, outdated profiles, bad ranges and files locked by a
 * writer. Several of them then look directly into the shared running and prepared maps, under
 * their mutex, to see that a refusal left no entry.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backend/outbound/prepare.hpp"
#include "backend/storage/text_check.hpp"
#include "outbound_fixture.hpp"

namespace brindlecap {
namespace {

namespace fs = std::filesystem;

// Stands for more than disk errors: the tests below also expect it for chunk arguments out of
// range, for an unknown selection and when no profile is active.
constexpr const char* kStorage = "Could not access Brindlecap storage.";
constexpr const char* kNotVideo =
    "Choose a supported video matching its file extension or a UTF-8 text file.";

// The smallest ISO media header: a 24-byte "ftyp" box with this major brand.
std::string iso_media(std::string_view brand) {
    // The lengths are given because the literals contain zero bytes, at which a plain C string
    // would end. 8 + 4 + 12 = 24 = 0x18, the size written in the first four bytes, so the brand
    // must be exactly four characters.
    std::string bytes(
        "\x00\x00\x00\x18"
        "ftyp",
        8);
    bytes += brand;
    bytes += std::string(
        "\x00\x00\x02\x00"
        "isommp41",
        12);
    // Filler after the box, which brings the whole to 124 bytes.
    bytes += std::string(100, '\x01');
    return bytes;
}

// `at` is the offset of the first byte of the character, so the caller decides which of its bytes
// falls on the boundary.
std::string text_with_char_at(std::size_t at, std::string_view character) {
    return std::string(at, 'a') + std::string(character) + "tail";
}

// Offset 65,535 is the last byte of the first 64 KiB, so the two-byte character there is split 1 +
// 1. The four-byte one at 65,534 is split 2 + 2, and the three-byte one at 131,071 is split 1 + 2.
// The checker must carry the unfinished part over to the next buffer, yet refuse it when the file
// ends there.
TEST(TextCheck, StreamsUtf8AcrossTheBufferBoundary) {
    testing::TempDir dir;
    struct Case {
        const char* what;
        std::string bytes;
        const char* failure;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"two-byte character across 64 KiB", text_with_char_at(65'535, "\xC3\xA9"), ""},
        {"four-byte character across 64 KiB", text_with_char_at(65'534, "\xF0\x9F\x98\x80"), ""},
        {"three-byte character across 128 KiB", text_with_char_at(131'071, "\xE2\x82\xAC"), ""},
        {"ends inside a character", std::string(10, 'a') + "\xE2\x82", "Choose a UTF-8 text file."},
        {"ends inside a character at 64 KiB", std::string(65'535, 'a') + "\xC3",
         "Choose a UTF-8 text file."},
        {"NUL after the first buffer", std::string(70'000, 'a') + '\0' + "b",
         "Choose a UTF-8 text file."},
        {"invalid continuation", "ab\xC3\x28", "Choose a UTF-8 text file."},
        {"overlong form", "\xC0\xAF", "Choose a UTF-8 text file."},
        {"surrogate", "\xED\xA0\x80", "Choose a UTF-8 text file."},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "Choose a UTF-8 text file."},
        // Runs of ASCII are taken eight bytes at a time; what ends or breaks a run is decoded.
        {"characters of every length between runs of ASCII",
         "abcdefgh\xC3\xA9"
         "abcdefg\xE2\x82\xAC"
         "x\xF0\x9F\x98\x80\xC3\xA9"
         "abcdefghijklmnop",
         ""},
        {"a lone continuation byte after eight ASCII bytes", "abcdefgh\x80",
         "Choose a UTF-8 text file."},
        {"an invalid byte after seven ASCII bytes",
         "abcdefg\xFF"
         "abcdefgh",
         "Choose a UTF-8 text file."},
        {"a character cut by the next one", "abcdefgh\xE2\x82\xC3\xA9",
         "Choose a UTF-8 text file."},
        {"a two-byte character ending the file", "abcdefghij\xC3\xA9", ""},
    };
    std::atomic<bool> cancel{false};
    for (const auto& c : cases) {
        // Each case overwrites the same file and opens it anew, so the check starts at its first
        // byte.
        auto path = testing::write_file(dir.path() / "t.txt", c.bytes);
        auto file = platform::File::open_read(path);
        ASSERT_TRUE(file);
        auto status = storage::check_utf8_text(*file, cancel);
        EXPECT_EQ(status.ok() ? std::string() : status.error(), c.failure) << c.what;
    }
    // The content is valid, so only the flag, set before the check starts, can cause this refusal.
    auto file = platform::File::open_read(testing::write_file(dir.path() / "c.txt", "fine"));
    cancel = true;
    EXPECT_EQ(storage::check_utf8_text(*file, cancel).error(), "Preparation cancelled.");
}

// The extension is matched without regard to case, but the content must agree with it: the "qt  "
// brand passes as .MOV and fails as .mp4, and an ISO file named .webm is refused. A PDF or ZIP
// gets the same sentence as a video that does not match.
TEST_F(OutboundTest, SourcesSentUnchangedPassTheirContentCheck) {
    // Extending an empty file with truncate leaves a hole that reads as zeros, so on a file system
    // with sparse files these 8 GiB take almost no disk space or time.
    auto sparse = [&](const std::string& name, std::uint64_t size) {
        auto path = file(name, "");
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
        return path;
    };
    struct Case {
        fs::path path;
        std::string failure;  // empty: prepared with the file's size
    };
    const std::vector<Case> cases = {
        {file("Notes.TXT", "plain text \xC3\xA9"), ""},
        {file("empty.txt", ""), "Select nonempty files up to 8 GiB."},
        {sparse("huge.txt", 8'589'934'593ULL), "Select nonempty files up to 8 GiB."},
        // Exactly 8 GiB passes the size check; its zero bytes then fail the text check.
        {sparse("limit.txt", 8'589'934'592ULL), "Choose a UTF-8 text file."},
        {file("mp4-brand.m4v", iso_media("isom")), ""},
        {file("quicktime.MOV", iso_media("qt  ")), ""},
        {file("quicktime.mp4", iso_media("qt  ")), kNotVideo},
        {file("paper.pdf", "%PDF-1.7 and more than twenty-four bytes"), kNotVideo},
        {file("archive.zip", "PK\x03\x04 and more than twenty-four bytes"), kNotVideo},
        {file("clip.webm", iso_media("isom")), kNotVideo},
    };
    for (const auto& c : cases) {
        const std::string id = select(c.path);
        auto reply = prepare(id);
        if (c.failure.empty()) {
            EXPECT_FALSE(reply.rejected()) << c.path << reply.text();
            EXPECT_EQ(reply.text(), std::to_string(fs::file_size(c.path))) << c.path;
        } else {
            EXPECT_EQ(rejection_of(reply), c.failure) << c.path;
            // The lock ends with this branch, before the next case calls into the application
            // again.
            std::lock_guard lock(t->selected->mutex);
            EXPECT_EQ(t->selected->running.count(id), 0U);
            EXPECT_EQ(t->selected->prepared.count(id), 0U);
        }
    }
}

// Preparing twice without a release is refused, while releasing is harmless at any time: a second
// release and one for an unknown id both answer null. After each release the same selection can be
// prepared again.
TEST_F(OutboundTest, PreparationStatesOfOneSelection) {
    const std::string id = select(file("a.txt", "hello"));
    EXPECT_EQ(prepare(id).text(), "5");
    EXPECT_EQ(rejection_of(prepare(id)), "Attachment already in use.");
    EXPECT_EQ(release(id).text(), "null");
    EXPECT_EQ(release(id).text(), "null");
    EXPECT_EQ(prepare(id).text(), "5");
    EXPECT_EQ(release("selection-12345").text(), "null");

    // A cancel with nothing running changes nothing; the next preparation has a fresh flag.
    EXPECT_EQ(release(id).text(), "null");
    EXPECT_EQ(t->call("cancel_outbound", {{"selectionId", id}}).text(), "null");
    // If the cancel above had left a flag set, this preparation would stop at once with
    // "Preparation cancelled."
    EXPECT_EQ(prepare(id).text(), "5");
}

// A selection is tied both to the state of its file and to the profile generation in which it was
// made; a change in either makes it unusable.
TEST_F(OutboundTest, RefusesSelectionsOfOtherGenerationsAndChangedSources) {
    EXPECT_EQ(rejection_of(prepare("selection-777")), "Could not prepare this attachment.");

    const auto path = file("a.txt", "hello");
    const std::string changed = select(path);
    // The access time is left alone and the modification time is set to 1,000,000 s and 5 ns.
    // Name, size and bytes stay the same, so the timestamps alone must give the change away.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(rejection_of(prepare(changed)), "Source removed or modified. Select it again.");

    // Selecting the same path again records its present state, so the refusals that follow come
    // from the profile and not from the changed time.
    const std::string old = select(path);
    testing::activate_test_profile(t->store);  // the same profile again: a new generation
    EXPECT_EQ(rejection_of(prepare(old)), "Could not prepare this attachment.");
    testing::deactivate_test_profile(t->store);
    // The same selection now gets another sentence: having no active profile is reported ahead of
    // the outdated generation.
    EXPECT_EQ(rejection_of(prepare(old)), kStorage);
    std::lock_guard lock(t->selected->mutex);
    EXPECT_TRUE(t->selected->running.empty());
}

// A chunk is either the full length asked for or a refusal, never a shorter piece, so the reader
// need not check for missing bytes. The selection must be prepared at the time of each read.
TEST_F(OutboundTest, ChunksAreExactlyTheLengthAsked) {
    std::string bytes;
    // The pattern goes 1, 8, 15 and so on, and repeats only after 251 bytes. That does not divide
    // 64 KiB, so a chunk read from a slightly wrong offset would not match.
    for (int i = 0; i < 70'000; ++i)
        bytes += static_cast<char>(i * 7 % 251 + 1);
    // Bytes 1..251 are not all valid UTF-8, so the chunk reads use a recognised video.
    const auto video = file("clip.mp4", iso_media("isom") + bytes);
    const std::string id = select(video);
    EXPECT_EQ(rejection_of(chunk(id, 0, 10)), "Prepare the selection first.");
    ASSERT_FALSE(prepare(id).rejected());
    const std::string content = iso_media("isom") + bytes;

    // 65,536 is the longest chunk accepted; the table below shows one byte more being refused.
    auto whole = chunk(id, 0, 65'536);
    ASSERT_EQ(whole.kind(), fw::CommandReply::Kind::bytes);
    EXPECT_EQ(std::string(whole.body().begin(), whole.body().end()), content.substr(0, 65'536));
    // The content is 124 + 70,000 = 70,124 bytes, so `last` is 70,024 and a chunk of 100 ends
    // exactly at the end of the file.
    const std::uint64_t last = content.size() - 100;
    auto tail = chunk(id, last, 100);
    ASSERT_EQ(tail.kind(), fw::CommandReply::Kind::bytes);
    EXPECT_EQ(std::string(tail.body().begin(), tail.body().end()), content.substr(last));

    struct Case {
        std::uint64_t offset, length;
        const char* failure;
    };
    // Two different refusals: arguments outside the limits are turned down as such, while a range
    // within the limits that the file cannot fill is a failed read. 70,024 + 101 is one byte too
    // many. Offset 8 GiB is out of range by itself; one byte less with length 1 ends exactly at
    // the limit, so it gets as far as the read and fails there.
    const std::vector<Case> cases = {
        {last, 101, "Source read failed."},
        {content.size(), 1, "Source read failed."},
        {0, 0, kStorage},
        {0, 65'537, kStorage},
        {8'589'934'592ULL, 1, kStorage},
        {8'589'934'591ULL, 1, "Source read failed."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rejection_of(chunk(id, c.offset, c.length)), c.failure)
            << c.offset << "+" << c.length;
    }

    EXPECT_EQ(release(id).text(), "null");
    EXPECT_EQ(rejection_of(chunk(id, 0, 10)), "Prepare the selection first.");
    ASSERT_FALSE(prepare(id).rejected());
    EXPECT_FALSE(chunk(id, 0, 10).rejected());
    testing::activate_test_profile(t->store);
    // The selection is still prepared, but it belongs to the generation before the profile was
    // activated again. The answer is therefore the storage sentence and not "Prepare the selection
    // first."
    EXPECT_EQ(rejection_of(chunk(id, 0, 10)), kStorage);
    EXPECT_EQ(rejection_of(chunk("selection-999", 0, 10)), kStorage);
}

// The selection "x" does not exist, yet the answer is about the arguments, so they are decoded
// before the command looks anything up. In the first call the length is missing as well; the bad
// offset is what gets reported.
TEST_F(OutboundTest, MalformedChunkArgumentsAreRefusedBeforeTheCommandRuns) {
    auto reply = t->call("read_selection_chunk", {{"selectionId", "x"}, {"offset", 1.5}});
    EXPECT_EQ(rejection_of(reply),
              "invalid args `offset` for command `read_selection_chunk`: invalid type: floating "
              "point `1.5`, expected u64");
    reply = t->call("prepare_outbound", {{"selectionId", "x"}});
    EXPECT_EQ(rejection_of(reply),
              "invalid args `compact` for command `prepare_outbound`: command prepare_outbound "
              "missing required key compact");
}

TEST_F(OutboundTest, ThePreparedDescriptorOutlivesRenamesAndHoldsASharedLock) {
    const std::string content = "the bytes that were checked";
    const auto path = file("a.txt", content);
    const std::string id = select(path);
    ASSERT_FALSE(prepare(id).rejected());

    // A cooperating writer cannot take the file while it is prepared.
    int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // A flock belongs to the open file and not to the process, so this second open conflicts with
    // the application's lock even though both are in one process. LOCK_NB makes the call fail at
    // once; without it the test would hang here.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    // Renaming or deleting the name does not touch what is sent.
    fs::rename(path, dir.path() / "moved.txt");
    fs::remove(dir.path() / "moved.txt");
    // The name is gone, but the file lives on as long as a descriptor is open, so the chunk still
    // returns the bytes that were checked.
    auto read = chunk(id, 0, content.size());
    ASSERT_FALSE(read.rejected());
    EXPECT_EQ(std::string(read.body().begin(), read.body().end()), content);

    EXPECT_EQ(release(id).text(), "null");
    // The same request now succeeds, which shows that the release gave up the lock.
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

// The reverse case: the writer holds the lock first. Preparing must refuse at once instead of
// waiting, since this same thread closes the writer only afterwards. Closing its descriptor drops
// the lock.
TEST_F(OutboundTest, AFileHeldByAnExclusiveWriterCannotBePrepared) {
    const auto path = file("busy.txt", "being written");
    const std::string id = select(path);
    int writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    EXPECT_EQ(rejection_of(prepare(id)), "Cannot read this selection.");
    ::close(writer);
    // The refusal did not use up the selection: it can be prepared without selecting the file
    // again.
    EXPECT_FALSE(prepare(id).rejected());
}

// The pair must fit in both directions, so mp4 and mov do not stand in for each other. "mkv" is
// refused even with the WebM type, although both are Matroska files.
TEST(VideoTypes, MatchTheirExtensions) {
    using outbound::video_mime_matches_extension;
    EXPECT_TRUE(video_mime_matches_extension("mp4", "video/mp4"));
    EXPECT_TRUE(video_mime_matches_extension("m4v", "video/mp4"));
    EXPECT_TRUE(video_mime_matches_extension("mov", "video/quicktime"));
    EXPECT_TRUE(video_mime_matches_extension("webm", "video/webm"));
    EXPECT_FALSE(video_mime_matches_extension("mp4", "video/quicktime"));
    EXPECT_FALSE(video_mime_matches_extension("mov", "video/mp4"));
    EXPECT_FALSE(video_mime_matches_extension("mkv", "video/webm"));
}

}  // namespace
}  // namespace brindlecap
