#pragma once
// The registry of selected source files, keyed by selection id, behind one mutex. `next_id` is
// atomic and taken without the lock. Lock order: Receives before SelectedSources.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "desktop_api/app.hpp"
#include "platform/file.hpp"

namespace brindlecap::storage {
struct Receives;
}

namespace brindlecap {

struct SourceStamp {
    std::uint64_t size_bytes = 0;
    // Last-write time exactly as st_mtim holds it: seconds since the Unix epoch (negative before
    // it) and the nanoseconds within that second.
    std::int64_t modified_secs = 0;
    std::uint32_t modified_nanos = 0;

    friend bool operator==(const SourceStamp&, const SourceStamp&) = default;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct SelectedSources {
    std::mutex mutex;
    std::map<std::string, SourceStamp> stamps;
    std::map<std::string, CancelFlag> running;  // cancel flags of preparations in progress
    std::map<std::string, std::uint64_t> generations;
    // Open, read-locked descriptors of prepared files.
    std::map<std::string, platform::File> prepared;
    std::map<std::string, std::filesystem::path> paths;  // canonical source paths
    std::map<std::string, std::uint64_t> preview_scope;  // by canonical path text
    std::map<std::string, std::vector<std::filesystem::path>> temp_files;

    std::atomic<std::uint64_t> next_id{0};

    // A fresh number of the sequence shared by selection ids, preview jobs and outbound names.
    std::uint64_t take_number() { return next_id.fetch_add(1); }
};

enum class SourceKind { image, gif, video, file };

struct SelectionRecord {
    std::string selection_id;
    std::string display_label;
    std::uint64_t size_bytes = 0;
    std::optional<std::string> preview_url;
    SourceKind kind = SourceKind::file;
};

// The extension of a path's final name: the text after its last dot; none for a name without
// a dot, a name whose only dot is its first character, "..", or an extension that is not UTF-8.
std::optional<std::string> path_extension(const std::filesystem::path& path);
// The same, with its ASCII letters lower-cased.
std::optional<std::string> lower_extension(const std::filesystem::path& path);

SourceKind source_kind_of_path(const std::filesystem::path& path);
const char* source_kind_json(SourceKind kind);
bool is_media_kind(SourceKind kind);
std::string display_label(SourceKind kind, std::size_t index);

// The web view window labelled "main", if there is one.
std::optional<fw::WindowLabel> main_webview_window(fw::App& app);
// The file-serving URL of a canonical path: the asset host's base, a slash and the path's bytes
// percent-encoded (all but A-Z a-z 0-9 - _ . ! ~ * ' ( )). Fails for a path that is not UTF-8.
Result<std::string> asset_url(std::string_view asset_base, const std::filesystem::path& path);

// Registers one picked path (its 0-based position in the pick).
Result<SelectionRecord> add_selected_path(fw::App& app, storage::Receives& store,
                                          SelectedSources& selected, const std::string& picked,
                                          std::size_t position);
// All or nothing: 1 to 10 paths.
Result<std::vector<SelectionRecord>> add_picked_paths(fw::App& app, storage::Receives& store,
                                                      SelectedSources& selected,
                                                      const std::vector<std::string>& picked);
Status remove_selection(fw::App& app, SelectedSources& selected, const std::string& id);
void clear_all_selections(fw::App& app, SelectedSources& selected);
// Deletes a temporary file that lies directly in the media-preview folder and withdraws it from
// the file-serving scope; never fails.
void discard_temp_file(fw::App& app, const std::filesystem::path& path);
std::string write_selection_items(const std::vector<SelectionRecord>& records);

// "media-preview" in "Brindlecap" in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache);
// nothing when no home folder can be found.
std::optional<std::filesystem::path> media_preview_folder();

// The size and last-write time of a stat answer.
SourceStamp stamp_of(const struct stat& st);

inline constexpr std::size_t kMaxPickedFiles = 10;

}  // namespace brindlecap
