/*
 * Converts a selected image, GIF or video with FFmpeg and makes the result the selection's
 * prepared file. A run settles the input format, output name and free space first, then starts the
 * child and loops over its events, passing stderr lines to the duration parser and stdout lines to
 * the progress parser. Cancellation, the deadline, the size limit and lack of space leave that
 * loop through one stop routine, which kills the child and discards the output. After a zero exit
 * code the selection lock is taken to recheck the selection and register the file.
 */
#include "backend/outbound/conversion.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "backend/media/ffmpeg_sidecar.hpp"
#include "backend/media/media_preview.hpp"
#include "backend/outbound/ffmpeg_progress.hpp"
#include "backend/outbound/prepare.hpp"
#include "backend/storage/free_space.hpp"
#include "base/utf8.hpp"
#include "platform/private_folder.hpp"

namespace brindlecap::outbound {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCouldNotPrepare = "Could not prepare this attachment.";

using Clock = std::chrono::steady_clock;

// lstat does not follow links, so a link that points to a folder is refused.
bool plain_folder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Kills FFmpeg, waits a little for its end, and deletes what it wrote.
Failure stop_conversion(fw::App& app, fw::Child& child, const fs::path& output,
                        const ConversionLimits& limits, const char* sentence) {
    (void)child.kill();
    // FFmpeg may still be writing right after the kill, so its termination event is awaited before
    // the file is deleted. The wait is bounded, 3 seconds by default, and the file is discarded
    // even if no such event came.
    const auto until = Clock::now() + limits.after_kill;
    for (;;) {
        auto now = Clock::now();
        if (now >= until)
            break;
        auto event = child.next_event(std::chrono::ceil<std::chrono::milliseconds>(until - now));
        if (event && event->kind == fw::ChildEvent::Kind::terminated)
            break;
    }
    discard_temp_file(app, output);
    return fail(sentence);
}

// An unknown duration is sent as an explicit null, so the page finds the same three keys in each
// report.
void emit_progress(fw::App& app, const std::string& selection_id, const ProgressValues& values) {
    nlohmann::ordered_json payload = {
        {"selectionId", selection_id},
        {"seconds", values.seconds},
        {"duration",
         values.duration ? nlohmann::ordered_json(*values.duration) : nlohmann::ordered_json()},
    };
    app.events.emit("outbound-progress", payload);
}

// Under the SelectedSources lock: makes the finished output the selection's prepared file.
Result<std::uint64_t> register_output(SelectedSources& selected, const ConversionInput& input,
                                      const fs::path& output) {
    // A cancel can arrive after the event loop's last look at the flag, so it is read once more
    // before anything is registered.
    if (input.cancel->load())
        return fail(kCouldNotPrepare);
    // By now the id may be gone or stand for another path, and output made from the old source
    // must not be attached to it.
    auto path = selected.paths.find(input.selection_id);
    if (path == selected.paths.end() || path->second != input.source) {
        return fail(kCouldNotPrepare);
    }
    auto unchanged = check_source_unchanged(selected.stamps, input.selection_id, input.source);
    if (!unchanged)
        return unchanged.failure();
    auto opened = open_prepared_source(output, false, *input.cancel);
    if (!opened)
        return opened.failure();
    // The maps are written only after the checks have passed, so a refused output is neither
    // prepared nor listed and the caller can discard it. The prepared entry replaces an earlier
    // one, while the temporary files accumulate.
    selected.prepared[input.selection_id] = std::move(opened->file);
    selected.temp_files[input.selection_id].push_back(output);
    return opened->size;
}

}  // namespace

// Naming the format keeps FFmpeg from probing the content and choosing another demuxer. Matching
// is exact, so the extension must already be in lower case: "png" gives "png_pipe", "PNG" gives
// nothing.
std::optional<std::string_view> input_format_for_extension(std::string_view e) {
    if (e == "mp4" || e == "mov" || e == "m4v")
        return "mov";
    if (e == "webm")
        return "matroska";
    if (e == "gif")
        return "gif";
    if (e == "png")
        return "png_pipe";
    if (e == "jpg" || e == "jpeg")
        return "jpeg_pipe";
    if (e == "bmp")
        return "bmp_pipe";
    if (e == "webp")
        return "webp_pipe";
    return std::nullopt;
}

std::vector<std::string> conversion_ffmpeg_args(std::string_view input_format,
                                                const std::string& source, SourceKind kind,
                                                bool compact) {
    // "-progress pipe:1" sends key=value reports to stdout while the log stays on stderr. The log
    // level has to stay at info, because a quieter one would suppress the Duration line that the
    // run reads. "-n" refuses to overwrite an existing output, and the capital V in "0:V:0" skips
    // attached pictures such as cover art.
    std::vector<std::string> args = {
        "-nostdin",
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
        std::string(input_format),
        "-i",
        source,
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
        "+bitexact",
    };
    std::vector<std::string> by_kind;
    switch (kind) {
        case SourceKind::image:
            // PNG is lossless, so compact only trades time for size: level 6 instead of 1, with
            // the same pixels. "-update 1" makes image2 write one file under the literal name
            // instead of expecting a numbered pattern.
            by_kind = {"-frames:v",         "1",  "-an",    "-c:v",    "png", "-compression_level",
                       compact ? "6" : "1", "-f", "image2", "-update", "1"};
            break;
        case SourceKind::gif:
            // The frames are split in two: one copy feeds palettegen, which builds a palette for
            // each single frame, and the other is redrawn with it. "new=1" is the matching half,
            // making paletteuse take up the new palette at each frame. Passthrough keeps the
            // source's frame timing.
            by_kind = {"-an",
                       "-vf",
                       "split[pixels][sample];[sample]palettegen=stats_mode=single[pal];[pixels]["
                       "pal]paletteuse=new=1:dither=none",
                       "-fps_mode",
                       "passthrough",
                       "-c:v",
                       "gif",
                       "-global_palette",
                       "0",
                       "-f",
                       "gif"};
            break;
        // The min() terms keep a small video from being enlarged: 3840 by 2160 becomes 1920 by
        // 1080, while 1280 by 720 stays as it is. Even sides are needed because nv12 halves the
        // colour planes in both directions. The inner quotes protect the commas from the filter
        // parser.
        case SourceKind::video:
            // libx264 stands in for the Media Foundation encoder: same rate and pixel format.
            by_kind = {"-map",
                       "0:a:0?",
                       "-vf",
                       "scale=w='min(iw,1920)':h='min(ih,1080)':force_original_aspect_ratio="
                       "decrease:force_divisible_by=2",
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
                       "-f",
                       "mp4"};
            break;
        case SourceKind::file:
            break;
    }
    args.insert(args.end(), by_kind.begin(), by_kind.end());
    return args;
}

Result<std::uint64_t> run_conversion(fw::App& app, SelectedSources& selected,
                                     const ConversionInput& input, const ConversionLimits& limits) {
    const auto extension = lower_extension(input.source);
    const auto format = extension ? input_format_for_extension(*extension) : std::nullopt;
    if (!format)
        return fail(kCouldNotPrepare);
    // The path reaches FFmpeg byte for byte, so one that is not valid UTF-8 is refused instead of
    // being altered into another name.
    if (!is_valid_utf8(input.source.native()))
        return fail("Unsupported source path.");
    auto args = conversion_ffmpeg_args(*format, input.source.native(), input.kind, input.compact);

    auto folder = media_preview_folder();
    if (!folder)
        return fail(kCouldNotPrepare);
    // The order counts: the folder is created before it is inspected, and its parent is inspected
    // too, since a link at either level would send the output elsewhere.
    if (!platform::make_private_folder(*folder) || !folder->has_parent_path() ||
        !plain_folder(*folder) || !plain_folder(folder->parent_path())) {
        return fail(kCouldNotPrepare);
    }
    auto stamp = temp_name_stamp(selected.take_number());
    if (!stamp)
        return fail(kCouldNotPrepare);
    const fs::path output = *folder / ("send-" + *stamp + ".tmp");
    // Anything at the name, a dangling link included, or an unknown answer: not ours to write.
    struct stat existing {};
    // errno means something only after lstat has failed, which the order of the two tests ensures.
    if (::lstat(output.c_str(), &existing) == 0 || errno != ENOENT)
        return fail(kCouldNotPrepare);
    if (!is_valid_utf8(output.native()))
        return fail(kCouldNotPrepare);
    args.push_back(output.native());

    auto space = storage::check_free_space(*folder, 0);
    if (!space)
        return space.failure();

    auto command = ffmpeg_sidecar_command(app);
    if (!command)
        return fail(kCouldNotPrepare);
    command->add_args(args);
    auto spawned = spawn_sidecar(app, *command);
    if (!spawned)
        return fail(kCouldNotPrepare);
    fw::Child& child = **spawned;

    ProgressValues progress;
    const auto deadline = Clock::now() + limits.run;
    std::optional<int> exit_code;
    for (;;) {
        if (input.cancel->load()) {
            return stop_conversion(app, child, output, limits, "Preparation cancelled.");
        }
        auto now = Clock::now();
        if (now >= deadline) {
            return stop_conversion(app, child, output, limits, "Media preparation timed out.");
        }
        // The shorter of the poll time and the time left. With 200 ms and 50 ms left it waits 50
        // ms, and a silent FFmpeg still lets the loop look at the cancel flag about every 200 ms.
        auto wait =
            std::min(limits.poll, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        auto event = child.next_event(wait);
        if (!event)
            continue;
        if (event->kind == fw::ChildEvent::Kind::terminated) {
            // A negative code leaves exit_code empty, and the test after the loop treats that as a
            // failure.
            if (event->exit_code >= 0)
                exit_code = event->exit_code;
            break;
        }
        if (event->kind == fw::ChildEvent::Kind::stderr_line) {
            // The first Duration line that parses wins; later ones are not looked at.
            if (!progress.duration)
                progress.duration = parse_duration_line(event->data);
            continue;
        }
        if (event->kind != fw::ChildEvent::Kind::stdout_line)
            continue;
        // A report arrives as several lines, so the values are used only once its closing line is
        // in. The event and the size and space checks therefore run once per report.
        if (apply_progress_line(progress, event->data) != ProgressLine::report_end)
            continue;
        emit_progress(app, input.selection_id, progress);
        if (progress.total_size > limits.max_output_bytes) {
            return stop_conversion(app, child, output, limits, "Prepared file exceeds 8 GiB.");
        }
        if (!storage::check_free_space(*folder, 0)) {
            return stop_conversion(app, child, output, limits,
                                   "Insufficient free space for conversion.");
        }
    }

    // FFmpeg makes its file with the umask's mode; it is only ever read by this user.
    if (!exit_code || *exit_code != 0 || !platform::make_private_file(output)) {
        discard_temp_file(app, output);
        return fail("Media conversion failed. The original was not sent.");
    }
    // Starts as a failure only because it needs a value outside the block; the lock is released
    // before a refused output is discarded.
    Result<std::uint64_t> registered = fail(kCouldNotPrepare);
    {
        std::lock_guard lock(selected.mutex);
        registered = register_output(selected, input, output);
    }
    if (!registered)
        discard_temp_file(app, output);
    return registered;
}

}  // namespace brindlecap::outbound
