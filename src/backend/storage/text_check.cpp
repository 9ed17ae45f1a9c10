/*
 * Streams a file through one fixed buffer and refuses NUL bytes and invalid UTF-8. A character cut
 * by the end of a read is carried to the front of the buffer and completed by the next read. An
 * empty file passes.
 */
#include "backend/storage/text_check.hpp"

#include <cstring>
#include <vector>

#include "backend/storage/receives.hpp"
#include "base/utf8.hpp"

namespace brindlecap::storage {

namespace {

constexpr std::size_t kStep = 65'536;
constexpr std::size_t kCarryRoom = 3;  // the unfinished end of a character
constexpr const char* kNotText = "Choose a UTF-8 text file.";

}  // namespace

// Wraps the flag by reference, which is enough because the call finishes before returning.
Status check_utf8_text(platform::File& file, const std::atomic<bool>& cancel) {
    return check_utf8_text(file, std::function<bool()>([&cancel] { return !cancel.load(); }));
}

Status check_utf8_text(platform::File& file, const std::function<bool()>& keep_going) {
    std::vector<unsigned char> buffer(kStep + kCarryRoom);
    std::size_t carried = 0;
    for (;;) {
        // An empty function means the check cannot be cancelled.
        if (keep_going && !keep_going())
            return fail("Preparation cancelled.");
        auto got = file.read_some_full(buffer.data() + carried, buffer.size() - carried);
        if (!got)
            return fail(kStorageMessage);
        if (*got == 0)
            break;
        const std::size_t filled = carried + *got;
        if (std::memchr(buffer.data(), 0, filled) != nullptr)
            return fail(kNotText);
        Utf8Scan scan = scan_utf8(buffer.data(), filled);
        if (scan.outcome == Utf8Scan::Outcome::invalid)
            return fail(kNotText);
        // If a read ends after two of the three bytes of "€", carried becomes 2 and the next read
        // is placed at offset 2.
        carried = filled - scan.valid_length;
        if (carried > 0)
            std::memmove(buffer.data(), buffer.data() + scan.valid_length, carried);
    }
    // Bytes left over at the end of the file are a character that was never completed.
    if (carried > 0)
        return fail(kNotText);
    return {};
}

}  // namespace brindlecap::storage
