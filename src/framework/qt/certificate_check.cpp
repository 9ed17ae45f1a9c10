/*
 * Lets a page load the service host when its certificate leads to the CA built into the program.
 * The page's error signal brings in a refused certificate; the handler compares host and port,
 * turns the chain into DER and passes it to the OpenSSL check. Acceptance needs both steps to
 * succeed, and otherwise the refusal stands. With no built-in CA the handler is not even
 * connected.
 */
#include "framework/qt/certificate_check.hpp"

#include <QSslCertificate>
#include <QUrl>
#include <QWebEngineCertificateError>

#include <memory>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "build_config.hpp"
#include "lib/app_config.hpp"

namespace brindlecap::fw::qt {

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Null when the bytes do not parse. d2i_X509 moves the pointer it is given, hence the local p.
X509Ptr from_der(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

}  // namespace

// Builds a store whose one trust anchor is the given CA, then verifies the leaf against it with
// the host name as an extra condition. Every setup failure answers false.
bool chain_ends_in_ca(const std::vector<std::string>& der_chain, const std::string& ca_pem,
                      const std::string& host) {
    if (der_chain.empty() || ca_pem.empty())
        return false;
    // The BIO reads ca_pem in place without copying, so the string must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size())), BIO_free);
    X509Ptr ca(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    auto leaf = from_der(der_chain.front());
    if (!ca || !leaf)
        return false;
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                  X509_STORE_free);
    // The stack owns its certificates: pop_free releases them along with the stack.
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
        sk_X509_new_null(), [](STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); });
    // The context borrows the store, leaf and stack. It is declared after them so that it is
    // destroyed first.
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
    if (!store || !untrusted || !ctx || X509_STORE_add_cert(store.get(), ca.get()) != 1) {
        return false;
    }
    // Index 0 is the leaf, so the rest are only helpers for building the path, not trust anchors.
    // One that does not parse is skipped; if the path needed it, verification fails later.
    for (std::size_t i = 1; i < der_chain.size(); ++i) {
        if (auto cert = from_der(der_chain[i]))
            sk_X509_push(untrusted.get(), cert.release());
    }
    if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1) {
        return false;
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // Refuses patterns such as f*.example, where the wildcard is only part of a label.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (host.find_first_not_of("0123456789.") == std::string::npos ||
        host.find(':') != std::string::npos) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
            return false;
    } else if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) {
        return false;
    }
    // The result can also be 0 or negative, so only exactly 1 counts as verified.
    return X509_verify_cert(ctx.get()) == 1;
}

void accept_service_certificates(QWebEnginePage* page) {
    const std::string ca_pem = build::kServiceCaPem;
    if (ca_pem.empty())
        return;  // a release build: system trust only
    // Parsing the constant as a URL separates a port from the host, should it contain one.
    const QUrl service(
        QStringLiteral("https://") +
        QString::fromUtf8(config::kServiceHost.data(), qsizetype(config::kServiceHost.size())));
    // With the page as context object, the connection ends when the page is destroyed. The
    // captures are copies because the locals are gone by the time the signal fires.
    QObject::connect(page, &QWebEnginePage::certificateError, page,
                     [ca_pem, service](const QWebEngineCertificateError& error) {
                         // Accepting needs a non-const object, and the signal hands over a const
                         // reference.
                         QWebEngineCertificateError e = error;
                         const QUrl url = e.url();
                         // The default of 443 makes a URL without a port equal to one that spells
                         // it out.
                         if (url.host() != service.host() || url.port(443) != service.port(443)) {
                             return;
                         }
                         std::vector<std::string> chain;
                         for (const auto& cert : e.certificateChain()) {
                             chain.push_back(cert.toDer().toStdString());
                         }
                         if (chain_ends_in_ca(chain, ca_pem, url.host().toStdString())) {
                             e.defer();
                             e.acceptCertificate();
                         }
                     });
}

}  // namespace brindlecap::fw::qt
