#pragma once
// The history of sent posts: one encrypted record per post in the profile folder, "<id>.sent"
// ("<id>.writing" until it is complete). It keeps paths, sizes and times of the sent files, never
// copies; showing a post selects its files again where they are still unchanged.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backend/selection/selected_sources.hpp"
#include "backend/storage/receives.hpp"
#include "backend/storage/sent/sent_record.hpp"
#include "base/result.hpp"
#include "desktop_api/app.hpp"

namespace brindlecap::storage::sent {

inline constexpr std::size_t kMaxSentSources = 10;
inline constexpr std::size_t kMaxCaptionChars = 2000;
inline constexpr std::size_t kMaxPeerBytes = 64;
// A record file longer than any protected blob may be is read only this far.
inline constexpr std::size_t kMaxRecordRead = 2'000'001;

// The Source list of the selections, in order; fails at the first id that is not a current
// selection of `generation`.
Result<std::vector<Source>> collect_sent_sources(SelectedSources& selected,
                                                 const std::vector<std::string>& ids,
                                                 std::uint64_t generation);

// Reads, decrypts and parses "<id>.sent" of the folder.
Result<Sent> read_sent_record(const std::filesystem::path& folder, const std::string& id);

// Renames "<id>.writing" to "<id>.sent" and makes the rename durable.
Status commit_sent_record(const std::filesystem::path& folder, const std::string& id);

Status remember_sent(Receives& store, SelectedSources& selected, const std::string& profile,
                     const std::string& peer, const std::string& caption,
                     const std::vector<std::string>& ids, std::uint64_t at);

// The JSON array of the chat's posts, their files registered again as fresh selections.
Result<std::string> sent_posts(fw::App& app, Receives& store, SelectedSources& selected,
                               const std::string& profile, const std::string& peer);

}  // namespace brindlecap::storage::sent
