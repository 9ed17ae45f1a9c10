/*
 * Builds the tray icon and its menu, giving callers handles in place of Qt objects. Items, menus
 * and images are made first, and each handle is an index into one of this object's vectors;
 * build_tray_icon looks them up and connects the menu to the handler. The vectors only grow until
 * the destructor runs, so a handle stays good for the host's lifetime.
 */
#include "desktop/qt/tray_host.hpp"

#include <QKeySequence>

namespace brindlecap::fw::qt {

QtTrayHost::QtTrayHost(QIcon window_icon,
                       std::function<tray::TrayWindow*(std::string_view)> window_of,
                       std::function<void(int)> exit)
    : window_icon_(std::move(window_icon)),
      window_of_(std::move(window_of)),
      exit_(std::move(exit)) {}

QtTrayHost::~QtTrayHost() {
    // The icon refers to its menu and the menu to its actions.
    icon_.reset();
    menus_.clear();
    actions_.clear();
}

Result<tray::MenuItem> QtTrayHost::make_menu_item(std::string_view id, std::string_view text,
                                                  bool enabled,
                                                  const std::optional<std::string>& shortcut) {
    auto action = std::make_unique<QAction>(QString::fromUtf8(text.data(), qsizetype(text.size())));
    action->setEnabled(enabled);
    // The id travels with the action; the click handler in build_tray_icon reads it back from
    // here.
    action->setData(QString::fromUtf8(id.data(), qsizetype(id.size())));
    if (shortcut)
        action->setShortcut(QKeySequence(QString::fromStdString(*shortcut)));
    actions_.push_back(std::move(action));
    // The index of the action just added: 0 for the first item, 1 for the second.
    return tray::MenuItem{std::string(id), std::string(text), enabled, shortcut,
                          actions_.size() - 1};
}

Result<tray::Menu> QtTrayHost::make_menu(const std::vector<tray::MenuItem>& items) {
    auto menu = std::make_unique<QMenu>();
    tray::Menu made;
    for (const auto& item : items) {
        // On a bad handle the half-filled menu is dropped, but its actions survive, since a QMenu
        // does not own actions added this way.
        if (item.handle >= actions_.size())
            return fail("unknown menu item " + item.id);
        menu->addAction(actions_[item.handle].get());
        made.item_ids.push_back(item.id);
    }
    menus_.push_back(std::move(menu));
    made.handle = menus_.size() - 1;
    return made;
}

std::optional<tray::TrayImage> QtTrayHost::default_window_icon() {
    if (window_icon_.isNull())
        return std::nullopt;
    // Takes the largest size the icon offers up to 256 by 256. Another call stores another image
    // under a new handle.
    images_.push_back(QIcon(window_icon_.pixmap(window_icon_.actualSize(QSize(256, 256)))));
    return tray::TrayImage{images_.size() - 1};
}

Status QtTrayHost::build_tray_icon(const tray::TrayImage& image, std::string_view tooltip,
                                   const tray::Menu& menu, tray::MenuHandler handler) {
    // Both handles are checked before `icon_` is touched, so a failed call leaves an earlier icon
    // in place.
    if (image.handle >= images_.size())
        return fail("unknown tray image");
    if (menu.handle >= menus_.size())
        return fail("unknown tray menu");
    icon_ = std::make_unique<QSystemTrayIcon>(images_[image.handle]);
    icon_->setToolTip(QString::fromUtf8(tooltip.data(), qsizetype(tooltip.size())));
    QMenu* qmenu = menus_[menu.handle].get();
    icon_->setContextMenu(qmenu);
    // One connection on the menu serves all its items, and it ends when the menu is destroyed.
    QObject::connect(qmenu, &QMenu::triggered, qmenu,
                     [handler = std::move(handler)](QAction* action) {
                         handler(action->data().toString().toStdString());
                     });
    // Where there is no notification area the icon simply does not appear.
    icon_->show();
    return {};
}

#ifdef BRINDLECAP_TEST_HOOKS
// The click travels through the menu's signal, so it reaches the handler only for an item in a
// menu given to build_tray_icon.
void QtTrayHost::trigger(std::string_view id) {
    for (const auto& action : actions_) {
        if (action->data().toString().toStdString() == id)
            action->trigger();
    }
}
#endif

bool QtTrayHost::tray_available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace brindlecap::fw::qt
