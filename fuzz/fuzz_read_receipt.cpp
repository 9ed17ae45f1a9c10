// Arbitrary bytes as a stored item, and as a bare header text: the reader must never crash, and
// whatever it accepts must survive a write and a second read unchanged.

#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/storage/stored_item.hpp"
#include "memory_file.hpp"

namespace storage = brindlecap::storage;

namespace {

bool same(const storage::Receipt& a, const storage::Receipt& b) {
    return a.id == b.id && a.size_bytes == b.size_bytes && a.created_at == b.created_at &&
           a.peer == b.peer && a.group_id == b.group_id && a.kind == b.kind &&
           a.caption == b.caption && a.bundle_id == b.bundle_id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view kId = "00112233445566778899aabbccddeeff";
    auto item = storage::read_receipt(memory_file(data, size), kId);
    if (item.ok()) {
        auto at = item->file.position();
        if (!at || *at != item->payload_offset)
            std::abort();
        if (!storage::validate_receipt(item->receipt))
            std::abort();
    }

    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = storage::parse_receipt_json(text);
    if (parsed) {
        std::string written;
        storage::write_receipt_json(*parsed, written);
        auto again = storage::parse_receipt_json(written);
        if (!again || !same(*parsed, *again))
            std::abort();
    }
    return 0;
}
