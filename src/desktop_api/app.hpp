#pragma once
// What a command may reach of the application: its facilities.

#include <string>

#include "desktop_api/child_process.hpp"
#include "desktop_api/facilities.hpp"
#include "desktop_api/file_scope.hpp"
#include "desktop_api/runtime.hpp"

namespace brindlecap::fw {

struct App {
    Dialogs& dialogs;
    EventSink& events;
    Windows& windows;
    FileScope& file_scope;
    Sidecars& sidecars;
    Runtime& runtime;
    // Origin and key of the file-serving host, e.g. "http://asset.localhost:41234/KEY";
    // a preview URL is this, a slash and the percent-encoded path.
    std::string asset_base;
};

}  // namespace brindlecap::fw
