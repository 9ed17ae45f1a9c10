#pragma once
// An owned file descriptor with the few operations the storage code needs.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace brindlecap::platform {

class File {
  public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { close(); }

    // Opens an existing file for reading; never creates one.
    static std::optional<File> open_read(const std::filesystem::path& path);
    // Creates a new file for writing (O_EXCL, mode 0600): fails when the name exists.
    static std::optional<File> create_new(const std::filesystem::path& path);

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();

    // Reads until `size` bytes came or the file ended; answers the count, or nothing on error.
    std::optional<std::size_t> read_some_full(void* buffer, std::size_t size);
    // Reads exactly `size` bytes; false on error or early end.
    bool read_exact(void* buffer, std::size_t size);
    bool read_exact_at(void* buffer, std::size_t size, std::uint64_t offset);
    bool write_all(const void* data, std::size_t size);
    bool write_all_at(const void* data, std::size_t size, std::uint64_t offset);
    std::optional<std::uint64_t> position();
    bool seek(std::uint64_t offset);
    bool seek_relative(std::int64_t delta);
    std::optional<std::uint64_t> size() const;
    bool sync();
    // Advisory whole-file locks (flock), taken without waiting: false when another open file
    // holds a conflicting one. A lock lasts until the descriptor is closed.
    bool try_lock_shared();
    bool try_lock_exclusive();
    // Starts writing a range of dirty pages to the disk without waiting for it, so that a later
    // sync() has little left to do. A hint: false only reports that it did not start.
    bool start_writeback(std::uint64_t offset, std::uint64_t length);

  private:
    int fd_ = -1;
};

// fsync of a folder, so a rename or a new entry in it survives a power cut.
bool sync_folder(const std::filesystem::path& folder);

}  // namespace brindlecap::platform
