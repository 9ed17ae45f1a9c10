#pragma once
// Outbound preparation: checks that a selection still belongs to the active profile and is
// unchanged, then opens its source (text and video sent unchanged) or converts it, and keeps the
// prepared file open until it is released.
//
// A prepared file is an open descriptor with a shared advisory lock (flock). Linux has no
// mandatory sharing modes: other programs can still write, rename or delete the file; a rename
// or deletion does not touch the open descriptor, so the bytes sent stay those that were checked
// unless a program rewrites the file in place. Cooperating writers that take an exclusive flock
// are kept out, and a file that one of them holds cannot be prepared.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "backend/outbound/conversion.hpp"
#include "backend/selection/selected_sources.hpp"
#include "backend/storage/receives.hpp"
#include "base/result.hpp"
#include "desktop_api/app.hpp"
#include "platform/file.hpp"

namespace brindlecap::outbound {

inline constexpr std::uint64_t kMaxPreparedBytes = 8'589'934'592;  // 8 GiB

struct PreparedSource {
    platform::File file;
    std::uint64_t size = 0;
};

// Under the SelectedSources lock: the source is still a plain file (no folder, no link) with the
// size and last-write time recorded at selection.
Status check_source_unchanged(const std::map<std::string, SourceStamp>& stamps,
                              const std::string& selection_id, const std::filesystem::path& path);

// Opens the file for reading with a shared lock, checks its size (1 byte to 8 GiB) and, when
// asked, its content: a UTF-8 text file ("txt") or a video that matches its extension.
Result<PreparedSource> open_prepared_source(const std::filesystem::path& path, bool check_content,
                                            const std::atomic<bool>& cancel);

bool video_mime_matches_extension(std::string_view lower_extension, std::string_view media_type);

// Answers the size of the prepared file.
Result<std::uint64_t> prepare_outbound(fw::App& app, storage::Receives& store,
                                       SelectedSources& selected, const std::string& selection_id,
                                       bool compact, const ConversionLimits& limits = {});

void cancel_outbound(SelectedSources& selected, const std::string& selection_id);
// Stops a preparation in progress, closes the prepared file and deletes a converted copy; the
// selection and its previews stay.
void release_outbound(fw::App& app, SelectedSources& selected, const std::string& selection_id);
// Whether the path stays in the selection's temporary-file list after a release.
bool release_prepared_file(fw::App& app, const std::filesystem::path& path);

}  // namespace brindlecap::outbound
