/*
 * Lets the web view go on past a certificate error when the host and port are the service's and
 * the chain passes the check against the built-in CA.
 */
#include "desktop/qt/service_certificates.hpp"

#include <QSslCertificate>
#include <QUrl>
#include <QWebEngineCertificateError>

#include <string>
#include <vector>

#include "base/app_config.hpp"
#include "build_config.hpp"
#include "desktop/service_trust.hpp"

namespace brindlecap::fw::qt {

void accept_service_certificates(QWebEnginePage* page) {
    const std::string ca_pem = build::kServiceCaPem;
    if (ca_pem.empty())
        return;
    const QUrl service(
        QStringLiteral("https://") +
        QString::fromUtf8(config::kServiceHost.data(), qsizetype(config::kServiceHost.size())));
    QObject::connect(page, &QWebEnginePage::certificateError, page,
                     [ca_pem, service](const QWebEngineCertificateError& error) {
                         // The signal hands over a const reference, but deferring and accepting
                         // need a mutable object; the copy stands for the same error.
                         QWebEngineCertificateError e = error;
                         const QUrl url = e.url();
                         // The default fills in a missing port, so a URL without one equals one
                         // with 443. Returning without an answer leaves the certificate refused.
                         if (url.host() != service.host() || url.port(443) != service.port(443)) {
                             return;
                         }
                         std::vector<std::string> chain;
                         for (const auto& cert : e.certificateChain()) {
                             chain.push_back(cert.toPem().toStdString());
                         }
                         if (chain_ends_in_ca(chain, ca_pem, url.host().toStdString())) {
                             e.defer();
                             e.acceptCertificate();
                         }
                     });
}

}  // namespace brindlecap::fw::qt
