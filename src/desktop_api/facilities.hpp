#pragma once
// The desktop layer as the back end sees it: small interfaces, no toolkit types.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindlecap::fw {

// A window of the application, named by its label ("main").
using WindowLabel = std::string;

struct FileFilter {
    std::string name;                     // e.g. "Profile picture"
    std::vector<std::string> extensions;  // without dots, e.g. {"png", "jpg", "jpeg"}
};

struct FilePickRequest {
    bool multiple = false;
    std::vector<FileFilter> filters;
    std::string title;                  // empty: the dialog's default
    std::optional<WindowLabel> parent;  // shown without a parent when absent or unknown
};

struct FolderPickRequest {
    std::string title;
    std::optional<WindowLabel> parent;
};

// What a dialog answered. Paths are what the dialog gave, unchecked.
struct PickOutcome {
    bool cancelled = false;
    std::vector<std::string> paths;
};

// Native file and folder dialogs. Each request shows one blocking dialog off the caller's thread
// and calls `deliver` at most once; if the request cannot be shown, `deliver` is dropped without
// being called, so a one-shot channel built on it closes without an answer.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual void pick_files(FilePickRequest request, std::function<void(PickOutcome)> deliver) = 0;
    virtual void pick_folder(FolderPickRequest request,
                             std::function<void(PickOutcome)> deliver) = 0;
};

// Events from native code to every web view of the application.
class EventSink {
  public:
    virtual ~EventSink() = default;
    // The payload is sent as written: its keys keep the order they were set in.
    virtual void emit(std::string_view name, const nlohmann::ordered_json& payload) = 0;
};

// Windows and the application's life.
class Windows {
  public:
    virtual ~Windows() = default;
    // The web view window with this label, if there is one.
    virtual bool has_window(std::string_view label) const = 0;
    // Asks the event loop to end with this exit code; the process then exits with it.
    virtual void request_exit(int code) = 0;
};

}  // namespace brindlecap::fw
