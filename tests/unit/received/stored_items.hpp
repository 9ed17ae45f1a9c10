#pragma once
// A profile with stored items written in the container format, for the tests of this area.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "backend/storage/receives.hpp"
#include "backend/storage/stored_item.hpp"

namespace brindlecap::testing {

// Payload openings that the media check recognises, padded with a byte pattern to `size`.
inline std::string png_payload(std::size_t size = 64) {
    std::string p("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x10\x00\x00\x00\x10", 24);
    while (p.size() < size)
        p.push_back(static_cast<char>('a' + p.size() % 26));
    return p;
}
inline std::string gif_payload(std::size_t size = 64) {
    std::string p("GIF89a\x10\x00\x10\x00", 10);
    while (p.size() < size)
        p.push_back(static_cast<char>(p.size() % 251));
    return p;
}
inline std::string mp4_payload(std::size_t size) {
    std::string p(
        "\x00\x00\x00\x18"
        "ftypisom\x00\x00\x02\x00isommp41",
        24);
    while (p.size() < size)
        p.push_back(static_cast<char>(p.size() % 253));
    return p;
}
inline std::string jpeg_payload(std::size_t size = 64) {
    std::string p("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11);
    while (p.size() < size)
        p.push_back('j');
    return p;
}

class StoredItems {
  public:
    // Activates `profile` with its storage under `base` (a canonical folder).
    StoredItems(storage::Receives& store, const std::filesystem::path& base,
                std::string profile = "alice")
        : store_(store), profile_(std::move(profile)) {
        std::lock_guard lock(store_.mutex);
        EXPECT_TRUE(storage::activate_profile_folder(store_, store_.generation, base, profile_));
        folder_ = *storage::resolve_profile_folder(store_, profile_);
    }

    const std::filesystem::path& folder() const { return folder_; }
    const std::string& profile() const { return profile_; }

    // Writes "<id>.blc" with a valid header; answers the id.
    std::string add(const std::string& kind, const std::string& payload, std::string id = {}) {
        if (id.empty()) {
            char digits[33];
            std::snprintf(digits, sizeof digits, "%032x", ++counter_);
            id = digits;
        }
        storage::Receipt receipt;
        receipt.id = id;
        receipt.size_bytes = payload.size();
        receipt.created_at = 1'700'000'000'000ULL + counter_;
        receipt.peer = "bob";
        receipt.kind = kind;
        std::string header;
        storage::write_receipt_json(receipt, header);
        std::string file = "BLCFILE1";
        auto h = static_cast<std::uint32_t>(header.size());
        for (int i = 0; i < 4; ++i)
            file.push_back(static_cast<char>((h >> (8 * i)) & 0xFF));
        file += header;
        file += payload;
        std::ofstream(folder_ / (id + ".blc"), std::ios::binary) << file;
        return id;
    }

    bool exists(const std::string& id) const {
        return std::filesystem::exists(folder_ / (id + ".blc"));
    }

  private:
    storage::Receives& store_;
    std::string profile_;
    std::filesystem::path folder_;
    unsigned counter_ = 0;
};

}  // namespace brindlecap::testing
