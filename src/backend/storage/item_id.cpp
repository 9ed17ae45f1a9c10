#include "backend/storage/item_id.hpp"

#include <array>

#include "platform/random.hpp"

namespace brindlecap::storage {

std::optional<std::string> new_item_id() {
    std::array<unsigned char, 16> bytes{};
    if (!platform::random_bytes(bytes.data(), bytes.size()))
        return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(32);
    // Most significant byte first: the last one of the little-endian number.
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
        id += kHex[*it >> 4];
        id += kHex[*it & 0x0F];
    }
    return id;
}

}  // namespace brindlecap::storage
