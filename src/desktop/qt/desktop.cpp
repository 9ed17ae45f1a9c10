#include "desktop/qt/desktop.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QMetaObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "desktop/page_policy.hpp"
#include "desktop/qt/bridge.hpp"
#include "desktop/qt/bridge_script.hpp"
#include "desktop/qt/exit_signals.hpp"
#include "desktop/qt/file_dialogs.hpp"
#include "desktop/qt/page_scheme.hpp"
#include "desktop/qt/service_certificates.hpp"
#include "desktop/qt/tray_host.hpp"
#include "desktop/qt/web_window.hpp"
#include "platform/private_folder.hpp"
#include "platform/remove_tree.hpp"
#ifdef BRINDLECAP_TEST_HOOKS
#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "desktop/qt/scripted_dialogs.hpp"
#endif

namespace brindlecap::fw {

namespace {

using qt::Bridge;
using qt::WebWindow;

// A hidden window keeps its timers and transfers running.
constexpr const char* kChromiumFlags =
    "--disable-background-timer-throttling --disable-features=IntensiveWakeUpThrottling";

void set_chromium_flags() {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.isEmpty())
        flags += ' ';
    flags += kChromiumFlags;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

QString data_folder(const std::string& identifier) {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base + QLatin1Char('/') + QString::fromStdString(identifier);
}

QIcon bundle_icon(const std::vector<std::string>& icons) {
    QIcon icon;
    for (const auto& path : icons) {
        const QString resource = QStringLiteral(":/bundle/") + QString::fromStdString(path);
        if (!resource.endsWith(QLatin1String(".png")) || !QFile::exists(resource))
            continue;
        icon.addFile(resource);
    }
    return icon;
}

class BridgeEvents : public EventSink {
  public:
    void add(Bridge* bridge) { bridges_.emplace_back(bridge); }
    void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
        QString qname = QString::fromUtf8(name.data(), qsizetype(name.size()));
        QString text = QString::fromStdString(payload.dump());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, qname, text] {
                for (const auto& bridge : bridges_) {
                    if (bridge)
                        bridge->emit_event(qname, text);
                }
            },
            Qt::QueuedConnection);
    }

  private:
    // Filled while the application is built, read-only afterwards.
    std::vector<QPointer<Bridge>> bridges_;
};

class AppWindows : public Windows {
  public:
    void add(const std::string& label) { labels_.push_back(label); }
    bool has_window(std::string_view label) const override {
        for (const auto& l : labels_) {
            if (l == label)
                return true;
        }
        return false;
    }
    void request_exit(int code) override {
        auto* app = QCoreApplication::instance();
        if (!app)
            std::exit(code);
        QMetaObject::invokeMethod(
            app, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    }

  private:
    std::vector<std::string> labels_;
};

class QtDesktop : public Desktop {
  public:
    int run() override {
        const int code = QApplication::exec();
        // Only the tray icon is taken down. The web engine is left to the process's end: tearing
        // its views and profile down while its compositor and media threads still run now and
        // then corrupted the heap at exit. What it keeps on disk is written as it goes.
        tray_.reset();
        qt::end_by_exit_signal();
        return code;
    }
    App& app() override { return *app_; }

    QApplication* qapp = nullptr;
    Runtime runtime;
    FileScope file_scope;
    std::unique_ptr<Sidecars> sidecars;
    std::unique_ptr<Dialogs> dialogs;
    BridgeEvents events;
    AppWindows windows;
    std::unique_ptr<App> app_;
    std::unique_ptr<ResourceServer> server;
    QWebEngineProfile* profile_ = nullptr;
    std::vector<WebWindow*> windows_;
    std::unique_ptr<qt::QtTrayHost> tray_;

    WebWindow* window(std::string_view label) const {
        for (auto* w : windows_) {
            if (w->label() == label)
                return w;
        }
        return nullptr;
    }
};

// The byte lane of the page's chunk commands. Both are asynchronous, so the dispatcher only starts
// their tasks: it is called at once on the server's thread, which spares a hop through the main
// thread's queue on every chunk.
LaneEndpoint page_lane(QtDesktop* desktop, CommandHandler handler) {
    LaneEndpoint lane;
    lane.origin = std::string(qt::kPageScheme) + "://" + qt::kPageHost;
    lane.commands = {"read_selection_chunk", "receive_chunk"};
    lane.accepts_route = [desktop](std::string_view route) {
        return route.size() > 1 && route[0] == '/' && desktop->windows.has_window(route.substr(1));
    };
    lane.handler = [desktop, handler](std::string_view route, LaneCall lane_call,
                                      std::function<void(CommandReply)> respond) {
        CommandCall call{std::move(lane_call.name), std::move(lane_call.args),
                         std::string(route.substr(1)), std::move(respond)};
        if (handler) {
            handler(*desktop->app_, std::move(call));
        } else {
            call.respond(CommandReply::reject("Command " + call.name + " not found"));
        }
    };
    return lane;
}

// Adds one source to a directive of the policy (made when the policy lacks it).
void add_policy_source(std::vector<config::PolicyDirective>& policy, const std::string& name,
                       const std::string& source) {
    for (auto& directive : policy) {
        if (directive.name == name) {
            directive.sources.push_back(source);
            return;
        }
    }
    policy.push_back({name, {"'self'", source}});
}

#ifdef BRINDLECAP_TEST_HOOKS
void print_window_state(QtDesktop* desktop, const QString& label) {
    WebWindow* window = desktop->window(label.toStdString());
    std::fprintf(stdout, "brindlecap-test window %s exists=%d visible=%d minimized=%d\n",
                 qPrintable(label), window != nullptr, window && window->isVisible(),
                 window && window->isMinimized());
    std::fflush(stdout);
}

// Console lines of the test script that act on the program as a user would:
// "brindlecap-test-close <label>" asks the window to close, "brindlecap-test-tray <id>" clicks a
// tray menu item; each then prints the window's state. "brindlecap-test-emit <event> <json>"
// emits an event to the pages, "brindlecap-test-screenshot <name>" saves a picture of the main
// window as <name>.png in BRINDLECAP_TEST_SCREENSHOTS and prints that it did,
// "brindlecap-test-geometry <label>" prints the window's place, size and title as the desktop
// has them, "brindlecap-test-exit <code>" exits.
void run_test_request(QtDesktop* desktop, const QString& message) {
    static const QString kExit = QStringLiteral("brindlecap-test-exit ");
    static const QString kScreenshot = QStringLiteral("brindlecap-test-screenshot ");
    static const QString kClose = QStringLiteral("brindlecap-test-close ");
    static const QString kTray = QStringLiteral("brindlecap-test-tray ");
    static const QString kEmit = QStringLiteral("brindlecap-test-emit ");
    static const QString kGeometry = QStringLiteral("brindlecap-test-geometry ");
    auto report_later = [desktop](QString label) {
        QTimer::singleShot(200, QCoreApplication::instance(),
                           [desktop, label] { print_window_state(desktop, label); });
    };
    if (message.startsWith(kExit)) {
        QCoreApplication::exit(message.mid(kExit.size()).toInt());
    } else if (message.startsWith(kClose)) {
        const QString label = message.mid(kClose.size());
        if (WebWindow* window = desktop->window(label.toStdString()))
            window->close();
        report_later(label);
    } else if (message.startsWith(kEmit)) {
        // "<event> <JSON payload>", sent from a worker as the back end does.
        const QString rest = message.mid(kEmit.size());
        const std::string name = rest.section(QLatin1Char(' '), 0, 0).toStdString();
        const auto payload = nlohmann::ordered_json::parse(
            rest.section(QLatin1Char(' '), 1).toStdString(), nullptr, false);
        desktop->runtime.spawn([desktop, name, payload] { desktop->events.emit(name, payload); });
    } else if (message.startsWith(kScreenshot)) {
        const QString name = message.mid(kScreenshot.size()).trimmed();
        const QString folder = QString::fromLocal8Bit(qgetenv("BRINDLECAP_TEST_SCREENSHOTS"));
        bool saved = false;
        // Names are the test's own words; nothing may climb out of the folder.
        static const QRegularExpression kName(QStringLiteral("^[a-z0-9][a-z0-9-]{0,63}$"));
        WebWindow* window = desktop->window("main");
        if (!folder.isEmpty() && window && kName.match(name).hasMatch()) {
            QDir().mkpath(folder);
            saved = window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
        }
        std::fprintf(stdout, "brindlecap-test screenshot %s saved=%d\n", qPrintable(name), saved);
        std::fflush(stdout);
    } else if (message.startsWith(kGeometry)) {
        const QString label = message.mid(kGeometry.size());
        if (WebWindow* window = desktop->window(label.toStdString())) {
            const QRect place = window->geometry();
            // The title the desktop shows: Qt's -qwindowtitle sets it on the native window.
            const QWindow* native = window->windowHandle();
            const QString title = native ? native->title() : window->windowTitle();
            std::fprintf(stdout, "brindlecap-test geometry %s %d %d %d %d %s\n", qPrintable(label),
                         place.x(), place.y(), place.width(), place.height(),
                         title.toUtf8().constData());
            std::fflush(stdout);
        }
    } else if (message.startsWith(kTray)) {
        if (desktop->tray_)
            desktop->tray_->trigger(message.mid(kTray.size()).toStdString());
        report_later(QStringLiteral("main"));
    }
}

// Test builds: a page-side test script named by BRINDLECAP_TEST_PAGE_SCRIPT runs after the page's
// own scripts, and the page's console goes to the standard output.
void install_test_page_script(qt::AppPage* page, QtDesktop* desktop) {
    const QByteArray path = qgetenv("BRINDLECAP_TEST_PAGE_SCRIPT");
    if (path.isEmpty())
        return;
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the test page script %s\n", path.constData());
        std::exit(EXIT_FAILURE);
    }
    QWebEngineScript script;
    script.setName(QStringLiteral("brindlecap-test"));
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(QString::fromUtf8(file.readAll()));
    page->scripts().insert(script);
    page->set_console_sink([desktop](const QString& message) {
        const QByteArray line = message.toUtf8();
        std::fprintf(stdout, "%s\n", line.constData());
        std::fflush(stdout);
        run_test_request(desktop, message);
    });
}

// Test builds: each line written to the FIFO named by BRINDLECAP_TEST_INPUT reaches the pages as
// the event "brindlecap-test-input" {"line": ...}, so that a test can tell a page script when to
// go on.
void install_test_input(QtDesktop* desktop) {
    const QByteArray path = qgetenv("BRINDLECAP_TEST_INPUT");
    if (path.isEmpty())
        return;
    // Opened for writing too, so the FIFO never reads as ended when the test closes its side.
    const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open the test input %s\n", path.constData());
        std::exit(EXIT_FAILURE);
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    auto pending = std::make_shared<std::string>();
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [desktop, fd, pending] {
        char chunk[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
            pending->append(chunk, static_cast<std::size_t>(n));
        for (auto end = pending->find('\n'); end != std::string::npos; end = pending->find('\n')) {
            desktop->events.emit("brindlecap-test-input",
                                 nlohmann::ordered_json{{"line", pending->substr(0, end)}});
            pending->erase(0, end + 1);
        }
    });
}

std::unique_ptr<Dialogs> test_dialogs() {
    const QByteArray path = qgetenv("BRINDLECAP_TEST_DIALOGS");
    if (path.isEmpty())
        return nullptr;
    return std::make_unique<qt::ScriptedFileDialogs>(path.toStdString());
}
#endif

}  // namespace

Result<std::unique_ptr<Desktop>> DesktopBuilder::build(DesktopConfiguration configuration) {
    auto desktop = std::make_unique<QtDesktop>();
    QtDesktop& d = *desktop;

    // Before the application object: Chromium's flags, the page scheme, shared GL contexts.
    set_chromium_flags();
    qt::register_page_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    static int no_argc = 1;
    static char arg0[] = "brindlecap";
    static char* no_argv[] = {arg0, nullptr};
    // The application object lives until the process exits.
    d.qapp = argc_ && argv_ ? new QApplication(*argc_, argv_) : new QApplication(no_argc, no_argv);
    QApplication::setApplicationName(QString::fromStdString(configuration.product_name));
    QApplication::setApplicationVersion(QString::fromStdString(configuration.version));
    QApplication::setQuitOnLastWindowClosed(false);
    const QIcon icon = bundle_icon(configuration.icons);
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);

    d.sidecars = std::make_unique<Sidecars>(QCoreApplication::applicationDirPath().toStdString());
    QtDesktop* self = &d;
#ifdef BRINDLECAP_TEST_HOOKS
    d.dialogs = test_dialogs();
#endif
    if (!d.dialogs) {
        d.dialogs = std::make_unique<qt::FileDialogs>(
            [self](const WindowLabel& label) -> QWidget* { return self->window(label); });
    }
    d.app_.reset(new App{*d.dialogs, d.events, d.windows, d.file_scope, *d.sidecars, d.runtime,
                         std::string()});

    d.server = std::make_unique<ResourceServer>();
    if (registrar_)
        registrar_(*d.server, *d.app_);
    d.server->add_lane("lane", page_lane(self, handler_));
    if (auto started = d.server->start(); !started)
        return started.failure();
    d.app_->asset_base = d.server->base_url("asset");

    auto policy = complete_policy(configuration.policy,
                                  {{"http://asset.localhost", d.server->origin("asset")},
                                   {"http://receipt.localhost", d.server->origin("receipt")}});
    add_policy_source(policy, "connect-src", d.server->socket_origin("lane"));
    const std::string policy_line = policy_text(policy);

    // One persistent profile in the application's data folder: the page's databases survive.
    const QString storage = data_folder(configuration.identifier) + QStringLiteral("/webview");
    // Its databases hold the page's private state (device keys, pictures): this user's only.
    (void)platform::make_private_folder(storage.toStdString());
    d.profile_ = new QWebEngineProfile(QStringLiteral("brindlecap"));
    d.profile_->setPersistentStoragePath(storage);
    // Received files and previews pass through the engine's HTTP cache: it stays in memory, and
    // what older builds left on disk goes.
    d.profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    (void)platform::remove_tree((storage + QStringLiteral("/cache")).toStdString());
    d.profile_->installUrlSchemeHandler(
        qt::kPageScheme,
        new qt::PageSchemeHandler(QString::fromStdString(configuration.page.root),
                                  QStringLiteral("index.html"),
                                  QByteArray::fromStdString(policy_line), d.profile_));
    QObject::connect(d.profile_, &QWebEngineProfile::downloadRequested, d.profile_,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });

    auto handler = handler_;
    auto listener = listener_;
    for (const auto& settings : configuration.windows) {
        auto* page = new qt::AppPage(d.profile_);
        auto* window = new WebWindow(settings.label, page,
                                     [self, listener](WebWindow& w, tray::WindowEvent& event) {
                                         if (listener && self->tray_)
                                             listener(*self->tray_, w, event);
                                     });
        page->setParent(window);
        qt::accept_service_certificates(page);
        auto* bridge = new Bridge(
            QString::fromStdString(settings.label),
            [self, handler](CommandCall call) {
                if (handler) {
                    handler(*self->app_, std::move(call));
                } else {
                    call.respond(CommandReply::reject("Command " + call.name + " not found"));
                }
            },
            [page] { return qt::is_page_origin(page->url()); }, page);
        auto* channel = new QWebChannel(page);
        channel->registerObject(QStringLiteral("bridge"), bridge);
        page->setWebChannel(channel, QWebEngineScript::MainWorld);
        page->scripts().insert(qt::bridge_script());
        page->scripts().insert(
            qt::host_bases_script({{"asset", d.server->base_url("asset")},
                                   {"receipt", d.server->base_url("receipt")},
                                   {"lane", d.server->socket_url("lane") + "/" + settings.label}}));
        page->scripts().insert(qt::page_settings_script(configuration.page_settings));
#ifdef BRINDLECAP_TEST_HOOKS
        install_test_page_script(page, self);
#endif
        d.events.add(bridge);
        d.windows.add(settings.label);
        window->setWindowTitle(QString::fromStdString(settings.title));
        window->resize(settings.width, settings.height);
        window->setMinimumSize(settings.min_width, settings.min_height);
        d.windows_.push_back(window);
        page->load(QUrl(QStringLiteral("brindlecap://localhost/") +
                        QString::fromStdString(settings.page)));
    }

    d.tray_ = std::make_unique<qt::QtTrayHost>(
        QApplication::windowIcon(),
        [self](std::string_view label) -> tray::TrayWindow* { return self->window(label); },
        [self](int code) { self->windows.request_exit(code); });
    if (setup_) {
        if (auto set_up = setup_(*d.tray_); !set_up)
            return set_up.failure();
    }

#ifdef BRINDLECAP_TEST_HOOKS
    install_test_input(&d);
    if (!qgetenv("BRINDLECAP_TEST_PAGE_SCRIPT").isEmpty()) {
        std::fprintf(stdout, "brindlecap-test asset-base %s\n", d.app_->asset_base.c_str());
        std::fflush(stdout);
    }
#endif
    // After the web engine has started, which sets signal handling of its own.
    qt::install_exit_signals();
    for (auto* window : d.windows_)
        (void)window->show();
    return std::unique_ptr<Desktop>(std::move(desktop));
}

}  // namespace brindlecap::fw
