/*
 * Declares the tray host, which owns the Qt objects behind the tray and passes window lookup and
 * exit on to functions given at construction. Callers make items, then a menu from them, then the
 * icon from that menu.
 */
#pragma once
// The tray, menus and windows of the application for the tray handlers: QSystemTrayIcon.

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <vector>

#include "desktop/tray_host.hpp"

namespace brindlecap::fw::qt {

class QtTrayHost : public tray::TrayHost {
  public:
    QtTrayHost(QIcon window_icon, std::function<tray::TrayWindow*(std::string_view)> window_of,
               std::function<void(int)> exit);
    ~QtTrayHost() override;

    Result<tray::MenuItem> make_menu_item(std::string_view id, std::string_view text, bool enabled,
                                          const std::optional<std::string>& shortcut) override;
    Result<tray::Menu> make_menu(const std::vector<tray::MenuItem>& items) override;
    std::optional<tray::TrayImage> default_window_icon() override;
    Status build_tray_icon(const tray::TrayImage& image, std::string_view tooltip,
                           const tray::Menu& menu, tray::MenuHandler handler) override;
    tray::TrayWindow* window(std::string_view label) override { return window_of_(label); }
    bool tray_available() const override;
    void request_exit(int code) override { exit_(code); }
#ifdef BRINDLECAP_TEST_HOOKS
    // Clicks the menu item with this id, as a user would.
    void trigger(std::string_view id);
#endif

  private:
    // May be a null icon; default_window_icon then answers with no image.
    QIcon window_icon_;
    std::function<tray::TrayWindow*(std::string_view)> window_of_;
    std::function<void(int)> exit_;
    // Held by pointer so an action's address stays the same while the vector grows; the menus
    // refer to it by that address.
    std::vector<std::unique_ptr<QAction>> actions_;
    std::vector<std::unique_ptr<QMenu>> menus_;
    std::vector<QIcon> images_;
    // Null until build_tray_icon succeeds; a later success replaces the icon.
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace brindlecap::fw::qt
