#pragma once
// The file-serving scope: the canonical paths that the page may load through the asset host.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace brindlecap::fw {

class FileScope {
  public:
    // Allows one canonical path; answers false when the path is not absolute.
    bool allow(const std::filesystem::path& canonical_path);
    // Withdraws one path; withdrawing a path that was never allowed does nothing.
    void withdraw(const std::filesystem::path& canonical_path);
    bool allowed(const std::filesystem::path& canonical_path) const;

  private:
    mutable std::mutex mutex_;
    std::set<std::string> paths_;
};

}  // namespace brindlecap::fw
