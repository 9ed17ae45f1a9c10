#pragma once
// Helpers for tests of selections, previews and outbound preparation: files, tiny media made by
// the system's FFmpeg, sidecar folders with the real FFmpeg or a stand-in script, and profiles.

#include <filesystem>
#include <string>
#include <string_view>

#include "backend/storage/receives.hpp"

namespace brindlecap::testing {

// Writes the bytes to the path (creating parent folders) and answers the path.
std::filesystem::path write_file(const std::filesystem::path& path, std::string_view bytes);

// Runs the system's FFmpeg with these arguments (quiet); true when it exits with 0.
bool run_system_ffmpeg(const std::string& args);

// A folder holding `ffmpeg` as a link to the system's FFmpeg.
std::filesystem::path real_ffmpeg_folder(const std::filesystem::path& parent);
// A folder holding `ffmpeg` as a shell script with this body (after "#!/bin/sh").
std::filesystem::path stand_in_ffmpeg_folder(const std::filesystem::path& parent,
                                             std::string_view script_body);

// Activates (or activates again) a profile: the storage generation moves on.
void activate_test_profile(storage::Receives& store, const std::string& name = "alice");
void deactivate_test_profile(storage::Receives& store);

}  // namespace brindlecap::testing
