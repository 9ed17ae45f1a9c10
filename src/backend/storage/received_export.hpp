#pragma once
// Export of received files: one stored item to Downloads, or a list of them to a folder the user
// chooses, each copy verified by reading it back and, on request, the stored items removed.
// A copy is always a new file under a fresh random name; nothing existing is overwritten.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/storage/receives.hpp"
#include "backend/storage/stored_item.hpp"
#include "base/result.hpp"
#include "desktop_api/app.hpp"

namespace brindlecap::storage {

inline constexpr const char* kSelectDistinctMessage = "Select distinct received files.";
inline constexpr const char* kOutsideStorageMessage = "Choose a folder outside Brindlecap storage.";
inline constexpr const char* kCreateInDownloadsMessage =
    "Could not create a new copy in Downloads.";
inline constexpr const char* kIncompleteInDownloadsMessage =
    "Check Downloads for an incomplete copy.";
inline constexpr const char* kCreateInFolderMessage =
    "Could not create a new copy in the selected folder.";
inline constexpr const char* kIncompleteInFolderMessage =
    "Check the selected folder for an incomplete copy.";
inline constexpr const char* kRemoveMessage = "Could not remove all selected local copies.";
inline constexpr const char* kExportFolderTitle = "Save received files";

struct ExportResult {
    bool cancelled = false;
    std::uint64_t exported = 0;
    std::uint64_t removed = 0;
    std::optional<std::string> error;
};

// {"cancelled","exported","removed","error"} in that order.
std::string write_export_result(const ExportResult& result);

// "Brindlecap-<32 fresh lowercase hex digits>.<extension>".
Result<std::string> export_file_name(std::string_view extension);

// The extension of an item's copy: the media extension, or for kind "file" "txt" when the payload
// is clean UTF-8 text; "bin" otherwise. The item is left at its payload start. `keep_going` is
// asked before every read of the text check; when it answers false the payload counts as no text.
Result<std::string> choose_export_extension(OpenedItem& item,
                                            const std::function<bool()>& keep_going = {});

// The nearest of the folder and its ancestors named exactly "profiles" or "BrindlecapData".
std::optional<std::filesystem::path> find_storage_root(const std::filesystem::path& profile_folder);
// Whether a canonical folder is the root or lies below it (ASCII letters compared in any case).
bool inside_storage_root(const std::filesystem::path& canonical_folder,
                         const std::filesystem::path& root);

// Ids of a batch: at least one, each 32 ASCII hexadecimal digits, distinct in any letter case.
bool distinct_item_ids(const std::vector<std::string>& ids);

// Blocking: one item of the profile folder into `downloads`; answers the new file's name.
Result<std::string> export_item_to_downloads(const std::filesystem::path& folder,
                                             const std::string& id,
                                             const std::filesystem::path& downloads);

// Blocking: the batch after the folder was chosen. Every stop is carried in `error`.
ExportResult export_items_blocking(Receives& store, const std::string& profile,
                                   std::uint64_t generation, const std::vector<std::string>& ids,
                                   bool remove_after, const std::filesystem::path& chosen);

// The two commands' work (their file work runs on the blocking pool).
Result<std::string> export_received(fw::App& app, Receives& store, const std::string& profile,
                                    const std::string& id);
Result<ExportResult> export_received_batch(fw::App& app, Receives& store,
                                           const std::string& profile,
                                           const std::vector<std::string>& ids, bool remove_after);

}  // namespace brindlecap::storage
