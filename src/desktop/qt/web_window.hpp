#pragma once
// A window holding one web view on the application's page. Its close requests go to the
// application's window-event listener, which may prevent them.

#include <QMainWindow>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>
#include <string>

#include "desktop/tray_host.hpp"

namespace brindlecap::fw::qt {

// The page stays on its own origin: navigation elsewhere, form submissions and new windows are
// refused.
class AppPage : public QWebEnginePage {
    Q_OBJECT

  public:
    using ConsoleSink = std::function<void(const QString& message)>;
    AppPage(QWebEngineProfile* profile, QObject* parent = nullptr);
    // Test builds print the page's console to the standard output.
    void set_console_sink(ConsoleSink sink) { console_ = std::move(sink); }

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;

  private:
    ConsoleSink console_;
};

class WebWindow : public QMainWindow, public tray::TrayWindow {
    Q_OBJECT

  public:
    using CloseListener = std::function<void(WebWindow& window, tray::WindowEvent& event)>;

    WebWindow(std::string label, AppPage* page, CloseListener listener);
    const std::string& label() const { return label_; }
    AppPage* page() const { return page_; }
    QWebEngineView* view() const { return view_; }

    Status show() override;
    Status set_focus() override;
    Status hide() override;
    Status minimize() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::string label_;
    AppPage* page_;
    QWebEngineView* view_;
    CloseListener listener_;
};

// True when `url` is on the page's own origin.
bool is_page_origin(const QUrl& url);

}  // namespace brindlecap::fw::qt
