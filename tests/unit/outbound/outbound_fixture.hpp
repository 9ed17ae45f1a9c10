/*
 * Gives the outbound tests a fresh application with an active profile, and short calls for the
 * usual path: write a file, select it, prepare it, read chunks, release it. Most helpers go
 * through the application's named commands, so replies and refusals are those a page would get;
 * selecting calls the backend directly. The application can be replaced during a test, which drops
 * its selections but keeps the folders.
 */
#pragma once
// A private home, a temporary folder, an active profile and the application wired for tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "backend/selection/selected_sources.hpp"
#include "support/media_fixture.hpp"
#include "support/test_app.hpp"

namespace brindlecap {

// A refusal arrives as a JSON string, so parsing takes off the quotes and escapes. A reply that
// was not refused records a failure and gives an empty string, so the caller's comparison fails as
// well instead of throwing.
inline std::string rejection_of(const fw::CommandReply& reply) {
    EXPECT_TRUE(reply.rejected()) << reply.text();
    return reply.rejected() ? nlohmann::json::parse(reply.text()).get<std::string>()
                            : std::string();
}

class OutboundTest : public ::testing::Test {
  protected:
    // Wires the application with FFmpeg taken from `sidecars` (default: the test's folder).
    void start(const std::filesystem::path& sidecars = {}) {
        // The new application is built before the old one is destroyed. Ids from earlier
        // selections mean nothing to the new one.
        t = std::make_unique<testing::TestApp>(sidecars);
        testing::activate_test_profile(t->store);
    }
    void SetUp() override { start(); }

    std::filesystem::path file(const std::string& name, std::string_view bytes) {
        return testing::write_file(dir.path() / name, bytes);
    }

    // A failed selection is recorded here and gives an empty id, so the test goes on to its next
    // step.
    std::string select(const std::filesystem::path& path) {
        auto record = add_selected_path(*t->app, t->store, *t->selected, path.string(), 0);
        EXPECT_TRUE(record.ok()) << (record.ok() ? "" : record.error());
        return record.ok() ? record->selection_id : std::string();
    }

    fw::CommandReply prepare(const std::string& id, bool compact = false) {
        return t->call("prepare_outbound", {{"selectionId", id}, {"compact", compact}});
    }
    fw::CommandReply release(const std::string& id) {
        return t->call("release_outbound", {{"selectionId", id}});
    }
    fw::CommandReply chunk(const std::string& id, std::uint64_t offset, std::uint64_t length) {
        return t->call("read_selection_chunk",
                       {{"selectionId", id}, {"offset", offset}, {"length", length}});
    }

    // The files in the media-preview folder whose names begin with `prefix`.
    std::vector<std::filesystem::path> temp_files_named(const std::string& prefix) {
        std::vector<std::filesystem::path> found;
        auto folder = media_preview_folder();
        std::error_code ec;
        // With the error code, a folder that cannot be opened gives an empty list instead of an
        // exception.
        for (const auto& entry : std::filesystem::directory_iterator(*folder, ec)) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    // Members are destroyed in reverse order, so the application goes first, while the home and
    // the folder it may still use exist. Keep it declared last.
    testing::TempHome home;
    testing::TempDir dir;
    std::unique_ptr<testing::TestApp> t;
};

}  // namespace brindlecap
