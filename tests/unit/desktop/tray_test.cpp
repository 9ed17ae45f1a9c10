/*
 * Tests tray setup, tray menu events and the handling of window close requests against fakes, so
 * no real window or tray is needed. FakeTrayHost hands out menu items, menus and its own
 * FakeWindow, and both fakes write down what they are asked to do. The tests set the failure and
 * availability flags first, call the function under test, and then read the records. A fresh host
 * is made for each case, because the records only grow.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tray.hpp"

namespace brindlecap::tray {
namespace {

// Records every request; failures can be switched on per request.
class FakeWindow : public TrayWindow {
  public:
    Status show() override { return record("show", fail_show); }
    Status set_focus() override { return record("focus", false); }
    Status hide() override { return record("hide", fail_hide); }
    Status minimize() override { return record("minimize", false); }
    std::vector<std::string> requests;
    bool fail_show = false;
    bool fail_hide = false;

  private:
    // The request is stored before the failure is returned, so a failed call still shows up in
    // requests. The tests on failing windows depend on this order.
    Status record(const char* what, bool failing) {
        requests.emplace_back(what);
        if (failing)
            return fail(std::string(what) + " failed");
        return {};
    }
};

class FakeTrayHost : public TrayHost {
  public:
    Result<MenuItem> make_menu_item(std::string_view id, std::string_view text, bool enabled,
                                    const std::optional<std::string>& shortcut) override {
        // A refused item is left out of items, so the size of items tells how far setup came
        // before it stopped.
        if (fail_item == id)
            return fail("no item");
        // The last field takes the number of items made before this one, so the first item gets 0
        // and the second gets 1.
        items.push_back({std::string(id), std::string(text), enabled, shortcut, items.size()});
        return items.back();
    }
    Result<Menu> make_menu(const std::vector<MenuItem>& in_order) override {
        if (fail_menu)
            return fail("no menu");
        Menu menu;
        // The menu keeps just the ids, in the order given, which lets a test check the order the
        // icon ends up with.
        for (const auto& item : in_order)
            menu.item_ids.push_back(item.id);
        menus.push_back(menu);
        return menu;
    }
    std::optional<TrayImage> default_window_icon() override {
        if (!has_icon)
            return std::nullopt;
        // An arbitrary handle that the setup test looks for again in icon_image, to show that this
        // very image reached the tray icon.
        return TrayImage{7};
    }
    Status build_tray_icon(const TrayImage& image, std::string_view tip, const Menu& menu,
                           MenuHandler on_event) override {
        // Failing before anything is stored leaves handler empty, and the failure test checks for
        // that.
        if (fail_icon)
            return fail("no tray");
        icon_image = image.handle;
        tooltip = std::string(tip);
        icon_menu = menu.item_ids;
        // Kept so that a test can fire menu events itself after setup_tray has returned.
        handler = std::move(on_event);
        return {};
    }
    TrayWindow* window(std::string_view label) override {
        // Null stands for a missing window, either because the label is not "main" or because the
        // test cleared has_main. The pointer refers to a member, so it is valid as long as the
        // host is.
        return has_main && label == "main" ? &main : nullptr;
    }
    bool tray_available() const override { return tray; }
    // Exit codes are just recorded, so the test goes on running after a quit event.
    void request_exit(int code) override { exits.push_back(code); }

    std::vector<MenuItem> items;
    std::vector<Menu> menus;
    std::size_t icon_image = 0;
    std::string tooltip;
    std::vector<std::string> icon_menu;
    MenuHandler handler;
    FakeWindow main;
    bool has_main = true, has_icon = true, tray = true, fail_menu = false, fail_icon = false;
    std::string fail_item;
    std::vector<int> exits;
};

TEST(SetupTray, BuildsTheTwoItemMenuAndTheIcon) {
    FakeTrayHost host;
    ASSERT_TRUE(setup_tray(host).ok());
    ASSERT_EQ(host.items.size(), 2u);
    EXPECT_EQ(host.items[0].id, "show");
    EXPECT_EQ(host.items[0].text, "Open Brindlecap");
    EXPECT_EQ(host.items[1].id, "quit");
    EXPECT_EQ(host.items[1].text, "Quit Brindlecap");
    for (const auto& item : host.items) {
        EXPECT_TRUE(item.enabled);
        EXPECT_FALSE(item.shortcut.has_value());
    }
    EXPECT_EQ(host.icon_menu, (std::vector<std::string>{"show", "quit"}));
    EXPECT_EQ(host.tooltip, "Brindlecap");
    EXPECT_EQ(host.icon_image, 7u);
    // The installed handler is the menu handler.
    ASSERT_TRUE(host.handler);
    host.handler("quit");
    EXPECT_EQ(host.exits, (std::vector<int>{0}));
}

TEST(SetupTray, AnswersTheFirstFailureOfTheFacility) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing and
        // change the host through their parameter.
        void (*arrange)(FakeTrayHost&);
        const char* error;
        std::size_t items_made;
    };
    // The rows follow the order of setup: show item, quit item, menu, icon. When the quit item
    // fails, the show item has already been made, hence 1; menu and icon failures come after both
    // items, hence 2.
    const Case cases[] = {
        {"show item", [](FakeTrayHost& h) { h.fail_item = "show"; }, "no item", 0},
        {"quit item", [](FakeTrayHost& h) { h.fail_item = "quit"; }, "no item", 1},
        {"menu", [](FakeTrayHost& h) { h.fail_menu = true; }, "no menu", 2},
        {"icon", [](FakeTrayHost& h) { h.fail_icon = true; }, "no tray", 2},
    };
    for (const auto& c : cases) {
        FakeTrayHost host;
        c.arrange(host);
        const auto status = setup_tray(host);
        ASSERT_FALSE(status.ok()) << c.what;
        EXPECT_EQ(status.error(), c.error) << c.what;
        EXPECT_EQ(host.items.size(), c.items_made) << c.what;
        EXPECT_FALSE(host.handler) << c.what;
    }
}

// EXPECT_EXIT runs the block in a child process, so the exit does not end the test run. The
// message is matched against what the child writes to stderr.
TEST(SetupTrayDeathTest, EndsTheProcessWithoutADefaultIcon) {
    EXPECT_EXIT(
        {
            FakeTrayHost host;
            host.has_icon = false;
            (void)setup_tray(host);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "the default app icon is configured");
}

TEST(TrayMenuEvent, ShowShowsAndFocusesWithoutRestoring) {
    FakeTrayHost host;
    on_tray_menu_event(host, "show");
    // The whole list is compared, so an additional request or a swapped order would fail as well.
    EXPECT_EQ(host.main.requests, (std::vector<std::string>{"show", "focus"}));
    EXPECT_TRUE(host.exits.empty());
}

TEST(TrayMenuEvent, FocusIsAskedForEvenWhenShowingFails) {
    FakeTrayHost host;
    // The failed show must not cut the sequence short: the focus request still has to follow it.
    host.main.fail_show = true;
    on_tray_menu_event(host, "show");
    EXPECT_EQ(host.main.requests, (std::vector<std::string>{"show", "focus"}));
}

TEST(TrayMenuEvent, QuitExitsWithZeroAndOtherIdsDoNothing) {
    FakeTrayHost host;
    host.has_main = false;
    on_tray_menu_event(host, "show");  // no window: nothing
    on_tray_menu_event(host, "Show");
    on_tray_menu_event(host, "");
    EXPECT_TRUE(host.exits.empty());
    // has_main is still false here, so quitting must work without a window.
    on_tray_menu_event(host, "quit");
    EXPECT_EQ(host.exits, (std::vector<int>{0}));
    EXPECT_TRUE(host.main.requests.empty());
}

TEST(HideOnClose, PreventsTheCloseAndHidesOrMinimizesWithoutATray) {
    struct Case {
        bool tray;
        WindowEvent::Kind kind;
        bool prevented;
        std::vector<std::string> requests;
    };
    // Without a tray the window is minimized instead of hidden, since there would be no tray menu
    // to bring it back. Other window events must leave both the event and the window alone.
    const Case cases[] = {
        {true, WindowEvent::Kind::close_requested, true, {"hide"}},
        {false, WindowEvent::Kind::close_requested, true, {"minimize"}},
        {true, WindowEvent::Kind::other, false, {}},
    };
    for (const auto& c : cases) {
        FakeTrayHost host;
        host.tray = c.tray;
        WindowEvent event{c.kind};
        // The event is passed by reference, and the answer comes back in its close_prevented
        // field.
        hide_on_close(host, host.main, event);
        EXPECT_EQ(event.close_prevented, c.prevented);
        EXPECT_EQ(host.main.requests, c.requests);
        EXPECT_TRUE(host.exits.empty());
    }
}

TEST(HideOnClose, AFailedHideStillPreventsTheClose) {
    FakeTrayHost host;
    host.main.fail_hide = true;
    WindowEvent event{WindowEvent::Kind::close_requested};
    hide_on_close(host, host.main, event);
    // If the result of hide decided this, a failed hide would let the window close.
    EXPECT_TRUE(event.close_prevented);
}

}  // namespace
}  // namespace brindlecap::tray
