/*
 * Wraps one descriptor and turns the system's partial, interruptible transfers into calls that
 * finish or fail. A descriptor of -1 marks an empty object, and moving hands the number over so
 * that one owner closes it. The sequential reads and writes share the kernel's file offset with
 * position and the seeks, while the _at forms leave that offset alone. Errors come back as false
 * or nullopt.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brindlecap::platform {

File& File::operator=(File&& other) noexcept {
    // Without this check a self-move would close the descriptor and leave the object empty.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void File::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Resetting makes a second close, or the destructor's, do nothing; the system may already
        // have given the old number to another open file.
        fd_ = -1;
    }
}

std::optional<File> File::open_read(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    return File(fd);
}

std::optional<File> File::create_new(const std::filesystem::path& path) {
    // Read access is included so that the new file can be read back through the same handle.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return std::nullopt;
    return File(fd);
}

// Short reads are continued: for size 10, reads of 6, 3 and then 0 bytes answer 9. An error after
// some bytes discards the count, though the offset has already moved.
std::optional<std::size_t> File::read_some_full(void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd_, out + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool File::read_exact(void* buffer, std::size_t size) {
    auto n = read_some_full(buffer, size);
    return n && *n == size;
}

bool File::read_exact_at(void* buffer, std::size_t size, std::uint64_t offset) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // Each round moves buffer and offset together: for 8 bytes at offset 100, a first read of
        // 3 is followed by a request for 5 at 103.
        ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// On failure a leading part of the data may already be in the file and the offset moved past it.
bool File::write_all(const void* data, std::size_t size) {
    const auto* in = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd_, in + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;  // a write that takes nothing would never end
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool File::write_all_at(const void* data, std::size_t size, std::uint64_t offset) {
    const auto* in = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd_, in + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::uint64_t> File::position() {
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(at);
}

bool File::seek(std::uint64_t offset) {
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool File::seek_relative(std::int64_t delta) {
    // A negative delta moves back; a target before the start of the file fails and leaves the
    // offset as it was.
    return ::lseek(fd_, static_cast<off_t>(delta), SEEK_CUR) >= 0;
}

std::optional<std::uint64_t> File::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool File::sync() {
    return ::fsync(fd_) == 0;
}

bool File::try_lock_shared() {
    return ::flock(fd_, LOCK_SH | LOCK_NB) == 0;
}

bool File::try_lock_exclusive() {
    // Changing a held shared lock to exclusive is not atomic: flock may drop the shared lock
    // first, so a false here can mean that no lock is held any more.
    return ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

bool File::start_writeback(std::uint64_t offset, std::uint64_t length) {
    // This neither waits nor writes the file's metadata, so it cannot stand in for sync. A length
    // of 0 means up to the end of the file.
    return ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                             SYNC_FILE_RANGE_WRITE) == 0;
}

bool sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace brindlecap::platform
