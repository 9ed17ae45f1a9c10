#include "storage/text_check.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "lib/utf8.hpp"
#include "storage/receives.hpp"

namespace brindlecap::storage {

namespace {

constexpr std::size_t kStep = 65'536;
constexpr std::size_t kCarryRoom = 3;  // the unfinished end of a character
constexpr const char* kNotText = "Choose a UTF-8 text file.";

// The bytes below 0x80 at the start of `data`, taken eight at a time: plain ASCII is the bulk of
// most text, and the decoder goes one byte at a time.
std::size_t ascii_run(const unsigned char* data, std::size_t size) {
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + at, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0)
            break;
    }
    while (at < size && data[at] < 0x80)
        ++at;
    return at;
}

// Where the whole, valid characters of `data` end: `size`, or the start of an unfinished
// character at the end; nothing when a sequence is invalid.
std::optional<std::size_t> valid_prefix(const unsigned char* data, std::size_t size) {
    std::size_t at = 0;
    for (;;) {
        at += ascii_run(data + at, size - at);
        if (at == size)
            return size;
        // The decoder sees one character from its lead byte (at most four bytes).
        const Utf8Scan scan = scan_utf8(data + at, std::min<std::size_t>(4, size - at));
        if (scan.outcome == Utf8Scan::Outcome::invalid)
            return std::nullopt;
        if (scan.valid_length == 0)
            return at;  // cut off by the end of the data: fewer than four bytes remain
        at += scan.valid_length;
    }
}

}  // namespace

Status check_utf8_text(platform::File& file, const std::atomic<bool>& cancel) {
    return check_utf8_text(file, std::function<bool()>([&cancel] { return !cancel.load(); }));
}

Status check_utf8_text(platform::File& file, const std::function<bool()>& keep_going) {
    std::vector<unsigned char> buffer(kStep + kCarryRoom);
    std::size_t carried = 0;
    for (;;) {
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
        const auto valid = valid_prefix(buffer.data(), filled);
        if (!valid)
            return fail(kNotText);
        carried = filled - *valid;
        if (carried > 0)
            std::memmove(buffer.data(), buffer.data() + *valid, carried);
    }
    if (carried > 0)
        return fail(kNotText);
    return {};
}

}  // namespace brindlecap::storage
