/*
 * Checks the pure functions between the application and FFmpeg: those that read its output lines
 * and those that build its command lines. Nothing is run here; lines go in as text and argument
 * lists are compared whole. Two outputs matter to a conversion: the "Duration:" line of the log
 * gives the total, and the key=value lines of "-progress pipe:1" give the position and size. The
 * argument lists are pinned in order, because FFmpeg applies an option to the input or output that
 * follows it.
 */
#include <gtest/gtest.h>

#include "backend/media/media_preview.hpp"
#include "backend/outbound/conversion.hpp"
#include "backend/outbound/ffmpeg_progress.hpp"

namespace brindlecap::outbound {
namespace {

// The fraction is rounded up: 00:01:05.20 is 65.2 s and gives 66, and 01:02:03.01 is 3600 + 120 +
// 3.01 and gives 3724, while an exact 2.00 stays 2. A total of zero counts as unknown. Hours may
// reach the largest 32-bit value, and multiplying by 3600 then needs 64 bits. Minutes and seconds
// must stay below 60. A plus sign is accepted and a minus sign is not, the space after the colon
// is required, and an invalid UTF-8 byte spoils the line even after good digits.
TEST(DurationLines, GiveWholeSecondsRoundedUp) {
    const std::vector<std::pair<const char*, std::optional<std::uint64_t>>> cases = {
        {"  Duration: 00:01:05.20, start: 0.000000, bitrate: 812 kb/s", 66},
        {"Duration: 01:02:03.01, start: 0.000000", 3724},
        {"Duration: 1:2:3", 3723},
        {"Duration: +1:+2:+3.5", 3724},
        {"Duration: 00:00:02.00, start: 0.000000, bitrate: 3 kb/s", 2},
        {"Duration: 4294967295:00:00.00", 4294967295ULL * 3600},
        {"Duration: 00:00:00.00, start: 0.000000", std::nullopt},
        {"Duration: N/A, bitrate: N/A", std::nullopt},
        {"Duration: 00:60:00.00", std::nullopt},
        {"Duration: 00:00:60.00", std::nullopt},
        {"Duration: 00:00:-1.00", std::nullopt},
        {"Duration: 00:00:nan", std::nullopt},
        {"Duration: 4294967296:00:00.00", std::nullopt},
        {"Duration: 00:01", std::nullopt},
        {"Duration: 00:00:01:00", std::nullopt},
        {"Duration: -1:00:01", std::nullopt},
        {"Duration:00:00:01", std::nullopt},
        {"duration: 00:00:01", std::nullopt},
        {"Input #0, mov, from 'a.mp4':", std::nullopt},
        {"Duration: 00:00:01.\xff", std::nullopt},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(parse_duration_line(line), expected) << line;
    }
}

// 2999999 microseconds are cut down to 2 seconds, never rounded up. The two keys treat an unusable
// value differently: for out_time_us, "N/A" and "-1" set the seconds back to 0, while "N/A" for
// total_size keeps the last size, 4096. Space around the whole line is ignored, but space around
// the equals sign makes the line count for nothing. Both "progress=continue" and "progress=end"
// close a report.
TEST(ProgressLines, UpdateTheValuesAndMarkTheEndOfAReport) {
    // The expected fields are the state after the line has been applied, not what the line itself
    // says.
    struct Step {
        const char* line;
        std::uint64_t seconds;
        std::uint64_t total_size;
        bool report_end;
    };
    // Applied in order to one set of values.
    const std::vector<Step> steps = {
        {"out_time_us=2999999", 2, 0, false},
        {"total_size=4096", 2, 4096, false},
        {"progress=continue", 2, 4096, true},
        {"out_time_us=N/A", 0, 4096, false},
        {"total_size=N/A", 0, 4096, false},
        {"out_time_us=+5000000", 5, 4096, false},
        {"out_time_us=-1", 0, 4096, false},
        {"  total_size=8589934593  ", 0, 8589934593ULL, false},
        {"total_size = 7", 0, 8589934593ULL, false},
        {"no equals sign", 0, 8589934593ULL, false},
        {"speed=1.5x", 0, 8589934593ULL, false},
        {"progress=end", 0, 8589934593ULL, true},
    };
    // One object goes through all the steps, so a line that must be ignored is checked against
    // values left by the lines before it. Moving a step changes what the later ones should expect.
    ProgressValues values;
    for (const auto& step : steps) {
        auto kind = apply_progress_line(values, step.line);
        EXPECT_EQ(values.seconds, step.seconds) << step.line;
        EXPECT_EQ(values.total_size, step.total_size) << step.line;
        // Only the end of a report is told apart here; the other kinds of line are not compared
        // with each other.
        EXPECT_EQ(kind == ProgressLine::report_end, step.report_end) << step.line;
    }
}

// The list returned ends with the output format and has no output path, so the caller must add the
// path as the last argument.
TEST(ConversionArguments, ListTheCommonArgumentsThenThoseOfTheKind) {
    // Options before "-i" act on the input and those after it on the output, which is why
    // "-threads" stands on both sides: once for decoding, once for encoding. The "info" log level
    // is needed for the "Duration:" line, which "error" would suppress. "-n" makes FFmpeg refuse
    // an output file that already exists. The capital V in "0:V:0" passes over attached pictures
    // such as cover art.
    const std::vector<std::string> common = {"-nostdin",
                                             "-nostats",
                                             "-progress",
                                             "pipe:1",
                                             "-n",
                                             "-hide_banner",
                                             "-loglevel",
                                             "info",
                                             "-protocol_whitelist",
                                             "file",
                                             "-threads",
                                             "2",
                                             "-max_pixels",
                                             "33554432",
                                             "-f",
                                             "jpeg_pipe",
                                             "-i",
                                             "/in/a.jpg",
                                             "-map",
                                             "0:V:0",
                                             "-map_metadata",
                                             "-1",
                                             "-map_metadata:s",
                                             "-1",
                                             "-map_chapters",
                                             "-1",
                                             "-sn",
                                             "-dn",
                                             "-threads",
                                             "2",
                                             "-filter_threads",
                                             "2",
                                             "-fflags",
                                             "+bitexact",
                                             "-flags:v",
                                             "+bitexact"};
    // A forgotten comma would silently join two neighbouring literals into one argument; the count
    // catches that before the lists are compared.
    ASSERT_EQ(common.size(), 36U);
    // Copies the common part, so each expected list starts from the same 36 arguments.
    auto with = [&](std::vector<std::string> tail) {
        auto all = common;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // For an image, compact changes only the compression level, 6 instead of 1. PNG is lossless,
    // so the pixels are the same and only size and time differ.
    EXPECT_EQ(conversion_ffmpeg_args("jpeg_pipe", "/in/a.jpg", SourceKind::image, true),
              with({"-frames:v", "1", "-an", "-c:v", "png", "-compression_level", "6", "-f",
                    "image2", "-update", "1"}));
    EXPECT_EQ(conversion_ffmpeg_args("jpeg_pipe", "/in/a.jpg", SourceKind::image, false),
              with({"-frames:v", "1", "-an", "-c:v", "png", "-compression_level", "1", "-f",
                    "image2", "-update", "1"}));
    // The frames are split in two: one branch makes a palette for each frame (stats_mode=single)
    // and the other is drawn with it (new=1). That is why the global palette is off. "passthrough"
    // keeps the timing of the frames as it was.
    EXPECT_EQ(
        conversion_ffmpeg_args("jpeg_pipe", "/in/a.jpg", SourceKind::gif, false),
        with({"-an", "-vf",
              "split[pixels][sample];[sample]palettegen=stats_mode=single[pal];[pixels]["
              "pal]paletteuse=new=1:dither=none",
              "-fps_mode", "passthrough", "-c:v", "gif", "-global_palette", "0", "-f", "gif"}));
    // The H.264 encoder of this platform is libx264 at the same rate and pixel format; its
    // arguments have no "-hw_encoding" option.
    EXPECT_EQ(conversion_ffmpeg_args("jpeg_pipe", "/in/a.jpg", SourceKind::video, true),
              with({"-map", "0:a:0?", "-vf",
                    "scale=w='min(iw,1920)':h='min(ih,1080)':force_original_aspect_ratio="
                    "decrease:force_divisible_by=2",
                    "-c:v", "libx264", "-b:v", "5M", "-pix_fmt", "nv12", "-c:a", "aac", "-b:a",
                    "160k", "-f", "mp4"}));

    // The second name is FFmpeg's demuxer, not an extension: mp4, mov and m4v share "mov", and
    // webm is read by "matroska". The still image formats use their "_pipe" demuxers.
    const std::vector<std::pair<const char*, const char*>> formats = {
        {"mp4", "mov"},      {"mov", "mov"},       {"m4v", "mov"},       {"webm", "matroska"},
        {"gif", "gif"},      {"png", "png_pipe"},  {"jpg", "jpeg_pipe"}, {"jpeg", "jpeg_pipe"},
        {"bmp", "bmp_pipe"}, {"webp", "webp_pipe"}};
    for (const auto& [extension, format] : formats) {
        EXPECT_EQ(input_format_for_extension(extension), std::optional<std::string_view>(format));
    }
    // Text files are sent without conversion and have no input format.
    EXPECT_EQ(input_format_for_extension("txt"), std::nullopt);
}

// Unlike a conversion, a preview overwrites its output ("-y"), logs only errors, reports no
// progress, leaves the input format to FFmpeg and includes the output path in the list. The space
// in the input path shows that it stays one argument, without quoting.
TEST(PreviewArguments, ListTheCommonArgumentsThenThoseOfTheMode) {
    const std::vector<std::string> common = {"-y",
                                             "-nostdin",
                                             "-hide_banner",
                                             "-loglevel",
                                             "error",
                                             "-protocol_whitelist",
                                             "file",
                                             "-max_pixels",
                                             "16777216",
                                             "-threads",
                                             "2",
                                             "-i",
                                             "/in/a b.mp4",
                                             "-map_metadata",
                                             "-1",
                                             "-map_chapters",
                                             "-1",
                                             "-sn",
                                             "-dn"};
    // The output path goes after the options of the mode, because FFmpeg applies those to the
    // output named next.
    auto with = [&](std::vector<std::string> tail) {
        auto all = common;
        all.insert(all.end(), tail.begin(), tail.end());
        all.push_back("/out/p");
        return all;
    };
    // One frame is enough for a still image. The scale fits it inside the box with its proportions
    // kept, then makes both sides even.
    EXPECT_EQ(preview_ffmpeg_args("/in/a b.mp4", "/out/p", PreviewMode::image),
              with({"-map", "0:v:0", "-frames:v", "1", "-an", "-vf",
                    "scale=4096:4096:force_original_aspect_ratio=decrease:force_divisible_by=2",
                    "-c:v", "png", "-compression_level", "3", "-f", "image2"}));
    EXPECT_EQ(preview_ffmpeg_args("/in/a b.mp4", "/out/p", PreviewMode::video_thumbnail),
              with({"-map", "0:v:0", "-frames:v", "1", "-an", "-vf",
                    "scale=640:360:force_original_aspect_ratio=decrease:force_divisible_by=2",
                    "-c:v", "mjpeg", "-q:v", "5", "-f", "image2"}));
    // The question mark in "0:a:0?" makes the sound optional; without it a silent video would
    // fail. "-t 300" stops the preview after five minutes, and "+faststart" moves the index to the
    // front so that playback can begin before the whole file is read.
    EXPECT_EQ(preview_ffmpeg_args("/in/a b.mp4", "/out/p", PreviewMode::video_playback),
              with({"-map",
                    "0:v:0",
                    "-map",
                    "0:a:0?",
                    "-t",
                    "300",
                    "-vf",
                    "fps=30,scale=1920:1080:force_original_aspect_ratio=decrease:force_divisible_"
                    "by=2",
                    "-threads",
                    "2",
                    "-c:v",
                    "libx264",
                    "-b:v",
                    "5M",
                    "-pix_fmt",
                    "nv12",
                    "-c:a",
                    "aac",
                    "-b:a",
                    "160k",
                    "-movflags",
                    "+faststart",
                    "-f",
                    "mp4"}));
    // A path that is not UTF-8 becomes text with U+FFFD in place of each faulty sequence.
    auto lossy = preview_ffmpeg_args("/in/\xff\xe2\x82x.mp4", "/out/p", PreviewMode::image);
    // Index 12 is the argument right after "-i". The byte FF is one faulty sequence, and E2 82, a
    // three-byte character cut short before "x", is another, so two replacement characters appear
    // and not three.
    EXPECT_EQ(lossy[12], "/in/\xEF\xBF\xBD\xEF\xBF\xBDx.mp4");
}

}  // namespace
}  // namespace brindlecap::outbound
