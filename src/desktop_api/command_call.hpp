#pragma once
// One call from the page: what the desktop layer hands to the command dispatcher.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop_api/command.hpp"
#include "desktop_api/facilities.hpp"

namespace brindlecap {

struct CommandCall {
    std::string name;
    nlohmann::json args;
    fw::WindowLabel window;
    std::function<void(fw::CommandReply)> respond;  // called exactly once
};

}  // namespace brindlecap
