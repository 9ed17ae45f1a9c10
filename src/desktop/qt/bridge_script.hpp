#pragma once
// The script that connects a page to its bridge object before any of the page's own scripts run:
// Qt's qwebchannel.js and a bootstrap that publishes window.__brindlecapBridge, a promise of the
// bridge object. The page thus needs no inline script of its own.

#include <QWebEngineScript>
#include <map>
#include <string>

namespace brindlecap::fw::qt {

QWebEngineScript bridge_script();

// Publishes window.__brindlecapHosts, a frozen map from a resource host's word ("receipt",
// "asset") to the base of its URLs this run ("http://receipt.localhost:PORT/KEY"): the port and
// the key are chosen per run, so the page cannot know them otherwise.
QWebEngineScript host_bases_script(const std::map<std::string, std::string>& bases);

// Publishes window.__brindlecapSettings, the compiled settings the page needs (the service host,
// the STUN host), frozen.
QWebEngineScript page_settings_script(const std::map<std::string, std::string>& settings);

}  // namespace brindlecap::fw::qt
