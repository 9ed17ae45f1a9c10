#include "app/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include <curl/curl.h>

#include "app/resource_hosts.hpp"
#include "app/tray.hpp"
#include "backend/commands.hpp"
#include "backend/selection/selected_sources.hpp"
#include "backend/storage/receives.hpp"

namespace brindlecap {

namespace {

constexpr std::size_t kConfigurationStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::exit(EXIT_FAILURE);
}

void* configuration_thread(void* out) {
    *static_cast<std::optional<fw::DesktopConfiguration>*>(out) = compiled_configuration();
    return nullptr;
}

// The configuration is built on a thread of its own with an 8 MiB stack.
fw::DesktopConfiguration build_configuration() {
    std::optional<fw::DesktopConfiguration> result;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        fatal("unable to create thread with 8MiB stack");
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attr, kConfigurationStack) == 0 &&
                         pthread_create(&thread, &attr, configuration_thread, &result) == 0;
    pthread_attr_destroy(&attr);
    if (!started)
        fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!result)
        fatal("error while running Brindlecap");
    return std::move(*result);
}

}  // namespace

fw::DesktopConfiguration compiled_configuration() {
    fw::DesktopConfiguration c;
    c.product_name = std::string(config::kProductName);
    c.version = std::string(config::version());
    c.identifier = std::string(config::kAppIdentifier);
    const auto& w = config::kMainWindow;
    c.windows.push_back({std::string(w.label), std::string(w.page), std::string(w.title), w.width,
                         w.height, w.min_width, w.min_height});
    c.policy = config::content_security_policy();
    c.page = fw::embedded_page();
    for (auto icon : config::kIcons)
        c.icons.emplace_back(icon);
    c.page_settings = {{"serviceHost", std::string(config::kServiceHost)},
                       {"stunHost", config::stun_host()}};
    return c;
}

void run_application(int& argc, char** argv) {
    // The TLS provider for every HTTPS request of the native side; a repeated call has no effect.
    (void)curl_global_init(CURL_GLOBAL_DEFAULT);

    fw::DesktopBuilder builder;
    builder.toolkit_arguments(argc, argv);

    // Both shared states live until the process exits; they are never destroyed, so a task still
    // running while the process ends never meets a destroyed object.
    auto selected = std::make_shared<SelectedSources>();
    auto& store = *new storage::Receives();

    builder.resource_hosts([&store](fw::ResourceServer& server, fw::App& app) {
        register_resource_hosts(server, app, store);
    });
    builder.setup_hook([](tray::TrayHost& host) { return tray::setup_tray(host); });
    builder.window_listener(tray::hide_on_close);

    const auto& commands = *new CommandSet(all_commands());
    Dispatcher* dispatcher = nullptr;
    std::once_flag dispatcher_made;
    builder.command_handler([&commands, &store, &dispatcher, &dispatcher_made, selected](
                                fw::App& app, CommandCall call) {
        // Async tasks hold the dispatcher beyond the call, so it lives until the process ends.
        // The byte lane's calls come from a thread of the resource server.
        std::call_once(dispatcher_made, [&] {
            dispatcher = new Dispatcher{commands, app, store, selected};
        });
        invoke_handler(*dispatcher, std::move(call));
    });

    fw::DesktopConfiguration configuration = build_configuration();

    auto desktop = builder.build(std::move(configuration));
    if (!desktop)
        fatal("error while running Brindlecap");
    const int code = (*desktop)->run();
    // No static destructors: the web engine's and the command pool's threads are still running
    // and may be using what they would destroy.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace brindlecap
