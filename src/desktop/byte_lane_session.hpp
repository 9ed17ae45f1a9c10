#pragma once
// Internal to the resource server: one accepted lane connection, after the server has checked
// its Host, key, route and Origin.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <memory>
#include <string>

#include "desktop/byte_lane.hpp"
#include "desktop/server_life.hpp"

namespace brindlecap::fw {

// Completes the WebSocket handshake on `socket` (on its strand) and serves calls until the lane
// closes.
void start_lane_session(boost::asio::ip::tcp::socket socket,
                        boost::beast::http::request<boost::beast::http::empty_body> upgrade,
                        std::shared_ptr<const LaneEndpoint> endpoint, std::string route,
                        std::shared_ptr<ServerLife> life);

}  // namespace brindlecap::fw
