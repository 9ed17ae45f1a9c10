/*
 * Lets code that takes a platform File run on plain bytes: they are written through the File
 * itself, and a failed step aborts, so no half-filled file comes back.
 */
#pragma once
// The fuzzer's bytes as an anonymous in-memory file, positioned at 0.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/file.hpp"

inline brindlecap::platform::File memory_file(const std::uint8_t* data, std::size_t size) {
    int fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    brindlecap::platform::File file(fd);
    if (size != 0 && !file.write_all(data, size))
        std::abort();
    // The write left the position after the last byte.
    if (!file.seek(0))
        std::abort();
    return file;
}
