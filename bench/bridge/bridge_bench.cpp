// The bridge between page and native code against a plain in-process loopback HTTP server: a
// small command's round trip, 32 KiB raw answers, and 32 KiB byte-array requests as a JSON array
// and in the binary form. The page measures each call; the ratios come last.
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
#include <map>
#include <string>
#include <vector>

#include "framework/qt/bridge.hpp"
#include "framework/qt/bridge_script.hpp"
#include "lib/args.hpp"
#include "loopback_server.hpp"

namespace {

using brindlecap::ArgReader;
using brindlecap::CommandCall;
using brindlecap::fw::CommandReply;

constexpr int kCallsPerBatch = 20;

class BenchPage : public QWebEnginePage {
  public:
    using QWebEnginePage::QWebEnginePage;
    QString last;

  protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                  const QString&) override {
        last = message;
        if (loop_)
            loop_->quit();
    }

  public:
    // Runs the event loop until the page writes a line starting with `prefix`.
    QString wait_for(const QString& prefix, int timeout_ms = 60000) {
        QEventLoop loop;
        loop_ = &loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeout_ms);
        while (!last.startsWith(prefix) && timer.isActive())
            loop.exec();
        loop_ = nullptr;
        QString line = last;
        last.clear();
        if (!line.startsWith(prefix)) {
            std::fprintf(stderr, "bench page did not answer %s\n", qPrintable(prefix));
            std::exit(EXIT_FAILURE);
        }
        return line;
    }

  private:
    QEventLoop* loop_ = nullptr;
};

BenchPage* g_page = nullptr;
std::map<std::string, std::vector<double>> g_means;

void run_case(benchmark::State& state, const std::string& name) {
    for (auto _ : state) {
        g_page->runJavaScript(QStringLiteral("benchRun('%1', %2)")
                                  .arg(QString::fromStdString(name))
                                  .arg(kCallsPerBatch));
        const QString line =
            g_page->wait_for(QStringLiteral("bench ") + QString::fromStdString(name));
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

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium's sandbox cannot run as root.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            "--disable-background-timer-throttling --disable-features=IntensiveWakeUpThrottling");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int qt_argc = 1;
    QApplication app(qt_argc, argv);

    QFile page_file(QStringLiteral(BRINDLECAP_BENCH_PAGE));
    if (!page_file.open(QIODevice::ReadOnly))
        return EXIT_FAILURE;
    QByteArray bytes(32768, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131) & 255);
    brindlecap::bench::LoopbackServer server(page_file.readAll(), bytes);
    if (!server.listen())
        return EXIT_FAILURE;

    const std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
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
    page.load(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.port())));
    page.wait_for(QStringLiteral("bench ready"));
    g_page = &page;

    const char* cases[] = {"bridge-small",      "loopback-small",     "bridge-raw-32k",
                           "loopback-raw-32k",  "bridge-array-32k",   "loopback-array-32k",
                           "bridge-binary-32k", "loopback-binary-32k"};
    for (const char* name : cases) {
        benchmark::RegisterBenchmark(name, [name](benchmark::State& s) { run_case(s, name); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.5);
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
    std::fflush(stdout);
    // The web engine's teardown at exit adds nothing to the measurement.
    std::_Exit(0);
}
