#pragma once
// The script that connects a page to its bridge object before any of the page's own scripts run:
// Qt's qwebchannel.js and a bootstrap that publishes window.__brindlecapBridge, a promise of the
// bridge object. The page thus needs no inline script of its own.

#include <QWebEngineScript>

namespace brindlecap::fw::qt {

QWebEngineScript bridge_script();

}  // namespace brindlecap::fw::qt
