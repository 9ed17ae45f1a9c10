// Arbitrary bytes as a sent-history record: as the decrypted JSON, whose reader must never crash
// and whose accepted records write and read back unchanged; and as the protected file itself,
// which must not open unless it was made under the key.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "backend/storage/sent/sent_record.hpp"
#include "platform/data_protection.hpp"

namespace sent = brindlecap::storage::sent;
namespace platform = brindlecap::platform;

namespace {

// The seeds' protected records were made under this key (see fuzz/corpus/README.md).
platform::DataKey seed_key() {
    platform::DataKey key;
    key.fill(0x5a);
    return key;
}

bool same(const sent::Sent& a, const sent::Sent& b) {
    if (a.profile != b.profile || a.peer != b.peer || a.at != b.at || a.caption != b.caption ||
        a.sources.size() != b.sources.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.sources.size(); ++i) {
        const auto& x = a.sources[i];
        const auto& y = b.sources[i];
        if (x.path != y.path || x.size != y.size || x.secs_since_epoch != y.secs_since_epoch ||
            x.nanos_since_epoch != y.nanos_since_epoch) {
            return false;
        }
    }
    return true;
}

void check_record(std::string_view text) {
    auto record = sent::parse_sent_json(text);
    if (!record)
        return;
    auto written = sent::write_sent_json(*record);
    if (!written)
        std::abort();
    auto again = sent::parse_sent_json(*written);
    if (!again || !same(*record, *again))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_record(std::string_view(reinterpret_cast<const char*>(data), size));

    static const platform::DataKey key = seed_key();
    auto plain = platform::unprotect_with_key(key, std::span(data, size));
    if (plain) {
        check_record(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
        auto sealed = platform::protect_with_key(key, *plain);
        if (!sealed || platform::unprotect_with_key(key, *sealed) != plain)
            std::abort();
    }
    return 0;
}
