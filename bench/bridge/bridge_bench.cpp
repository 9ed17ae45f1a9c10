// The bridge between page and native code against a plain in-process loopback HTTP server: a
// small command's round trip, 32 KiB raw answers, and 32 KiB byte-array requests as a JSON array
// and in the binary form. Then, in the application's own page on the real desktop layer, the two
// chunk commands over the byte lane beside the same calls over the command channel (as today,
// and with the engine's own base64). The page measures each call; the ratios come last.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "backend/commands.hpp"
#include "backend/selection/selected_sources.hpp"
#include "backend/storage/receives.hpp"
#include "base/args.hpp"
#include "desktop/qt/bridge.hpp"
#include "desktop/qt/bridge_script.hpp"
#include "desktop/qt/desktop.hpp"
#include "desktop/qt/web_window.hpp"
#include "desktop/resource_server.hpp"
#include "loopback_server.hpp"

namespace {

using brindlecap::ArgReader;
using brindlecap::CommandCall;
using brindlecap::fw::CommandReply;

constexpr int kCallsPerBatch = 20;
// Seconds of calls each case measures in all. An iteration's manual time is the mean of one call,
// so the minimum time is divided by the calls an iteration makes: unscaled, a case of 8 calls at
// once ran for minutes without a line.
constexpr double kSecondsOfCalls = 2.0;

// Calls one run of a case makes in the page: 8 at once for the "-x8" cases.
int calls_per_run(std::string_view name) {
    return name.ends_with("-x8") ? 8 : 1;
}

// The console lines of a page, and a wait for the line that starts with a prefix. Every line is
// kept until read: a line that came in the same turn of the event loop as the awaited one must not
// hide it.
class ConsoleLines {
  public:
    explicit ConsoleLines(const char* who) : who_(who) {}

    void take(const QString& message) {
        lines_.push_back(message);
        if (loop_)
            loop_->quit();
    }

    // Runs the event loop until the page writes a line starting with `prefix`; a line starting
    // with `prefix` + "failed" (a call of the case was refused or threw) ends the bench at once.
    QString wait_for(const QString& prefix, int timeout_ms = 60000) {
        QEventLoop loop;
        loop_ = &loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeout_ms);
        std::optional<QString> found;
        QString last;
        for (;;) {
            while (!lines_.empty() && !found) {
                last = lines_.front();
                lines_.pop_front();
                if (last.startsWith(prefix))
                    found = last;
            }
            if (found || !timer.isActive())
                break;
            loop.exec();
        }
        loop_ = nullptr;
        if (!found) {
            std::fprintf(stderr, "%s did not answer %swithin %d s (last line: %s)\n", who_,
                         qPrintable(prefix), timeout_ms / 1000, qPrintable(last));
            std::exit(EXIT_FAILURE);
        }
        if (found->startsWith(prefix + QStringLiteral("failed"))) {
            std::fprintf(stderr, "%s: %s\n", who_, qPrintable(*found));
            std::exit(EXIT_FAILURE);
        }
        return *found;
    }

  private:
    const char* who_;
    std::deque<QString> lines_;
    QEventLoop* loop_ = nullptr;
};

class BenchPage : public QWebEnginePage {
  public:
    using QWebEnginePage::QWebEnginePage;
    QString wait_for(const QString& prefix) { return lines_.wait_for(prefix); }

  protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                  const QString&) override {
        lines_.take(message);
    }

  private:
    ConsoleLines lines_{"bench page"};
};

// The application's page, whose console the desktop layer hands to a sink.
class AppConsole {
  public:
    explicit AppConsole(brindlecap::fw::qt::AppPage* page) : page_(page) {
        page->set_console_sink([this](const QString& message) { lines_.take(message); });
    }
    QWebEnginePage* page() const { return page_; }
    QString wait_for(const QString& prefix) { return lines_.wait_for(prefix); }

  private:
    brindlecap::fw::qt::AppPage* page_;
    ConsoleLines lines_{"app page"};
};

BenchPage* g_page = nullptr;
AppConsole* g_app = nullptr;
std::map<std::string, std::vector<double>> g_means;

void run_case(benchmark::State& state, const std::string& name) {
    const bool in_app = name.starts_with("app-");
    // Google Benchmark prints a case only once it ends: say which one is under way.
    static std::string started;
    if (started != name) {
        started = name;
        std::fprintf(stderr, "running %s\n", name.c_str());
    }
    for (auto _ : state) {
        const QString script = QStringLiteral("benchRun('%1', %2)")
                                   .arg(QString::fromStdString(name))
                                   .arg(kCallsPerBatch);
        const QString prefix = QStringLiteral("bench ") + QString::fromStdString(name) + ' ';
        QString line;
        if (in_app) {
            g_app->page()->runJavaScript(script);
            line = g_app->wait_for(prefix);
        } else {
            g_page->runJavaScript(script);
            line = g_page->wait_for(prefix);
        }
        const double ms = line.section(QLatin1Char(' '), 2, 2).toDouble();
        g_means[name].push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.SetItemsProcessed(state.iterations());
}

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// Stand-ins for the two chunk commands, read as the real ones read their arguments: a read
// answers `length` bytes from memory, a write takes its bytes and answers null.
brindlecap::CommandSet chunk_commands(const std::vector<std::uint8_t>& chunk) {
    brindlecap::CommandSet set;
    set.define("read_selection_chunk", [&chunk](brindlecap::CommandContext& c) {
        (void)c.args.text("selectionId");
        (void)c.args.unsigned_int("offset");
        const auto length = c.args.unsigned_int("length");
        if (c.args.refusal())
            return CommandReply::reject(*c.args.refusal());
        if (length == 0 || length > chunk.size())
            return CommandReply::reject("Could not access Brindlecap storage.");
        return CommandReply::bytes(std::vector<std::uint8_t>(
            chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(length)));
    });
    set.define("receive_chunk", [](brindlecap::CommandContext& c) {
        (void)c.args.text("profile");
        (void)c.args.text("id");
        (void)c.args.unsigned_int("offset");
        const auto bytes = c.args.bytes("bytes");
        if (c.args.refusal())
            return CommandReply::reject(*c.args.refusal());
        if (bytes.empty())
            return CommandReply::reject("Invalid transfer chunk.");
        return CommandReply::null();
    });
    return set;
}

QString read_file(const char* path) {
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(EXIT_FAILURE);
    }
    return QString::fromUtf8(file.readAll());
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium's sandbox cannot run as root.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The application's web view keeps its profile under a home of the bench's own.
    char home_template[] = "/tmp/brindlecap-bench-XXXXXX";
    const char* home = mkdtemp(home_template);
    if (!home)
        return EXIT_FAILURE;
    const std::string home_text = home;
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home_text + "/data"));
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(home_text + "/cache"));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(home_text + "/config"));

    QByteArray bytes(32768, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131) & 255);
    const std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());

    // The real desktop layer (it makes the application object): window, page, channel and lane,
    // with the two stand-in commands behind the real dispatcher.
    static auto& store = *new brindlecap::storage::Receives();
    auto selected = std::make_shared<brindlecap::SelectedSources>();
    // Reads of up to 64 KiB.
    static const std::vector<std::uint8_t> source(65536, 0x5a);
    static const auto& commands = *new brindlecap::CommandSet(chunk_commands(source));
    brindlecap::Dispatcher* dispatcher = nullptr;
    std::once_flag dispatcher_made;
    brindlecap::fw::DesktopBuilder builder;
    builder.command_handler([&](brindlecap::fw::App& app, CommandCall call) {
        std::call_once(dispatcher_made, [&] {
            dispatcher = new brindlecap::Dispatcher{commands, app, store, selected};
        });
        brindlecap::invoke_handler(*dispatcher, std::move(call));
    });
    auto desktop = builder.build(brindlecap::compiled_configuration());
    if (!desktop) {
        std::fprintf(stderr, "the desktop layer did not start\n");
        return EXIT_FAILURE;
    }
    brindlecap::fw::qt::AppPage* app_page = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<brindlecap::fw::qt::WebWindow*>(widget))
            app_page = window->page();
    }
    if (!app_page)
        return EXIT_FAILURE;
    AppConsole app_console(app_page);
    // Both bench pages take the page's channel codec from one file.
    const QString codec = read_file(BRINDLECAP_BENCH_CODEC);
    const QString app_script = codec + read_file(BRINDLECAP_BENCH_APP_SCRIPT);
    {
        QEventLoop loop;
        QObject::connect(app_page, &QWebEnginePage::loadFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    app_page->runJavaScript(app_script);
    app_console.wait_for(QStringLiteral("bench app ready"));
    g_app = &app_console;

    QFile page_file(QStringLiteral(BRINDLECAP_BENCH_PAGE));
    if (!page_file.open(QIODevice::ReadOnly))
        return EXIT_FAILURE;
    QByteArray page_html = page_file.readAll();
    page_html.replace("/* CHANNEL_CODEC */", codec.toUtf8());
    brindlecap::bench::LoopbackServer server(page_html, bytes);
    if (!server.listen())
        return EXIT_FAILURE;

    auto* bridge = new brindlecap::fw::qt::Bridge(QStringLiteral("main"), [&raw](CommandCall call) {
        if (call.name == "bench_bytes") {
            call.respond(CommandReply::bytes(raw));
        } else if (call.name == "bench_take") {
            ArgReader reader(call.name, call.args);
            const auto taken = reader.bytes("bytes");
            call.respond(CommandReply::json(taken.size()));
        } else {
            call.respond(CommandReply::null());
        }
    });
    QWebEngineProfile profile;
    BenchPage page(&profile);
    QWebChannel channel;
    channel.registerObject(QStringLiteral("bridge"), bridge);
    page.setWebChannel(&channel, QWebEngineScript::MainWorld);
    page.scripts().insert(brindlecap::fw::qt::bridge_script());
    // A lane that answers every call at once, opened from the plain page: null, or 32 KiB for
    // a read.
    brindlecap::fw::ResourceServer echo_server;
    brindlecap::fw::LaneEndpoint echo;
    echo.origin = "http://127.0.0.1:" + std::to_string(server.port());
    echo.commands = {"receive_chunk", "read_selection_chunk"};
    echo.accepts_route = [](std::string_view route) { return route == "/bench"; };
    echo.handler = [&raw](std::string_view, brindlecap::fw::LaneCall call,
                          std::function<void(CommandReply)> respond) {
        respond(call.name == "read_selection_chunk" ? CommandReply::bytes(raw)
                                                    : CommandReply::null());
    };
    echo_server.add_lane("lane", std::move(echo));
    if (!echo_server.start())
        return EXIT_FAILURE;
    const QString echo_url = QString::fromStdString(echo_server.socket_url("lane") + "/bench");
    page.load(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.port())));
    page.wait_for(QStringLiteral("bench ready"));
    page.runJavaScript(QStringLiteral("window.benchLaneUrl = '%1'").arg(echo_url));
    g_page = &page;

    const char* cases[] = {"bridge-small",
                           "loopback-small",
                           "bridge-raw-32k",
                           "loopback-raw-32k",
                           "bridge-array-32k",
                           "loopback-array-32k",
                           "bridge-binary-32k",
                           "loopback-binary-32k",
                           "plain-lane-echo-1",
                           "plain-lane-echo-32k-up",
                           "plain-lane-echo-32k-down",
                           "app-lane-read-1",
                           "app-channel-read-1",
                           "app-lane-read-32k",
                           "app-channel-read-32k",
                           "app-tuned-channel-read-32k",
                           "app-lane-write-32k",
                           "app-channel-write-32k",
                           "app-tuned-channel-write-32k",
                           "app-lane-read-64k",
                           "app-lane-write-64k",
                           "app-lane-read-32k-x8",
                           "app-lane-write-32k-x8"};
    for (const char* name : cases) {
        benchmark::RegisterBenchmark(name, [name](benchmark::State& s) { run_case(s, name); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(kSecondsOfCalls / (kCallsPerBatch * calls_per_run(name)));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nbridge / loopback, mean time of one call (lower is better for the bridge):\n");
    const char* pairs[][3] = {
        {"small command round trip", "bridge-small", "loopback-small"},
        {"32 KiB raw answer", "bridge-raw-32k", "loopback-raw-32k"},
        {"32 KiB request, JSON array", "bridge-array-32k", "loopback-array-32k"},
        {"32 KiB request, binary form", "bridge-binary-32k", "loopback-binary-32k"}};
    for (const auto& [label, ours, base] : pairs) {
        const double a = mean(g_means[ours]);
        const double b = mean(g_means[base]);
        if (a <= 0 || b <= 0)
            continue;
        std::printf("  %-30s %8.3f ms vs %8.3f ms  ratio %.2f  (%.0f calls/s)\n", label, a, b,
                    a / b, 1000.0 / a);
    }
    const double raw_ms = mean(g_means["bridge-raw-32k"]);
    if (raw_ms > 0)
        std::printf("  raw 32 KiB answers per second: %.0f\n", 1000.0 / raw_ms);

    std::printf(
        "\nthe application's page, chunk commands, mean time of one call: lane vs channel "
        "(goal: lane at most 0.5 ms)\n");
    const char* lanes[][4] = {{"read_selection_chunk 32 KiB", "app-lane-read-32k",
                               "app-channel-read-32k", "app-tuned-channel-read-32k"},
                              {"receive_chunk 32 KiB", "app-lane-write-32k",
                               "app-channel-write-32k", "app-tuned-channel-write-32k"}};
    for (const auto& [label, lane, today, tuned] : lanes) {
        const double a = mean(g_means[lane]);
        const double b = mean(g_means[today]);
        const double c = mean(g_means[tuned]);
        if (a <= 0 || b <= 0 || c <= 0)
            continue;
        std::printf(
            "  %-28s lane %6.3f ms  channel %6.3f ms  tuned channel %6.3f ms  lane/channel "
            "%.2f  (%.1f MB/s on the lane)%s\n",
            label, a, b, c, a / b, 32768.0 / (a * 1000.0),
            std::string_view(label).ends_with("KiB") && a > 0.5 ? "  ABOVE GOAL" : "");
    }
    const double tiny_lane = mean(g_means["app-lane-read-1"]);
    const double tiny_channel = mean(g_means["app-channel-read-1"]);
    if (tiny_lane > 0 && tiny_channel > 0) {
        std::printf("  %-28s lane %6.3f ms  channel %6.3f ms  (the fixed cost of one call)\n",
                    "read_selection_chunk 1 byte", tiny_lane, tiny_channel);
    }
    // The engine's and the socket's share: the same calls answered at once on the server's
    // thread, from a plain page.
    const char* echoes[][3] = {
        {"plain page, lane echo", "plain-lane-echo-1", ""},
        {"plain page, 32 KiB up", "plain-lane-echo-32k-up", "app-lane-write-32k"},
        {"plain page, 32 KiB down", "plain-lane-echo-32k-down", "app-lane-read-32k"}};
    for (const auto& [label, echo_case, app_case] : echoes) {
        const double e = mean(g_means[echo_case]);
        const double a = *app_case ? mean(g_means[app_case]) : 0;
        if (e <= 0)
            continue;
        std::printf("  %-28s lane %6.3f ms  (answered at once on the server's thread)", label, e);
        if (a > 0)
            std::printf("; the application's own part of %s: %.3f ms", app_case, a - e);
        std::printf("\n");
    }
    std::printf(
        "\nthe application's page, lane calls of 64 KiB and calls under way together, mean "
        "time of one call:\n");
    const char* more[][2] = {{"read_selection_chunk 64 KiB", "app-lane-read-64k"},
                             {"receive_chunk 64 KiB", "app-lane-write-64k"},
                             {"read_selection_chunk 32 KiB, 8 at once", "app-lane-read-32k-x8"},
                             {"receive_chunk 32 KiB, 8 at once", "app-lane-write-32k-x8"}};
    for (const auto& [label, name] : more) {
        const double ms = mean(g_means[name]);
        if (ms <= 0)
            continue;
        const double size =
            std::string_view(name).find("64k") != std::string_view::npos ? 65536.0 : 32768.0;
        std::printf("  %-40s %6.3f ms  (%.1f MB/s)\n", label, ms, size / (ms * 1000.0));
    }
    std::fflush(stdout);
    std::filesystem::remove_all(home_text);
    // The web engine's teardown at exit adds nothing to the measurement.
    std::_Exit(0);
}
