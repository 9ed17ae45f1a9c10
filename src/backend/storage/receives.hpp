#pragma once
// The process-wide storage state: the active profile, its storage base, the receives in progress
// and the storage generation, all behind one mutex. Lock order: Receives before SelectedSources.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "backend/storage/active_receive.hpp"
#include "base/result.hpp"

namespace brindlecap::storage {

inline constexpr const char* kStorageMessage = "Could not access Brindlecap storage.";

struct Receives {
    std::mutex mutex;
    std::optional<std::string> active_profile;
    std::optional<std::filesystem::path> storage_base;
    // Keyed by (profile name, item id).
    std::map<std::pair<std::string, std::string>, ActiveReceive> receives;
    std::uint64_t generation = 0;
};

// Exactly 32 characters of 0-9, A-F and a-f.
bool valid_item_id(std::string_view id);
// Component by component, byte for byte (letter case included); no normalisation.
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

// 3 to 24 bytes of 0-9, _ and a-z.
bool valid_profile_name(std::string_view name);

// Under the lock.
Status set_active_profile(Receives& state, const std::optional<std::string>& name);
// Take the lock themselves.
Result<std::uint64_t> deactivate_profile(Receives& state);
Result<std::uint64_t> active_generation(Receives& state);
// Under the lock.
Status activate_profile_folder(Receives& state, std::uint64_t token,
                               const std::filesystem::path& base, std::string_view name);
Result<std::filesystem::path> profile_folder(const std::filesystem::path& base,
                                             std::string_view name);
Result<std::filesystem::path> ensure_folder(const std::filesystem::path& parent,
                                            std::string_view child);
// Under the lock.
Result<std::filesystem::path> resolve_profile_folder(Receives& state, std::string_view profile);
// Takes the lock and keeps it when the profile and generation still match.
Result<std::unique_lock<std::mutex>> lock_profile_store(Receives& state, std::string_view profile,
                                                        std::uint64_t generation);
// The entry itself (a symbolic link is never followed) must be a folder or a regular file.
Status check_entry_kind(const std::filesystem::path& path, bool want_folder);
Result<std::filesystem::path> item_path(const std::filesystem::path& folder, std::string_view id,
                                        std::string_view extension);
// Takes the lock of a partial item just created, which tells the activation of another process
// that it is in use; fails when that lock is refused or the file has lost its name meanwhile.
Status hold_new_partial_item(platform::File& file);
// Closes the entry's file and deletes its partial item; never reports anything.
void drop_active_receive(ActiveReceive& receive);
// Deletes "<id>.part" in the folder when it is a plain file there; failures are ignored.
void delete_partial_item(const std::filesystem::path& folder, std::string_view id);
// Under the lock. Deletes the partial items in a profile's folder that no receive holds: those a
// process left when it ended in the middle of a receive. On a network file system, one modified
// in the last minutes may still be another instance's and stays. Failures are ignored.
void delete_abandoned_partial_items(const Receives& state, const std::filesystem::path& folder,
                                    std::string_view profile);

}  // namespace brindlecap::storage
