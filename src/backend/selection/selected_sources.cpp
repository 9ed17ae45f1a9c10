#include "backend/selection/selected_sources.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "backend/storage/receives.hpp"
#include "base/utf8.hpp"
#include "platform/real_path.hpp"

namespace brindlecap {

namespace fs = std::filesystem;

namespace {

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_unreserved(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
        case '-':
        case '_':
        case '.':
        case '!':
        case '~':
        case '*':
        case '\'':
        case '(':
        case ')':
            return true;
        default:
            return false;
    }
}

std::optional<fs::path> home_folder() {
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return fs::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || *found->pw_dir != '/') {
        return std::nullopt;
    }
    return fs::path(found->pw_dir);
}

nlohmann::ordered_json record_json(const SelectionRecord& record) {
    nlohmann::ordered_json object;
    object["selectionId"] = record.selection_id;
    object["displayLabel"] = record.display_label;
    object["sizeBytes"] = record.size_bytes;
    object["previewUrl"] =
        record.preview_url ? nlohmann::ordered_json(*record.preview_url) : nullptr;
    object["kind"] = source_kind_json(record.kind);
    return object;
}

}  // namespace

std::optional<std::string> path_extension(const fs::path& path) {
    const std::string name = path.filename().native();
    if (name == "..")
        return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    std::string extension = name.substr(dot + 1);
    if (!is_valid_utf8(extension))
        return std::nullopt;
    return extension;
}

std::optional<std::string> lower_extension(const fs::path& path) {
    auto extension = path_extension(path);
    if (extension) {
        for (char& c : *extension)
            c = ascii_lower(c);
    }
    return extension;
}

SourceKind source_kind_of_path(const fs::path& path) {
    auto extension = lower_extension(path);
    if (!extension)
        return SourceKind::file;
    const std::string& e = *extension;
    if (e == "jpeg" || e == "jpg" || e == "png" || e == "webp" || e == "bmp") {
        return SourceKind::image;
    }
    if (e == "gif")
        return SourceKind::gif;
    if (e == "webm" || e == "mp4" || e == "m4v" || e == "mov")
        return SourceKind::video;
    return SourceKind::file;
}

const char* source_kind_json(SourceKind kind) {
    switch (kind) {
        case SourceKind::image:
            return "image";
        case SourceKind::gif:
            return "gif";
        case SourceKind::video:
            return "video";
        case SourceKind::file:
            break;
    }
    return "file";
}

bool is_media_kind(SourceKind kind) {
    return kind != SourceKind::file;
}

std::string display_label(SourceKind kind, std::size_t index) {
    const char* word = "File";
    switch (kind) {
        case SourceKind::image:
            word = "Image";
            break;
        case SourceKind::gif:
            word = "GIF";
            break;
        case SourceKind::video:
            word = "Video";
            break;
        case SourceKind::file:
            break;
    }
    return std::string(word) + " " + std::to_string(index + 1);
}

SourceStamp stamp_of(const struct stat& st) {
    // Kept as the two fields, so every time a file can carry, also before 1970, stays exact.
    return {static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
            static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

std::optional<fw::WindowLabel> main_webview_window(fw::App& app) {
    if (!app.windows.has_window("main"))
        return std::nullopt;
    return fw::WindowLabel("main");
}

Result<std::string> asset_url(std::string_view asset_base, const fs::path& path) {
    const std::string& bytes = path.native();
    if (!is_valid_utf8(bytes))
        return fail("path is not valid text");
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url(asset_base);
    url.reserve(url.size() + 1 + bytes.size() * 3);
    url += '/';
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            url += ch;
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0x0F];
        }
    }
    return url;
}

std::optional<fs::path> media_preview_folder() {
    fs::path cache;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // A relative value is ignored, as the XDG base-directory rules say.
    if (xdg && *xdg == '/') {
        cache = xdg;
    } else {
        auto home = home_folder();
        if (!home)
            return std::nullopt;
        cache = *home / ".cache";
    }
    return cache / "Brindlecap" / "media-preview";
}

Result<SelectionRecord> add_selected_path(fw::App& app, storage::Receives& store,
                                          SelectedSources& selected, const std::string& picked,
                                          std::size_t position) {
    // Only absolute local paths; the dialog may answer other locators (URLs).
    if (picked.empty() || picked.front() != '/' || picked.find('\0') != std::string::npos) {
        return fail("Could not use one of the selected paths.");
    }
    auto canonical = platform::real_path(picked);
    if (!canonical)
        return fail("Could not access one of the selected files.");
    struct stat st {};
    if (::stat(canonical->c_str(), &st) != 0) {
        return fail("Could not read the selected file details.");
    }
    // realpath resolved every link, so only the kind of the target is left to check. Devices,
    // pipes and sockets are no files to send either.
    if (!S_ISREG(st.st_mode))
        return fail("Choose regular files only.");

    const SourceKind kind = source_kind_of_path(*canonical);
    const std::string id = "selection-" + std::to_string(selected.take_number());
    auto generation = storage::active_generation(store);
    if (!generation)
        return fail(storage::kStorageMessage);

    std::optional<std::string> preview_url;
    {
        std::lock_guard lock(selected.mutex);
        if (is_media_kind(kind)) {
            const std::string key = canonical->native();
            const bool first = selected.preview_scope.find(key) == selected.preview_scope.end();
            if (first && !app.file_scope.allow(*canonical)) {
                return fail("Could not allow a preview for a selected file.");
            }
            auto window = main_webview_window(app);
            auto url = window ? asset_url(app.asset_base, *canonical)
                              : Result<std::string>(fail("no main window"));
            if (!url) {
                if (first)
                    app.file_scope.withdraw(*canonical);
                return fail("Could not prepare a selected media preview.");
            }
            preview_url = std::move(url.value());
            selected.preview_scope[key] += 1;
        }
        selected.stamps[id] = stamp_of(st);
        selected.generations[id] = *generation;
        selected.paths[id] = *canonical;
    }
    return SelectionRecord{id, display_label(kind, position),
                           static_cast<std::uint64_t>(st.st_size), std::move(preview_url), kind};
}

Result<std::vector<SelectionRecord>> add_picked_paths(fw::App& app, storage::Receives& store,
                                                      SelectedSources& selected,
                                                      const std::vector<std::string>& picked) {
    if (picked.empty() || picked.size() > kMaxPickedFiles) {
        return fail("Select between 1 and " + std::to_string(kMaxPickedFiles) + " files.");
    }
    std::vector<SelectionRecord> records;
    records.reserve(picked.size());
    for (std::size_t i = 0; i < picked.size(); ++i) {
        auto record = add_selected_path(app, store, selected, picked[i], i);
        if (!record) {
            for (const auto& done : records) {
                (void)remove_selection(app, selected, done.selection_id);
            }
            return record.failure();
        }
        records.push_back(std::move(record.value()));
    }
    return records;
}

Status remove_selection(fw::App& app, SelectedSources& selected, const std::string& id) {
    std::lock_guard lock(selected.mutex);
    auto path_entry = selected.paths.find(id);
    if (path_entry == selected.paths.end())
        return {};
    const fs::path path = path_entry->second;
    selected.paths.erase(path_entry);

    if (auto running = selected.running.find(id); running != selected.running.end()) {
        running->second->store(true);
    }
    selected.generations.erase(id);
    selected.stamps.erase(id);
    selected.prepared.erase(id);  // closes the descriptor and drops its read lock
    if (auto temps = selected.temp_files.find(id); temps != selected.temp_files.end()) {
        auto files = std::move(temps->second);
        selected.temp_files.erase(temps);
        for (const auto& file : files)
            discard_temp_file(app, file);
    }
    if (is_media_kind(source_kind_of_path(path))) {
        auto scope = selected.preview_scope.find(path.native());
        if (scope == selected.preview_scope.end()) {
            selected.paths[id] = path;
            return fail("Selected-file preview state is unavailable.");
        }
        // The path stays allowed, so a preview URL the page still shows keeps loading.
        if (scope->second > 1) {
            scope->second -= 1;
        } else {
            selected.preview_scope.erase(scope);
        }
    }
    return {};
}

void clear_all_selections(fw::App& app, SelectedSources& selected) {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(selected.mutex);
        ids.reserve(selected.paths.size());
        for (const auto& entry : selected.paths)
            ids.push_back(entry.first);
    }
    for (const auto& id : ids)
        (void)remove_selection(app, selected, id);
}

void discard_temp_file(fw::App& app, const fs::path& path) {
    auto built = media_preview_folder();
    if (!built)
        return;
    auto folder = platform::real_path(*built);
    auto canonical = platform::real_path(path);
    if (!folder || !canonical)
        return;
    struct stat st {};
    if (canonical->parent_path() == *folder && ::lstat(canonical->c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
        ::unlink(canonical->c_str());
    }
    app.file_scope.withdraw(*canonical);
}

std::string write_selection_items(const std::vector<SelectionRecord>& records) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& record : records)
        array.push_back(record_json(record));
    return array.dump();
}

}  // namespace brindlecap
