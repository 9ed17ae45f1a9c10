#include "app/tray.hpp"

#include <cstdio>
#include <cstdlib>

namespace brindlecap::tray {

Result<MenuItem> tray_menu_item(TrayHost& host, std::string_view id, std::string_view text) {
    return host.make_menu_item(id, text, true, std::nullopt);
}

Status setup_tray(TrayHost& host) {
    auto show = tray_menu_item(host, kShowItem, "Open Brindlecap");
    if (!show)
        return show.failure();
    auto quit = tray_menu_item(host, kQuitItem, "Quit Brindlecap");
    if (!quit)
        return quit.failure();
    auto menu = host.make_menu({*show, *quit});
    if (!menu)
        return menu.failure();
    auto image = host.default_window_icon();
    if (!image) {
        // The compiled configuration always supplies an icon; without one the build is broken.
        std::fputs("the default app icon is configured\n", stderr);
        std::exit(EXIT_FAILURE);
    }
    return host.build_tray_icon(*image, "Brindlecap", *menu,
                                [&host](std::string_view id) { on_tray_menu_event(host, id); });
}

void on_tray_menu_event(TrayHost& host, std::string_view item_id) {
    if (item_id == kShowItem) {
        TrayWindow* main = host.window("main");
        if (!main)
            return;
        // Failures are ignored; focus is asked for whether or not showing worked. A minimized
        // window stays minimized.
        (void)main->show();
        (void)main->set_focus();
    } else if (item_id == kQuitItem) {
        host.request_exit(0);
    }
}

void hide_on_close(TrayHost& host, TrayWindow& window, WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::close_requested)
        return;
    event.prevent_close();
    // Without a notification area a hidden window could never be shown again.
    if (host.tray_available()) {
        (void)window.hide();
    } else {
        (void)window.minimize();
    }
}

}  // namespace brindlecap::tray
