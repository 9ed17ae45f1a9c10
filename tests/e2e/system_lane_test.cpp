// The byte lane of the chunk commands in the real program: the same answers as the command
// channel, for values and refusals alike.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "system_run.hpp"

namespace brindlecap::testing {
namespace {

using nlohmann::json;

// Two text files and one JSON line naming both are made first, because the program takes that line
// as its dialog answer. The service must then be listening before the program starts with the
// page_lane.js scenario. The comparisons themselves happen in the page; this side hands it the
// size and first byte of the large file, waits for the report and requires the listed checks to
// have passed and the program to exit with 0.
TEST_F(SystemRun, ByteLaneAnswersAsTheChannelDoes) {
    // Outbound plain files must be UTF-8 text.
    std::string bytes(100000, '\0');
    // A newline stands at 60, 121 and so on, with letters between: i = 0 gives 13, 'n', and i = 1
    // gives 7932 % 26 = 2, 'c'. Neighbouring positions differ, so a chunk read one byte off shows.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = i % 61 == 60 ? '\n' : static_cast<char>('a' + (i * 7919 + 13) % 26);
    const auto sent = home() / "data.txt";
    const auto other = home() / "other.txt";
    write_text(sent, bytes);
    write_text(other, "other");

    start_service();
    const json paths = {{"paths", {sent.string(), other.string()}}};
    start_app("page_lane.js",
              {{"size", bytes.size()}, {"firstByte", static_cast<unsigned char>(bytes[0])}},
              {paths.dump()});
    const auto report = read_report();
    // An unfinished report ends the test here, since the checks below would add nothing but
    // follow-on failures.
    ASSERT_TRUE(report.done) << app_stderr();
    expect_passed(report, {"lane-base",
                           "lane-in-policy",
                           "activated",
                           "picked",
                           "prepared",
                           "read-chunk-same",
                           "read-chunk-bytes",
                           "read-largest-same",
                           "read-past-end-same",
                           "read-length-zero-same",
                           "read-not-prepared-same",
                           "read-unknown-same",
                           "read-fraction-same",
                           "read-missing-key-same",
                           "read-missing-key-text",
                           "write-write-same",
                           "write-byte-out-of-range-same",
                           "write-bytes-not-array-same",
                           "write-missing-offset-same",
                           "write-too-large-same",
                           "write-after-refusal-same",
                           "write-wrong-profile-same",
                           "write-wrong-profile-text",
                           "lane-used"});
    expect_clean_exit();
}

}  // namespace
}  // namespace brindlecap::testing
