#pragma once
// The desktop layer as start-up sees it: a builder that collects the application's hooks and
// builds the window, the web view, the bridge and the facilities. No toolkit types here.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/app_config.hpp"
#include "base/result.hpp"
#include "desktop/resource_server.hpp"
#include "desktop/tray_host.hpp"
#include "desktop_api/app.hpp"
#include "desktop_api/command_call.hpp"

namespace brindlecap::fw {

// The page's files, compressed into the program; `root` is the folder they are served from.
struct EmbeddedPage {
    std::string root;
};
// Makes the embedded page files available (any thread, once is enough).
EmbeddedPage embedded_page();

struct WindowSettings {
    std::string label;
    std::string page;
    std::string title;
    int width = 0, height = 0, min_width = 0, min_height = 0;
};

struct DesktopConfiguration {
    std::string product_name;
    std::string version;     // the application's version, as the framework reports it
    std::string identifier;  // names the application's data folder
    std::vector<WindowSettings> windows;
    std::vector<config::PolicyDirective> policy;
    EmbeddedPage page;
    std::vector<std::string> icons;  // bundle paths; the first PNG that loads is the window icon
    std::map<std::string, std::string> page_settings;  // compiled settings the page reads
};

// Runs for each call from the page; answers through `call.respond`. Calls over the command channel
// come on the main thread; calls over the byte lane (asynchronous commands only) come from a
// thread of the resource server, so the handler must be safe to call from there as well.
using CommandHandler = std::function<void(App& app, CommandCall call)>;
using SetupHook = std::function<Status(tray::TrayHost& host)>;
using WindowListener =
    std::function<void(tray::TrayHost& host, tray::TrayWindow& window, tray::WindowEvent& event)>;
using HostRegistrar = std::function<void(ResourceServer& server, App& app)>;

class Desktop {
  public:
    virtual ~Desktop() = default;
    // Runs the event loop until an exit is requested; answers its exit code.
    virtual int run() = 0;
    virtual App& app() = 0;
};

class DesktopBuilder {
  public:
    void resource_hosts(HostRegistrar registrar) { registrar_ = std::move(registrar); }
    void setup_hook(SetupHook hook) { setup_ = std::move(hook); }
    void window_listener(WindowListener listener) { listener_ = std::move(listener); }
    void command_handler(CommandHandler handler) { handler_ = std::move(handler); }
    // The process's command line, for the toolkit's own options (Qt's -qwindowgeometry,
    // -qwindowtitle, ...); the program reads none of its own. Both must outlive the process's
    // application object, as main's do.
    void toolkit_arguments(int& argc, char** argv) {
        argc_ = &argc;
        argv_ = argv;
    }

    // Creates the toolkit application, the facilities, the resource server, the windows and
    // runs the set-up hook. Once per process.
    Result<std::unique_ptr<Desktop>> build(DesktopConfiguration configuration);

  private:
    HostRegistrar registrar_;
    SetupHook setup_;
    WindowListener listener_;
    CommandHandler handler_;
    int* argc_ = nullptr;
    char** argv_ = nullptr;
};

}  // namespace brindlecap::fw
