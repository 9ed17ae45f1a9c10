#pragma once
// Temporary folders and a self-signed certificate, for tests and the load run.

#include <filesystem>

namespace brindlecap::service::testing {

class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Writes a self-signed certificate for 127.0.0.1 and its key: DIR/cert.pem, DIR/key.pem.
void write_test_certificate(const std::filesystem::path& dir);

}  // namespace brindlecap::service::testing
