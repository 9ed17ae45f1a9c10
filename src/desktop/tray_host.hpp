#pragma once
// What the tray needs of the desktop layer: the toolkit's tray, menus and windows behind small
// interfaces, so the tray's handlers run in tests without a display.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace brindlecap::tray {

// A native menu item, made by the host on the main thread; `handle` is the host's own reference.
struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> shortcut;
    std::size_t handle = 0;
};

struct Menu {
    std::vector<std::string> item_ids;
    std::size_t handle = 0;
};

// A copy of an image held by the host.
struct TrayImage {
    std::size_t handle = 0;
};

using MenuHandler = std::function<void(std::string_view item_id)>;

// A window of the application. Each request answers success or failure.
class TrayWindow {
  public:
    virtual ~TrayWindow() = default;
    virtual Status show() = 0;
    virtual Status set_focus() = 0;
    virtual Status hide() = 0;
    virtual Status minimize() = 0;
};

struct WindowEvent {
    enum class Kind { close_requested, other };
    Kind kind = Kind::other;
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};

class TrayHost {
  public:
    virtual ~TrayHost() = default;
    virtual Result<MenuItem> make_menu_item(std::string_view id, std::string_view text,
                                            bool enabled,
                                            const std::optional<std::string>& shortcut) = 0;
    // A menu holding the items in this order.
    virtual Result<Menu> make_menu(const std::vector<MenuItem>& items) = 0;
    // A copy of the application's default window icon, if it has one.
    virtual std::optional<TrayImage> default_window_icon() = 0;
    virtual Status build_tray_icon(const TrayImage& image, std::string_view tooltip,
                                   const Menu& menu, MenuHandler handler) = 0;
    // The webview window with this label, if there is one.
    virtual TrayWindow* window(std::string_view label) = 0;
    // False where the desktop has no notification area: a hidden window could not come back.
    virtual bool tray_available() const = 0;
    // Asks the event loop to end with this exit code.
    virtual void request_exit(int code) = 0;
};

}  // namespace brindlecap::tray
