#pragma once
// A local build trusts the CA it was built with for the service host: the web view accepts a
// certificate that Chromium refused only when its chain ends in that CA and it names the host.
// A release build has no such CA and keeps the system's trust alone.

#include <QWebEnginePage>

namespace brindlecap::fw::qt {

void accept_service_certificates(QWebEnginePage* page);

}  // namespace brindlecap::fw::qt
