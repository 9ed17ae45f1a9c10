#pragma once
// A test application with the profile "alice" active in a private data folder, and helpers that
// write stored items directly.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "backend/storage/receives.hpp"
#include "backend/storage/stored_item.hpp"
#include "support/test_app.hpp"

namespace brindlecap::storage::test {

namespace fs = std::filesystem;

inline Receipt make_receipt(std::string id, std::uint64_t size, std::uint64_t created,
                            std::string kind = "image", std::string peer = "bob",
                            std::optional<std::string> group = std::nullopt) {
    Receipt r;
    r.id = std::move(id);
    r.size_bytes = size;
    r.created_at = created;
    r.peer = std::move(peer);
    r.group_id = std::move(group);
    r.kind = std::move(kind);
    r.caption = "a caption";
    r.bundle_id = "bundle-1";
    return r;
}

// The container bytes around a header text and a payload.
inline std::string container_bytes(const std::string& header, const std::string& payload) {
    std::string out = "BLCFILE1";
    auto h = static_cast<std::uint32_t>(header.size());
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((h >> (8 * i)) & 0xFF);
    return out + header + payload;
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& path) {
    auto file = platform::File::open_read(path);
    if (!file)
        return {};
    std::string out(file->size().value_or(0), '\0');
    if (!file->read_exact(out.data(), out.size()))
        return {};
    return out;
}

// Writes "<id>.blc" with the receipt's header; the payload defaults to that many zero bytes.
inline fs::path write_item(const fs::path& folder, const Receipt& receipt,
                           std::string payload = {}) {
    if (payload.empty())
        payload.assign(receipt.size_bytes, '\0');
    std::string header;
    write_receipt_json(receipt, header);
    auto path = folder / (receipt.id + ".blc");
    write_file(path, container_bytes(header, payload));
    return path;
}

// Writes "<id>.blc" whose payload is `start` followed by zeros up to the receipt's size, as a
// sparse file, so that items of GiB sizes cost nothing.
inline fs::path write_sparse_item(const fs::path& folder, const Receipt& receipt,
                                  const std::string& start) {
    std::string header;
    write_receipt_json(receipt, header);
    auto path = folder / (receipt.id + ".blc");
    write_file(path, container_bytes(header, start));
    fs::resize_file(path, 12 + header.size() + receipt.size_bytes);
    return path;
}

// A 24-byte PNG start of the given size: recognised as media by the content check.
inline std::string png_start(std::uint32_t width = 1, std::uint32_t height = 1) {
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (auto v : {width, height}) {
        for (int i = 3; i >= 0; --i)
            b += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return b;
}

// The start of an MP4 file (an "isom" ftyp box).
inline std::string mp4_start() {
    return std::string(
        "\0\0\0\x20"
        "ftypisom\0\0\x02\0isomiso2avc1mp41",
        32);
}

inline std::string hex_id(int n) {
    char buffer[33];
    std::snprintf(buffer, sizeof buffer, "%032x", n);
    return buffer;
}

inline constexpr std::uint64_t kGiB = 1073741824;
inline constexpr const char* kStorage = "Could not access Brindlecap storage.";

class StorageTest : public ::testing::Test {
  protected:
    // The sentence of a rejected command.
    std::string rejection(const fw::CommandReply& reply) {
        EXPECT_TRUE(reply.rejected()) << reply.text();
        return reply.rejected() ? nlohmann::json::parse(reply.text()).get<std::string>() : "";
    }

    void SetUp() override {
        std::lock_guard lock(app.store.mutex);
        auto base = fs::canonical(home.data_home());
        ASSERT_TRUE(activate_profile_folder(app.store, app.store.generation, base, "alice").ok());
        auto resolved = resolve_profile_folder(app.store, "alice");
        ASSERT_TRUE(resolved.ok());
        folder = *resolved;
    }

    testing::TempHome home;
    testing::TestApp app;
    fs::path folder;
};

}  // namespace brindlecap::storage::test
