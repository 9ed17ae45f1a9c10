#pragma once
// The byte lane: a binary WebSocket from the page to the resource server that carries the chunk
// commands' bytes without base64 or JSON arrays. It is transport only: a lane call becomes the
// same command call (name, JSON arguments, responder) that the command channel makes, so the same
// dispatcher and argument readers see it.
//
// Frames, little-endian:
//   page → native: u32 call id, u32 header length N, N bytes of JSON [name, args, bytesKey],
//                  then the raw bytes of args[bytesKey] (bytesKey null: nothing follows)
//   native → page: u32 call id, u8 answer kind (0 JSON, 1 raw bytes, 2 rejection), payload
// The raw bytes reach the command in the channel's binary form {"$bytes": ...}, holding the bytes
// themselves instead of base64, so every argument reads, and every refusal reads, exactly as on
// the channel.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_api/command.hpp"

namespace brindlecap::fw {

// A chunk is at most 64 KiB; the header holds a name and a few short arguments.
inline constexpr std::size_t kLaneHeaderLimit = 16 * 1024;
inline constexpr std::size_t kLaneFrameLimit = 8 + kLaneHeaderLimit + 64 * 1024;
// Calls of one lane that may run at once; further frames wait unread.
inline constexpr std::size_t kLaneCallsInFlight = 32;

struct LaneCall {
    std::uint32_t id = 0;
    std::string name;
    nlohmann::json args;
};

// One request frame read, or nothing when it breaks the frame rules (the lane then closes).
std::optional<LaneCall> decode_lane_request(std::span<const std::uint8_t> frame);
// The frame that answers call `id`.
std::vector<std::uint8_t> encode_lane_answer(std::uint32_t id, const CommandReply& reply);

// What the server needs of one lane endpoint.
struct LaneEndpoint {
    // The one Origin a lane may be opened from, e.g. "brindlecap://localhost".
    std::string origin;
    // The commands the lane carries; any other name closes the lane.
    std::set<std::string, std::less<>> commands;
    // The path after the key ("/main"): which lanes exist. Others are refused.
    std::function<bool(std::string_view route)> accepts_route;
    // Runs on a thread of the server for each call; `respond` may be called from any thread,
    // exactly once.
    std::function<void(std::string_view route, LaneCall call,
                       std::function<void(CommandReply)> respond)>
        handler;
};

}  // namespace brindlecap::fw
