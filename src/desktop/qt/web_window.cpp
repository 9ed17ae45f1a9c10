/*
 * Shows the page in a main window and keeps it on its own origin. AppPage decides which
 * navigations go ahead, while WebWindow holds the view, offers the window calls the tray handlers
 * use and puts each close request to its listener.
 */
#include "desktop/qt/web_window.hpp"

#include <QCloseEvent>
#include <QUrl>

#include "desktop/qt/page_scheme.hpp"

namespace brindlecap::fw::qt {

// QUrl gives port -1 when the URL names none, so "localhost:80" is not the page's origin.
bool is_page_origin(const QUrl& url) {
    return url.scheme() == QLatin1String(kPageScheme) && url.host() == QLatin1String(kPageHost) &&
           url.port() == -1;
}

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool) {
    // The page handles its forms itself; a form that submits on its own would carry its fields,
    // a password among them, into the URL or a request.
    if (type == NavigationTypeFormSubmitted)
        return false;
    return is_page_origin(url);
}

QWebEnginePage* AppPage::createWindow(WebWindowType) {
    // With no page to load into, a script or link that asks for a new window gets none.
    return nullptr;
}

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                       const QString&) {
    if (console_)
        console_(message);
}

WebWindow::WebWindow(std::string label, AppPage* page, CloseListener listener)
    : label_(std::move(label)),
      page_(page),
      view_(new QWebEngineView(this)),
      listener_(std::move(listener)) {
    view_->setPage(page_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    setCentralWidget(view_);
}

Status WebWindow::show() {
    QMainWindow::show();
    return {};
}

Status WebWindow::set_focus() {
    raise();
    activateWindow();
    // Focus goes to the view, so that typing reaches the page.
    view_->setFocus();
    return {};
}

Status WebWindow::hide() {
    QMainWindow::hide();
    return {};
}

Status WebWindow::minimize() {
    QMainWindow::showMinimized();
    return {};
}

void WebWindow::closeEvent(QCloseEvent* event) {
    // The listener answers by changing this event, so it must decide before it returns. Without a
    // listener the event goes on as constructed.
    tray::WindowEvent window_event{tray::WindowEvent::Kind::close_requested};
    if (listener_)
        listener_(*this, window_event);
    if (window_event.close_prevented) {
        event->ignore();
    } else {
        event->accept();
    }
}

}  // namespace brindlecap::fw::qt
