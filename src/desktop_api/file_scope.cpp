/*
 * Keeps the allowed paths as exact strings under one mutex; nothing is resolved here, so callers
 * must pass the same canonical spelling each time.
 */
#include "desktop_api/file_scope.hpp"

namespace brindlecap::fw {

bool FileScope::allow(const std::filesystem::path& canonical_path) {
    if (!canonical_path.is_absolute())
        return false;
    std::lock_guard lock(mutex_);
    // Allowing a path twice keeps one entry, so one withdraw() removes it.
    paths_.insert(canonical_path.string());
    return true;
}

void FileScope::withdraw(const std::filesystem::path& canonical_path) {
    std::lock_guard lock(mutex_);
    paths_.erase(canonical_path.string());
}

bool FileScope::allowed(const std::filesystem::path& canonical_path) const {
    std::lock_guard lock(mutex_);
    return paths_.count(canonical_path.string()) != 0;
}

}  // namespace brindlecap::fw
