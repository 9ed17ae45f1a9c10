#pragma once
// A local build trusts the CA it was built with for the service host: the web view accepts a
// certificate that Chromium refused only when its chain ends in that CA and it names the host.

#include <QWebEnginePage>

#include <string>
#include <vector>

namespace brindlecap::fw::qt {

void accept_service_certificates(QWebEnginePage* page);

// DER certificates, leaf first, checked against the PEM of the CA for `host`.
bool chain_ends_in_ca(const std::vector<std::string>& der_chain, const std::string& ca_pem,
                      const std::string& host);

}  // namespace brindlecap::fw::qt
