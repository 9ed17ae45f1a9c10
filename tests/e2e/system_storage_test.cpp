// The storage manager in the real program against the reference service: items received
// through the receive commands (pictures, a GIF, a video and a text file made here), planted
// items above a planted limit, and a long list with lazy thumbnails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "system_run.hpp"

namespace brindlecap::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Drives the storage manager's page through three parts: received files, a planted limit and lazy
// thumbnails. Generated fixtures are kept in memory, travel to the page as base64 inside its JSON
// settings, and later serve as the expected bytes of the exported copies. For the limit, the test
// writes the stored item and the quota file byte by byte into the owner's profile folder, which
// has to happen before the program starts. After that run the quota file is read back from disk to
// see what the program stored.
std::string base64(const std::string& bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for an input shorter than two
    // bytes. Five bytes give one full group and leave two for the tail; an empty input gives an
    // empty string.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to unsigned char matter for bytes of 0x80 and above, which a signed char would
        // turn into negative values. Three bytes make one 24-bit number: "Man" is 0x4D616E, cut
        // into 19, 22, 5 and 46, which gives "TWFu".
        std::uint32_t v = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                          (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                          std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
        for (int shift : {18, 12, 6, 0})
            out += kAlphabet[(v >> shift) & 63];
    }
    // One or two bytes remain here. The missing ones count as zero bits, and the output is still
    // four characters long.
    if (i < bytes.size()) {
        std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
        if (i + 1 < bytes.size())
            v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        // The third character carries data when a second byte exists: "Ma" becomes "TWE=", while
        // "M" alone becomes "TQ==".
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Holds the fixtures and the places they live in. make_fixtures must succeed before files_json is
// called, otherwise the page is sent an empty object.
class StorageManager : public SystemRun {
  protected:
    // The received files of the scenarios, made by FFmpeg (the text file written here); false
    // when FFmpeg could not make them.
    bool make_fixtures() {
        // The lavfi input lets FFmpeg draw its own test patterns, so no media files have to be
        // supplied. -y replaces an existing file instead of asking, which would stall the run.
        const std::string quiet = "ffmpeg -v error -y -f lavfi -i ";
        // The three PNG files come from different patterns and sizes, so their bytes differ and
        // the export check can tell which picture was saved.
        const std::map<std::string, std::string> commands = {
            {"png1", quiet + "testsrc=s=160x90 -frames:v 1 '" + fixture("png1.png") + "'"},
            {"png2", quiet + "smptebars=s=320x180 -frames:v 1 '" + fixture("png2.png") + "'"},
            {"png3", quiet + "testsrc2=s=200x120 -frames:v 1 '" + fixture("png3.png") + "'"},
            {"gif", quiet + "testsrc=s=160x90:r=10 -t 1 '" + fixture("anim.gif") + "'"},
            {"mp4", quiet +
                        "testsrc=s=320x180:r=25 -t 1 -c:v libvpx-vp9 -deadline realtime "
                        "-cpu-used 8 -pix_fmt yuv420p -movflags +faststart '" +
                        fixture("movie.mp4") + "'"},
        };
        // The first failing command ends the method while files_ is still empty. FFmpeg being
        // absent, or lacking the encoder for the video, shows up the same way and makes the test
        // skip.
        for (const auto& [name, command] : commands) {
            if (std::system(command.c_str()) != 0)
                return false;
        }
        // The last line holds a character of three UTF-8 bytes, so the text also shows whether
        // bytes beyond ASCII come through unchanged.
        write_text(fixture("notes.txt"), "Packing list\n- tent\n- stove \xE2\x98\x95\n");
        const std::map<std::string, std::string> names = {
            {"png1", "png1.png"}, {"png2", "png2.png"}, {"png3", "png3.png"},
            {"gif", "anim.gif"},  {"mp4", "movie.mp4"}, {"txt", "notes.txt"}};
        // Files are read after every command has succeeded, under short keys such as "gif" for
        // "anim.gif"; the page and the checks use these keys and not the file names.
        for (const auto& [key, file] : names)
            files_[key] = read_text(fixture(file));
        return true;
    }

    std::string fixture(const std::string& name) { return (home() / name).string(); }

    // JSON strings must be valid UTF-8 and nlohmann::json throws when it dumps others, so picture
    // and video bytes go in as base64.
    json files_json() const {
        // A plain json value would be null; starting from object() keeps the result an object even
        // without files.
        json out = json::object();
        for (const auto& [key, bytes] : files_)
            out[key] = base64(bytes);
        return out;
    }

    // The owner's profile folder in the instance's data home, made before the program starts.
    fs::path profile_folder(const std::string& who = "app") {
        // This has to be the very folder the program uses for the owner, or the planted files
        // would go unnoticed. An existing folder is left as it is.
        fs::path folder = instance_home(who) / ".local/share/app.brindlecap.net/profiles" /
                          (std::string("profile-") + kOwner);
        fs::create_directories(folder);
        return folder;
    }

    // The exact bytes of each fixture by short key, sent to the page and compared with the
    // exported copies afterwards.
    std::map<std::string, std::string> files_;
};

// A stored item as the receiving side leaves it, its payload a hole of `size` bytes.
void plant_item(const fs::path& folder, const std::string& id, std::uint64_t size,
                const std::string& kind, const std::string& caption) {
    // The item's time is wall-clock milliseconds, taken from system_clock since steady_clock has
    // no fixed relation to the date.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The header is joined as text without escaping, so id, kind and caption must contain no
    // quotes or backslashes. sizeBytes has to equal the payload length that resize_file creates
    // below.
    const std::string header = R"({"id":")" + id + R"(","sizeBytes":)" + std::to_string(size) +
                               R"(,"createdAt":)" + std::to_string(now) +
                               R"(,"peer":"e2e_alice","groupId":null,"kind":")" + kind +
                               R"(","caption":")" + caption + R"(","bundleId":""})";
    std::string prefix = "BLCFILE1";
    // The header's length follows the mark as four bytes, lowest first: a header of 300 bytes
    // (0x012C) is written as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        prefix += static_cast<char>((header.size() >> (8 * i)) & 0xFF);
    const fs::path path = folder / (id + ".blc");
    write_text(path, prefix + header);
    // Growing the file adds zero bytes after the header, which file systems with sparse files
    // store as a hole, so an item of 3 GiB takes almost no disk space. The total must include
    // prefix and header, or the payload would fall short of sizeBytes.
    fs::resize_file(path, prefix.size() + header.size() + size);
}

// Builds the content of quota.bin: the limit in eight bytes, then the auto-delete mark if wanted.
// The file is thus 8 or 23 bytes long.
std::string quota_file(std::uint64_t quota, bool auto_delete) {
    std::string content;
    // Lowest byte first: 2 GiB is 0x80000000 and becomes 00 00 00 80 00 00 00 00.
    for (int i = 0; i < 8; ++i)
        content += static_cast<char>((quota >> (8 * i)) & 0xFF);
    // The mark follows without a separator, and leaving it out is how auto-delete is switched off.
    if (auto_delete)
        content += "oldest-media-v1";
    return content;
}

TEST_F(StorageManager, ShowsSortsFiltersExportsAndRemovesReceivedFiles) {
    // Checked before the service starts, so a machine without a usable FFmpeg skips the test
    // early.
    if (!make_fixtures())
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    start_service();
    const fs::path folder = home() / "saved";
    fs::create_directories(folder);
    InstanceOptions options;
    // The first export is cancelled in the folder picker, the second chooses the storage itself,
    // the third saves into `folder`.
    const fs::path storage = instance_home("app") / ".local/share/app.brindlecap.net/profiles";
    // The answers are used up in order, so the page's exports must keep the same sequence:
    // cancelled, refused because the target is the program's own storage, then saved. An export
    // added in between would shift the rest.
    options.dialogs = {json{{"cancelled", true}}.dump(), json{{"paths", {storage.string()}}}.dump(),
                       json{{"paths", {folder.string()}}}.dump()};
    start_app("page_storage.js", {{"part", "main"}, {"files", files_json()}}, options);
    const auto report = read_report(std::chrono::seconds(240));
    ASSERT_TRUE(report.done) << app_stderr();
    const std::vector<std::string> required = {"opens",
                                               "owner",
                                               "empty-text",
                                               "empty-select-all-disabled",
                                               "empty-usage",
                                               "empty-actions-disabled",
                                               "quota-refuses-0",
                                               "quota-refuses-1.5",
                                               "quota-refuses-8388608",
                                               "auto-delete-enabled-with-limit",
                                               "quota-save-keeps-the-dialog-open",
                                               "limit-saved",
                                               "limit-shown",
                                               "empty-limit-turns-auto-delete-off",
                                               "limit-removed",
                                               "no-limit-shown",
                                               "reopens",
                                               "rows",
                                               "sorted-by-size",
                                               "row-checkbox-name",
                                               "file-row",
                                               "video-row",
                                               "gif-row",
                                               "image-row",
                                               "sort-sender-ascending",
                                               "sort-sender-descending",
                                               "sort-received-descending",
                                               "sort-type-ascending",
                                               "sort-size-again",
                                               "sender-filters",
                                               "filter-cleared",
                                               "row-selected",
                                               "sender-click-with-selection-toggles-row",
                                               "row-click-with-selection-toggles",
                                               "selection-survives-sort",
                                               "selection-cleared",
                                               "row-click-without-selection",
                                               "select-all",
                                               "select-all-from-its-cell",
                                               "failed-reload-shows-nothing-old",
                                               "reopen-after-failed-reload",
                                               "summary-pending",
                                               "reopens-while-pending",
                                               "old-summary-ignored",
                                               "reload-shows-current",
                                               "filter-one-file",
                                               "confirm-one",
                                               "removal-keeps-the-dialog-open",
                                               "removal-drops-filter",
                                               "removal-status-steps",
                                               "confirm-two",
                                               "removal-stops-at-error",
                                               "confirm-cancel-keeps",
                                               "export-summary",
                                               "export-locks-the-dialog",
                                               "export-cancelled",
                                               "export-error-shown",
                                               "export-cleanup-unchecked-again",
                                               "export-removes",
                                               "gallery-opens",
                                               "gallery-header-one-line",
                                               "gallery-selects",
                                               "gallery-unselects",
                                               "gallery-ignores-second-click",
                                               "gallery-delete-locks-the-manager",
                                               "gallery-delete-shows-next-in-place",
                                               "gallery-delete-last-shows-previous",
                                               "gallery-one-left",
                                               "gallery-closes-on-the-only-one"};
    expect_passed(report, required);
    expect_clean_exit();

    // The two exported copies: fresh names, the received bytes exactly.
    std::map<std::string, std::string> saved;
    // The pattern has to fit the whole name: 32 lower-case hex digits and one of two extensions.
    // An exported file that kept its received name, such as "notes.txt", fails.
    const std::regex name_rule("Brindlecap-[0-9a-f]{32}\\.(txt|png)");
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(std::regex_match(name, name_rule)) << name;
        // Copies are keyed by extension, as their random names cannot be predicted. Two text files
        // and no picture would leave one entry and fail the count below.
        saved[entry.path().extension().string()] = read_text(entry.path());
    }
    // An assertion and not an expectation, since saved[...] on a missing key would quietly add an
    // empty string and give a misleading comparison.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[".txt"], files_["txt"]);
    EXPECT_EQ(saved[".png"], files_["png2"]);
}

TEST_F(StorageManager, CountsPlantedItemsAgainstAPlantedLimit) {
    start_service();
    const fs::path folder = profile_folder();
    // Limit and item are both written before the start, so the program meets a storage that is
    // already over its limit: 3 GiB stored against 2 GiB allowed, with auto-delete on.
    write_text(folder / "quota.bin", quota_file(2ULL << 30, true));
    plant_item(folder, "0123456789abcdef0123456789abcdef", 3ULL << 30, "file", "Backup archive");
    // No files are passed, as the planted item is all this part needs.
    start_app("page_storage.js", {{"part", "limit"}});
    const auto report = read_report(std::chrono::seconds(120));
    ASSERT_TRUE(report.done) << app_stderr();
    expect_passed(report, {"opens", "above-limit-usage", "meter-full", "above-limit-status",
                           "limit-field", "tooltip-on-focus", "limit-refused",
                           "empty-limit-turns-auto-delete-off", "limit-removed", "no-limit-usage"});
    // The quota file is read once the program has ended, so it can no longer change underneath the
    // check.
    expect_clean_exit();
    // No limit is stored as eight zero bytes, without the auto-delete mark.
    EXPECT_EQ(read_text(folder / "quota.bin"), std::string(8, '\0'));
}

TEST_F(StorageManager, LoadsThumbnailsOnlyForRowsInView) {
    if (!make_fixtures())
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    start_service();
    // The page gets the same fixtures as the main part, but is told to check which rows load their
    // thumbnails before and after scrolling.
    start_app("page_storage.js", {{"part", "thumbnails"}, {"files", files_json()}});
    const auto report = read_report(std::chrono::seconds(240));
    ASSERT_TRUE(report.done) << app_stderr();
    expect_passed(report, {"opens", "rows", "failed-thumbnail-reads-view", "only-rows-in-view-load",
                           "scrolled-rows-load"});
    expect_clean_exit();
}

}  // namespace
}  // namespace brindlecap::testing
