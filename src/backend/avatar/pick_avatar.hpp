#pragma once
// `pick_avatar`: one file dialog, then FFmpeg decodes the chosen PNG or JPEG into the picked
// image (at most 1024 pixels per side). One pick at a time per process.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "desktop_api/app.hpp"
#include "desktop_api/command.hpp"

namespace brindlecap::avatar {

inline constexpr const char* kPickerBusyMessage = "Profile picture picker already open.";
inline constexpr const char* kPrepareFailedMessage = "Could not prepare this profile picture.";
inline constexpr std::chrono::milliseconds kConversionLimit{10000};
// 1024 × 1024 × 3 pixel bytes and room for the PPM header.
inline constexpr std::size_t kMaxCollectedBytes = 3145760;

// The command: the picked image as raw bytes, an empty body when the dialog was cancelled, or a
// rejection with one of the command's sentences.
fw::CommandReply pick_avatar(fw::App& app);

// Decodes one chosen file with the application's FFmpeg, within `limit` from the start of FFmpeg.
Result<std::vector<std::uint8_t>> convert_avatar(fw::App& app, const std::string& path,
                                                 std::chrono::milliseconds limit);

}  // namespace brindlecap::avatar
