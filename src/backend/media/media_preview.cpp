/*
 * Turns a selected file into a PNG, JPEG or MP4 copy and answers a URL for it. The source path is
 * looked up under the selection lock, then FFmpeg runs without the lock and writes a partial file,
 * which is checked and renamed to its finished name. The lock is taken again to confirm that the
 * selection still exists before the file enters the serving scope and the selection's list of
 * temporary files. The settings, argument and name helpers feed that sequence, and the wait helper
 * bounds the run.
 */
#include "backend/media/media_preview.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "backend/media/ffmpeg_sidecar.hpp"
#include "base/utf8.hpp"
#include "platform/private_folder.hpp"
#include "platform/real_path.hpp"

namespace brindlecap {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotSelected = "That file is no longer selected.";
constexpr const char* kNotAvailable = "This preview is not available for the selected file.";
constexpr const char* kNoTempFolder = "Could not prepare a temporary media preview.";

// Anything at the path, a dangling link included; an unknown answer counts as something.
bool entry_exists(const fs::path& path) {
    struct stat st {};
    // stat would follow a dangling link and report ENOENT, which would make an occupied name look
    // free.
    if (::lstat(path.c_str(), &st) == 0)
        return true;
    return errno != ENOENT;
}

// A file, or an empty folder where the file was expected.
void remove_quietly(const fs::path& path) {
    std::remove(path.c_str());
}

}  // namespace

// Playback leaves the switch and uses the final return, so a value outside the enumerators would
// get the playback settings too. The size limits are bytes, applied to the finished output: 64 MiB
// for an image, 8 MiB for a thumbnail and 512 MiB for playback.
PreviewModeSettings preview_mode_settings(PreviewMode mode) {
    switch (mode) {
        case PreviewMode::image:
            return {SourceKind::image, "image.png", std::chrono::seconds(30), 67'108'864};
        case PreviewMode::video_thumbnail:
            return {SourceKind::video, "video.jpg", std::chrono::seconds(45), 8'388'608};
        case PreviewMode::video_playback:
            break;
    }
    return {SourceKind::video, "playback.mp4", std::chrono::seconds(300), 536'870'912};
}

// FFmpeg applies options to the next file named after them, so the order matters. What stands
// before "-i" governs reading the source, such as the protocol and pixel limits and the first
// thread count; what follows governs the output. "-y" overwrites without asking, so the caller has
// to make sure that the output name is free.
std::vector<std::string> preview_ffmpeg_args(const fs::path& source, const fs::path& output,
                                             PreviewMode mode) {
    std::vector<std::string> args = {
        "-y",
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
        lossy_utf8(source.native()),
        "-map_metadata",
        "-1",
        "-map_chapters",
        "-1",
        "-sn",
        "-dn",
    };
    std::vector<std::string> by_mode;
    switch (mode) {
        // The scale fits the picture into 4096 by 4096, keeps its shape and makes both sides even:
        // 8000 by 6000 becomes 4096 by 3072.
        case PreviewMode::image:
            by_mode = {"-map",
                       "0:v:0",
                       "-frames:v",
                       "1",
                       "-an",
                       "-vf",
                       "scale=4096:4096:force_original_aspect_ratio=decrease:force_divisible_by=2",
                       "-c:v",
                       "png",
                       "-compression_level",
                       "3",
                       "-f",
                       "image2"};
            break;
        case PreviewMode::video_thumbnail:
            by_mode = {"-map",
                       "0:v:0",
                       "-frames:v",
                       "1",
                       "-an",
                       "-vf",
                       "scale=640:360:force_original_aspect_ratio=decrease:force_divisible_by=2",
                       "-c:v",
                       "mjpeg",
                       "-q:v",
                       "5",
                       "-f",
                       "image2"};
            break;
        // The question mark in "0:a:0?" makes the sound track optional, so a silent video still
        // converts. "-t 300" keeps at most the first five minutes, and faststart moves the MP4
        // index to the front so that a player can start before it has read the whole file.
        case PreviewMode::video_playback:
            // libx264 stands in for the Media Foundation encoder: same rate and pixel format.
            by_mode = {"-map",
                       "0:v:0",
                       "-map",
                       "0:a:0?",
                       "-t",
                       "300",
                       "-vf",
                       "fps=30,scale=1920:1080:force_original_aspect_ratio=decrease:force_"
                       "divisible_by=2",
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
                       "mp4"};
            break;
    }
    args.insert(args.end(), by_mode.begin(), by_mode.end());
    args.push_back(lossy_utf8(output.native()));
    return args;
}

// The deadline is fixed once on the steady clock, so neither a stream of output events nor a
// change of the wall clock extends the wait. On a timeout the child is left running, and the
// caller has to kill it.
ChildEnd preview_timeout(fw::Child& child, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto now = Clock::now();
        if (now >= deadline)
            return {true, std::nullopt};
        // Rounded up, because cutting 0.4 ms down to zero would make the loop spin until the
        // deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        auto event = child.next_event(left);
        if (!event)
            continue;
        if (event->kind == fw::ChildEvent::Kind::terminated) {
            // A child ended by a signal has no exit code.
            if (event->exit_code < 0)
                return {false, std::nullopt};
            return {false, event->exit_code};
        }
    }
}

std::optional<std::string> temp_name_stamp(std::uint64_t number) {
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0)
        return std::nullopt;
    // The whole nanosecond count in decimal: the seconds, then the nanoseconds in nine digits.
    std::string digits = std::to_string(now.tv_nsec);
    // Padding keeps the digits a true count: 5 s and 42 ns give "5", seven zeros and "42", that is
    // 5000000042. Without it, 5 s with 42 ns and 54 s with 2 ns would both read 542. Within the
    // first second after the epoch there is nothing to put in front, so the nanoseconds stand
    // alone.
    if (now.tv_sec > 0) {
        digits = std::to_string(now.tv_sec) + std::string(9 - digits.size(), '0') + digits;
    }
    return std::to_string(::getpid()) + "-" + std::to_string(number) + "-" + digits;
}

Result<std::string> prepare_media_preview(fw::App& app, SelectedSources& selected,
                                          const std::string& selection_id, PreviewMode mode,
                                          const PreviewOptions& options) {
    fs::path source;
    {
        // The path is copied out so that the lock is free during the FFmpeg run, which can last
        // minutes. The price is that the selection may vanish meanwhile, hence the second lookup
        // near the end.
        std::lock_guard lock(selected.mutex);
        auto found = selected.paths.find(selection_id);
        if (found == selected.paths.end())
            return fail(kNotSelected);
        source = found->second;
    }
    const PreviewModeSettings settings = preview_mode_settings(mode);
    if (source_kind_of_path(source) != settings.required_kind)
        return fail(kNotAvailable);
    struct stat source_st {};
    // stat follows links, so a link to a regular file is accepted, while a folder, pipe or device
    // is refused before FFmpeg could open it.
    if (::stat(source.c_str(), &source_st) != 0 || !S_ISREG(source_st.st_mode)) {
        return fail(kNotAvailable);
    }

    const std::uint64_t number = selected.take_number();
    auto built = media_preview_folder();
    if (!built)
        return fail(kNoTempFolder);
    if (!platform::make_private_folder(*built))
        return fail(kNoTempFolder);
    // Resolved up front because the finished file's resolved parent is compared with it later; a
    // link somewhere in the unresolved path would make the two differ.
    auto folder = platform::real_path(*built);
    if (!folder)
        return fail(kNoTempFolder);

    auto stamp = temp_name_stamp(number);
    if (!stamp)
        return fail(kNoTempFolder);
    const std::string job = "brindlecap-" + *stamp;
    // Both names share one stamp and one folder. In image mode, stamp 812-3-5000000042 gives
    // "brindlecap-812-3-5000000042-image.png" and the same name with "-partial-" before
    // "image.png". Staying in one folder lets the rename publish the file in a single step, so the
    // finished name never shows a half-written preview.
    const fs::path finished = *folder / (job + "-" + settings.output_name);
    const fs::path partial = *folder / (job + "-partial-" + settings.output_name);
    if (entry_exists(finished) || entry_exists(partial)) {
        return fail("Could not safely prepare the temporary preview.");
    }

    auto command = ffmpeg_sidecar_command(app);
    if (!command)
        return fail("The bundled media preview tool is unavailable.");
    command->add_args(preview_ffmpeg_args(source, partial, mode));
    auto child = spawn_sidecar(app, *command);
    if (!child)
        return fail("Could not start the media preview.");

    const auto limit = options.time_limit.value_or(
        std::chrono::duration_cast<std::chrono::milliseconds>(settings.time_limit));
    ChildEnd end = preview_timeout(**child, limit);
    if (end.timed_out) {
        (void)(*child)->kill();
        remove_quietly(partial);
        return fail("Media preview took too long and was stopped.");
    }
    // No exit code means that a signal ended the child, which counts as a failure just like a
    // nonzero code.
    if (!end.exit_code || *end.exit_code != 0) {
        remove_quietly(partial);
        return fail("This media format could not be previewed.");
    }

    struct stat st {};
    if (::lstat(partial.c_str(), &st) != 0)
        return fail("The media preview could not be created.");
    // A zero exit code does not prove that usable output exists. lstat makes a link at this name
    // fail the regular-file test, an empty file is refused, and the limit itself is still
    // accepted: a thumbnail of 8,388,608 bytes passes, one byte more does not.
    if (!S_ISREG(st.st_mode) || st.st_size < 1 ||
        static_cast<std::uint64_t>(st.st_size) > settings.size_limit) {
        remove_quietly(partial);
        return fail("The media preview is outside the supported size limit.");
    }
    // FFmpeg makes its file with the umask's mode; it is only ever read by this user.
    if (!platform::make_private_file(partial) || ::rename(partial.c_str(), finished.c_str()) != 0) {
        return fail("The media preview could not be finalized.");
    }
    auto canonical = platform::real_path(finished);
    if (!canonical)
        return fail("The media preview could not be opened.");
    if (canonical->parent_path() != *folder || *canonical == canonical->root_path()) {
        return fail("The media preview path was rejected.");
    }

    {
        std::lock_guard lock(selected.mutex);
        // The selection may have been dropped while FFmpeg ran. Lookup and listing happen under
        // one hold of the lock, so no other holder can remove the selection between them and leave
        // the file listed under a dead id.
        if (selected.paths.find(selection_id) == selected.paths.end()) {
            discard_temp_file(app, *canonical);
            return fail(kNotSelected);
        }
        if (!app.file_scope.allow(*canonical)) {
            return fail("Could not open the temporary media preview.");
        }
        selected.temp_files[selection_id].push_back(*canonical);
    }

    auto window = main_webview_window(app);
    if (!window)
        return fail("Could not prepare the media preview.");
    auto url = asset_url(app.asset_base, *canonical);
    if (!url)
        return fail("Could not prepare the media preview.");
    return std::move(url.value());
}

}  // namespace brindlecap
