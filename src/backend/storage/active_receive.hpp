#pragma once
// One receive in progress: its partial item and how far it has come.

#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/file.hpp"

namespace brindlecap::storage {

struct ActiveReceive {
    std::string profile;
    std::string id;
    std::filesystem::path folder;  // the canonical profile folder of the partial item
    platform::File file;           // open "<id>.part"
    std::uint64_t size_bytes = 0;
    std::uint64_t received = 0;
    std::uint64_t payload_offset = 0;  // 12 + header length
    std::string kind;
    std::uint64_t writeback_from = 0;  // file offset from which written bytes may still be dirty
    crypto_hash_sha256_state written_hash{};  // SHA-256 of the payload written so far
};

}  // namespace brindlecap::storage
