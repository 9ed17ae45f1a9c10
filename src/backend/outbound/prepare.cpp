#include "backend/outbound/prepare.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <mutex>

#include "backend/storage/stored_item.hpp"
#include "backend/storage/text_check.hpp"
#include "base/utf8.hpp"

namespace brindlecap::outbound {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCouldNotPrepare = "Could not prepare this attachment.";
constexpr const char* kSourceChanged = "Source removed or modified. Select it again.";
constexpr const char* kNotVideoOrText =
    "Choose a supported video matching its file extension or a UTF-8 text file.";

enum class Route { convert, unchanged };

Route route_of(SourceKind kind, bool compact) {
    switch (kind) {
        case SourceKind::image:
        case SourceKind::gif:
            return Route::convert;
        case SourceKind::video:
            return compact ? Route::convert : Route::unchanged;
        case SourceKind::file:
            break;
    }
    return Route::unchanged;
}

// Opens without following a final link and without blocking on a pipe; the kind is checked on
// the open descriptor, so nothing can be swapped in between.
std::optional<platform::File> open_regular_for_reading(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    platform::File file(fd);
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::nullopt;
    return file;
}

}  // namespace

Status check_source_unchanged(const std::map<std::string, SourceStamp>& stamps,
                              const std::string& selection_id, const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(kSourceChanged);
    auto stamp = stamps.find(selection_id);
    if (stamp == stamps.end() || !(stamp->second == stamp_of(st)))
        return fail(kSourceChanged);
    return {};
}

bool video_mime_matches_extension(std::string_view lower_extension, std::string_view media_type) {
    if (lower_extension == "mp4" || lower_extension == "m4v")
        return media_type == "video/mp4";
    if (lower_extension == "mov")
        return media_type == "video/quicktime";
    if (lower_extension == "webm")
        return media_type == "video/webm";
    return false;
}

Result<PreparedSource> open_prepared_source(const fs::path& path, bool check_content,
                                            const std::atomic<bool>& cancel) {
    if (!storage::check_entry_kind(path, false))
        return fail(storage::kStorageMessage);
    auto opened = open_regular_for_reading(path);
    if (!opened)
        return fail("Cannot read this selection.");
    platform::File file = std::move(*opened);
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return fail(storage::kStorageMessage);
    }
    // The stand-in for a read-sharing handle: a writer holding an exclusive lock keeps us out,
    // and ours keeps such writers out until the release.
    if (::flock(file.fd(), LOCK_SH | LOCK_NB) != 0)
        return fail("Cannot read this selection.");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < 1 || size > kMaxPreparedBytes)
        return fail("Select nonempty files up to 8 GiB.");
    if (!check_content)
        return PreparedSource{std::move(file), size};

    const auto extension = lower_extension(path);
    if (extension && *extension == "txt") {
        auto text = storage::check_utf8_text(file, cancel);
        if (!text)
            return text.failure();
        if (!file.seek(0))
            return fail(storage::kStorageMessage);
        return PreparedSource{std::move(file), size};
    }
    auto media = storage::check_payload_media("video", file, size);
    if (!media)
        return media.failure();
    if (*media && extension && video_mime_matches_extension(*extension, (*media)->mime)) {
        if (!file.seek(0))
            return fail(storage::kStorageMessage);
        return PreparedSource{std::move(file), size};
    }
    return fail(kNotVideoOrText);
}

Result<std::uint64_t> prepare_outbound(fw::App& app, storage::Receives& store,
                                       SelectedSources& selected, const std::string& selection_id,
                                       bool compact, const ConversionLimits& limits) {
    auto generation = storage::active_generation(store);
    if (!generation)
        return generation.failure();
    auto cancel = std::make_shared<std::atomic<bool>>(false);

    fs::path source;
    {
        std::lock_guard lock(selected.mutex);
        auto stamp = selected.generations.find(selection_id);
        if (stamp == selected.generations.end() || stamp->second != *generation) {
            return fail(kCouldNotPrepare);
        }
        auto path = selected.paths.find(selection_id);
        if (path == selected.paths.end())
            return fail(kCouldNotPrepare);
        source = path->second;
        auto unchanged = check_source_unchanged(selected.stamps, selection_id, source);
        if (!unchanged)
            return unchanged.failure();
        if (selected.running.count(selection_id) != 0 ||
            selected.prepared.count(selection_id) != 0) {
            return fail("Attachment already in use.");
        }
        selected.running[selection_id] = cancel;
    }

    auto answer = [&]() -> Result<std::uint64_t> {
        const SourceKind kind = source_kind_of_path(source);
        if (route_of(kind, compact) == Route::convert) {
            return run_conversion(app, selected, {selection_id, source, kind, compact, cancel},
                                  limits);
        }
        std::optional<Result<PreparedSource>> opened;
        try {
            opened.emplace(app.runtime.run_blocking(
                [&source, &cancel] { return open_prepared_source(source, true, *cancel); }));
        } catch (const std::exception&) {
            return fail(kCouldNotPrepare);
        }
        if (!*opened)
            return opened->failure();
        std::lock_guard lock(selected.mutex);
        auto unchanged = check_source_unchanged(selected.stamps, selection_id, source);
        if (!unchanged)
            return unchanged.failure();
        if (cancel->load())
            return fail("Preparation cancelled.");
        const std::uint64_t size = (*opened)->size;
        selected.prepared[selection_id] = std::move((*opened)->file);
        return size;
    }();

    {
        std::lock_guard lock(selected.mutex);
        auto running = selected.running.find(selection_id);
        if (running != selected.running.end() && running->second == cancel) {
            selected.running.erase(running);
        }
    }
    return answer;
}

void cancel_outbound(SelectedSources& selected, const std::string& selection_id) {
    std::lock_guard lock(selected.mutex);
    if (auto running = selected.running.find(selection_id); running != selected.running.end()) {
        running->second->store(true);
    }
}

void release_outbound(fw::App& app, SelectedSources& selected, const std::string& selection_id) {
    std::lock_guard lock(selected.mutex);
    if (auto running = selected.running.find(selection_id); running != selected.running.end()) {
        running->second->store(true);
    }
    selected.prepared.erase(selection_id);  // closed before any file of it is deleted
    auto temps = selected.temp_files.find(selection_id);
    if (temps == selected.temp_files.end())
        return;
    std::vector<fs::path> kept;
    for (const auto& path : temps->second) {
        if (release_prepared_file(app, path))
            kept.push_back(path);
    }
    temps->second = std::move(kept);
}

bool release_prepared_file(fw::App& app, const fs::path& path) {
    const std::string name = path.filename().native();
    constexpr std::string_view kPrefix = "send-";
    constexpr std::string_view kSuffix = ".tmp";
    if (!is_valid_utf8(name) || name.size() < kPrefix.size() ||
        name.compare(0, kPrefix.size(), kPrefix) != 0 || name.size() < kSuffix.size() ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        return true;
    }
    discard_temp_file(app, path);
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace brindlecap::outbound
