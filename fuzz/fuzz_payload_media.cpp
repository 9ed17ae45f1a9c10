// Arbitrary payloads through the media check, for each kind: it must never crash, never read
// past the payload, and always leave the position where it found it.

#include <cstdlib>
#include <string_view>

#include "backend/storage/stored_item.hpp"
#include "memory_file.hpp"

namespace storage = brindlecap::storage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static constexpr std::string_view kKinds[] = {"gif", "image", "video", "file"};
    std::string_view kind = kKinds[data[0] % 4];
    // A prefix before the payload, so that a wrong restore of the position shows.
    constexpr std::uint8_t kPrefix[3] = {'p', 'r', 'e'};
    auto file = memory_file(kPrefix, sizeof kPrefix);
    if (!file.seek(sizeof kPrefix) || !file.write_all(data + 1, size - 1) ||
        !file.seek(sizeof kPrefix))
        std::abort();
    auto answer = storage::check_payload_media(kind, file, size - 1);
    if (!answer.ok())
        std::abort();  // every read here succeeds
    auto at = file.position();
    if (!at || *at != sizeof kPrefix)
        std::abort();
    if (*answer && kind == "file")
        std::abort();
    return 0;
}
