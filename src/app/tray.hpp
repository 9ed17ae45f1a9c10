#pragma once
// The tray icon with its two-item menu, and close-to-tray. The toolkit's tray, menus and windows
// are reached through TrayHost, so these handlers run in tests without a display.

#include <string_view>

#include "base/result.hpp"
#include "desktop/tray_host.hpp"

namespace brindlecap::tray {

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
