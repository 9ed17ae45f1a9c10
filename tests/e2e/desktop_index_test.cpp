// The page's markup and shared styles in the real program's web view, without the service:
// every element of the page's tables with its texts and state at load, the styles the scripts
// rely on, and pictures of the sign-in screen and the app shell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app_process.hpp"
#include "support/test_app.hpp"

namespace brindlecap::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DesktopPage, HoldsEveryElementOfThePageTablesWithItsTexts) {
    TempHome home;
    const std::string scripts = BRINDLECAP_E2E_SCRIPTS;
    const auto page = home.home() / "page.js";
    std::ofstream(page) << file_text(scripts + "/page_common.js") << "\n"
                        << file_text(scripts + "/page_index_markup.js");
    const auto dialogs = home.home() / "dialogs.jsonl";
    std::ofstream(dialogs).close();
    std::filesystem::create_directories(home.home() / "run");
    std::filesystem::permissions(home.home() / "run", std::filesystem::perms::owner_all);
    std::map<std::string, std::string> env = {
        {"QT_QPA_PLATFORM", "offscreen"},
        {"XDG_RUNTIME_DIR", (home.home() / "run").string()},
        {"BRINDLECAP_TEST_PAGE_SCRIPT", page.string()},
        {"BRINDLECAP_TEST_DIALOGS", dialogs.string()},
        {"BRINDLECAP_TEST_SCREENSHOTS", BRINDLECAP_E2E_SCREENSHOTS},
    };
    // Chromium's sandbox cannot run as root.
    if (geteuid() == 0)
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
    AppProcess app(BRINDLECAP_BINARY, env, home.home() / "stderr.log");
    ASSERT_TRUE(app.started());

    std::vector<std::string> screenshots;
    const auto report = read_page_report(
        app, Clock::now() + std::chrono::seconds(120), [&](const std::string& line) {
            const std::string prefix = "brindlecap-test screenshot ";
            if (line.rfind(prefix, 0) == 0)
                screenshots.push_back(line.substr(prefix.size()));
        });
    ASSERT_TRUE(report.done) << file_text(home.home() / "stderr.log");
    for (const auto& failure : report.failed)
        ADD_FAILURE() << failure;
    // One row per element of the tables, so a missing row cannot pass unnoticed.
    const auto elements =
        std::count_if(report.passed.begin(), report.passed.end(),
                      [](const std::string& name) { return name.rfind("element-", 0) == 0; });
    EXPECT_GE(elements, 110);
    for (const auto* name :
         {"accounts-loaded", "sign-in-submits", "icons-painted", "hidden-wins", "empty-list-text",
          "sort-arrows", "theme", "font-bundled", "shell-columns", "active-sidebar-button"}) {
        EXPECT_NE(std::find(report.passed.begin(), report.passed.end(), name), report.passed.end())
            << name << " did not pass";
    }
    for (const auto* name :
         {"sign-in saved=1", "app-shell saved=1", "app-shell-friends saved=1", "dialog saved=1"}) {
        EXPECT_NE(std::find(screenshots.begin(), screenshots.end(), name), screenshots.end())
            << name;
    }
    const auto exit_code = app.wait(Clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(exit_code.has_value());
    EXPECT_EQ(*exit_code, 0);
}

}  // namespace
}  // namespace brindlecap::testing
