#pragma once
// The folder served under /updates/: single file names only, regular files only, no listing.

#include <string>

#include "result.hpp"

namespace brindlecap::service {

class UpdatesFolder {
  public:
    // Opens the folder; an empty path gives a folder that serves nothing.
    static brindlecap::Result<UpdatesFolder> open(const std::string& path);
    UpdatesFolder(UpdatesFolder&& other) noexcept;
    UpdatesFolder& operator=(UpdatesFolder&&) = delete;
    UpdatesFolder(const UpdatesFolder&) = delete;
    ~UpdatesFolder();

    // A read-only descriptor of the named file (the caller owns it), or -1 when there is none.
    int open_file(const std::string& name) const;

    static bool valid_name(const std::string& name);

  private:
    explicit UpdatesFolder(int dir) : dir_(dir) {}
    int dir_ = -1;
};

}  // namespace brindlecap::service
