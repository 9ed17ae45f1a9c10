#pragma once
// Receiving a file in chunks into a partial stored item "<id>.part" and completing it as
// "<id>.blc", with the quota consulted at both ends. All file work runs under the Receives lock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "backend/storage/receives.hpp"
#include "base/result.hpp"

namespace brindlecap::storage {

inline constexpr std::size_t kMaxActiveReceives = 10;
inline constexpr std::size_t kMaxChunkBytes = 65536;
inline constexpr const char* kTooManyActiveMessage = "Too many active files.";
inline constexpr const char* kInvalidAttachmentMessage = "Invalid attachment details.";
inline constexpr const char* kInvalidChunkMessage = "Invalid transfer chunk.";
inline constexpr const char* kIncompleteMessage = "Incomplete transfer.";
inline constexpr const char* kUnrecognizedCleanupMessage =
    "Only recognized media can trigger automatic cleanup.";
// The bytes stored are not those the sender hashed.
inline constexpr const char* kIntegrityMessage =
    "Transfer failed. Check file access and integrity.";

struct ReceiveRequest {
    std::string profile;
    std::string peer;
    std::uint64_t size_bytes = 0;
    std::optional<std::string> kind;
    std::optional<std::string> caption;
    std::optional<std::string> bundle_id;
    std::optional<std::string> group_id;
};

// Answers the new item's id.
Result<std::string> receive_begin(Receives& state, const ReceiveRequest& request);
Status receive_chunk(Receives& state, std::string_view profile, std::string_view id,
                     std::uint64_t offset, std::span<const std::uint8_t> bytes);
// With a digest (64 lowercase hexadecimal digits), the payload written must have that SHA-256.
Status receive_finish(Receives& state, std::string_view profile, std::string_view id,
                      std::optional<std::string_view> digest = std::nullopt);
Status receive_abort(Receives& state, std::string_view profile, std::string_view id);

// Under the lock: the bytes still expected by every receive in progress.
std::uint64_t pending_bytes(const Receives& state);

#ifdef BRINDLECAP_TEST_HOOKS
// Test builds: the nth chunk write from now on (1 for the next) stores and hashes one byte
// flipped, as a fault between the page and the disk would; 0 turns it off. A process starts
// with the nth write given by BRINDLECAP_TEST_FLIP_WRITE.
void flip_byte_in_write(std::uint64_t nth);
// Test builds: called with the path of each partial item right after its creation, before it
// is locked; an empty function turns it off.
void on_partial_item_created(std::function<void(const std::filesystem::path&)> hook);
#endif

}  // namespace brindlecap::storage
