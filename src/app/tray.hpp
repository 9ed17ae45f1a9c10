#pragma once
// The tray icon with its two-item menu, and close-to-tray. The toolkit's tray, menus and windows
// are reached through TrayHost, so these handlers run in tests without a display.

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

// What the tray needs of the desktop layer.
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

inline constexpr std::string_view kShowItem = "show";
inline constexpr std::string_view kQuitItem = "quit";

// One enabled item without a shortcut.
Result<MenuItem> tray_menu_item(TrayHost& host, std::string_view id, std::string_view text);
// The set-up hook: the menu and the icon. Without a default window icon the process ends.
Status setup_tray(TrayHost& host);
void on_tray_menu_event(TrayHost& host, std::string_view item_id);
// For every event of every window: a close request hides the window instead.
void hide_on_close(TrayHost& host, TrayWindow& window, WindowEvent& event);

}  // namespace brindlecap::tray
