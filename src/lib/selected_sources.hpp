#pragma once
// The registry of selected source files, keyed by selection id, behind one mutex. `next_id` is
// atomic and taken without the lock. Lock order: Receives before SelectedSources.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "lib/result.hpp"
#include "platform/file.hpp"

namespace brindlecap::storage {
struct Receives;
}

namespace brindlecap {

struct SourceStamp {
    std::uint64_t size_bytes = 0;
    std::uint64_t modified_ns = 0;  // last-write time, nanoseconds since the Unix epoch
};

struct SelectedSources {
    std::mutex mutex;
    std::map<std::string, SourceStamp> stamps;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> running;  // cancel flags
    std::map<std::string, std::uint64_t> generations;
    std::map<std::string, platform::File> prepared;
    std::map<std::string, std::filesystem::path> paths;
    std::map<std::string, std::uint64_t> preview_scope;  // by canonical path text
    std::map<std::string, std::vector<std::filesystem::path>> temp_files;

    std::atomic<std::uint64_t> next_id{0};
};

enum class SourceKind { image, gif, video, file };

struct SelectionRecord {
    std::string selection_id;
    std::string display_label;
    std::uint64_t size_bytes = 0;
    std::optional<std::string> preview_url;
    SourceKind kind = SourceKind::file;
};

SourceKind source_kind_of_path(const std::filesystem::path& path);
const char* source_kind_json(SourceKind kind);
bool is_media_kind(SourceKind kind);

// Registers one picked path (its 0-based position in the pick).
Result<SelectionRecord> add_selected_path(fw::App& app, storage::Receives& store,
                                          SelectedSources& selected, const std::string& picked,
                                          std::size_t position);
Result<std::vector<SelectionRecord>> add_picked_paths(fw::App& app, storage::Receives& store,
                                                      SelectedSources& selected,
                                                      const std::vector<std::string>& picked);
Status remove_selection(fw::App& app, SelectedSources& selected, const std::string& id);
void clear_all_selections(fw::App& app, SelectedSources& selected);
void discard_temp_file(fw::App& app, const std::filesystem::path& path);
std::string write_selection_items(const std::vector<SelectionRecord>& records);

// "media-preview" in "Brindlecap" in the user's cache folder.
std::filesystem::path media_preview_folder();

}  // namespace brindlecap
