/*
 * Fills a buffer with repeated getrandom calls until every byte is written.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace brindlecap::platform {

bool random_bytes(void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A call may return fewer bytes than asked, so the next one continues after them.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace brindlecap::platform
