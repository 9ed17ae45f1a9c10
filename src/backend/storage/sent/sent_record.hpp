#pragma once
// The sent-history record: one post as compact JSON, and its strict reader.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace brindlecap::storage::sent {

struct Source {
    std::string path;  // canonical path of the selected file
    std::uint64_t size = 0;
    // Last-write time when the file was selected.
    std::uint64_t secs_since_epoch = 0;
    std::uint32_t nanos_since_epoch = 0;  // below 1,000,000,000
};

struct Sent {
    std::string profile;
    std::string peer;  // chat key
    std::uint64_t at = 0;
    std::string caption;
    std::vector<Source> sources;
};

// {"profile","peer","at","caption","sources":[{"path","size","modified":{...}}]} without white
// space. Fails when a text is not valid UTF-8 or a time is out of range.
Result<std::string> write_sent_json(const Sent& sent);

// Keys in any order, each exactly once, no others; nothing when the text is not such a record.
std::optional<Sent> parse_sent_json(std::string_view text);

bool valid_utf8(std::string_view text);
// Unicode scalar values in valid UTF-8.
std::size_t count_scalar_values(std::string_view text);

}  // namespace brindlecap::storage::sent
