/*
 * Tests the strict reading of FFmpeg's PPM output. parse_ppm_number reads a single header number,
 * and picked_image_from_ppm checks a whole picture and swaps its text header for four size bytes.
 */
#include "backend/avatar/ppm.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brindlecap::avatar {
namespace {

TEST(PpmNumber, ReadsDecimalDigitsWithAnOptionalPlus) {
    struct Case {
        const char* text;
        int value;  // -1: refused
    };
    // 65535 is the largest value accepted. Leading zeros and one plus are fine; a minus, spaces or
    // no digits are not. The last case wouldn't fit in 32 bits either.
    const Case cases[] = {{"64", 64},         {"+64", 64}, {"0007", 7}, {"65535", 65535},
                          {"65536", -1},      {"", -1},    {"+", -1},   {"-", -1},
                          {"-1", -1},         {" 1", -1},  {"1 ", -1},  {"++1", -1},
                          {"99999999999", -1}};
    for (const auto& c : cases) {
        auto v = parse_ppm_number(c.text);
        if (c.value < 0) {
            EXPECT_FALSE(v) << '"' << c.text << '"';
        } else {
            ASSERT_TRUE(v) << c.text;
            EXPECT_EQ(*v, c.value);
        }
    }
}

TEST(PpmCheck, AcceptsOnlyTheExactHeaderAndPixelCount) {
    const std::string pixels(64 * 64 * 3, '\x5a');
    auto image = picked_image_from_ppm("P6\n64 64\n255\n" + pixels);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), 4 + pixels.size());
    EXPECT_EQ((std::vector<std::uint8_t>(image->begin(), image->begin() + 4)),
              (std::vector<std::uint8_t>{64, 0, 64, 0}));
    EXPECT_EQ(std::string(image->begin() + 4, image->end()), pixels);

    // Each full-sized entry departs from the accepted form in one respect, such as a comment, a
    // doubled space or one pixel byte too many or too few.
    const std::string refused[] = {
        "P6\n# comment\n64 64\n255\n" + pixels,
        "P6 \n64 64\n255\n" + pixels,
        "P6\n64  64\n255\n" + pixels,
        "P6\n64 64\n65535\n" + pixels,
        "P6\n64 64\n255\n" + pixels + "x",
        "P6\n64 64\n255\n" + pixels.substr(1),
        "P6\n64 64 255\n" + pixels,
        "P5\n64 64\n255\n" + pixels,
        "P6\n6464\n255\n" + pixels,
        "P6\n0 64\n255\n",
        "P6\n1025 1\n255\n" + std::string(1025 * 3, '\0'),
        "P6\n64 64\n255",
        "P6",
        "",
    };
    for (const auto& text : refused) {
        EXPECT_FALSE(picked_image_from_ppm(text)) << text.substr(0, 20);
    }
    // The largest picture: 1024 × 1024, widths above 255 in little-endian order.
    auto big = picked_image_from_ppm("P6\n1024 300\n255\n" + std::string(1024 * 300 * 3, '\1'));
    ASSERT_TRUE(big);
    // 1024 is 0x0400, stored as 00 04, and 300 is 0x012c, stored as 2c 01.
    EXPECT_EQ((*big)[0], 0x00);
    EXPECT_EQ((*big)[1], 0x04);
    EXPECT_EQ((*big)[2], 0x2c);
    EXPECT_EQ((*big)[3], 0x01);
}

}  // namespace
}  // namespace brindlecap::avatar
