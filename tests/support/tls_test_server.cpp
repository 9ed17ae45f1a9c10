// GCC's null-dereference analysis misfires on Asio's inlined executor code.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "support/tls_test_server.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace brindlecap::testing {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The deleters hand OpenSSL objects to unique_ptr, so they are freed as well when check throws
// halfway through building a certificate.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test PKI: ") + what);
}

// The returned Key owns the new P-256 key. make_cert only borrows the raw pointer.
Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// Builds one extension from OpenSSL's text syntax, where a leading "critical," sets the critical
// flag. The context names the issuer and the subject because values such as "hash" and
// "keyid:always" are computed from those certificates.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    // X509_add_ext stores a copy, at the end of the list for -1, so the original still has to be
    // freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null issuer and issuer_key make the certificate self-signed: it then names itself as issuer
// and is signed with its own key. The steps depend on each other, since names and key must be in
// place before they are read back and the signature covers everything set before it.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               long serial, bool is_ca) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // X.509 versions count from zero, so 2 means version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity starts an hour in the past, so a slightly slow clock doesn't reject the
    // certificate, and ends seven days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    // For a self-signed certificate this copies its own subject name, so the CN must have been
    // added already.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // "hash" is derived from the public key, so this has to come after X509_set_pubkey.
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (is_ca) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // Copies the issuer's subject key identifier and fails if there is none. That works
        // because the CA got its own in an earlier make_cert call.
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // Clients match the host they connect to against these entries, so the address used by
        // url() must be among them.
        add_extension(cert.get(), signer, NID_subject_alt_name,
                      "IP:127.0.0.1,IP:::1,DNS:localhost");
    }
    check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
          "signature");
    return cert;
}

// The pointer refers to memory owned by the BIO and has no terminating null, so the text is copied
// by length before the caller's Bio frees it.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string cert_pem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
    return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    // The null cipher writes the key unencrypted, so the server can load it without a password
    // callback.
    check(
        bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM");
    return bio_text(bio.get());
}

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        // Other codes still get a phrase that isn't empty, so a handler may answer with a status
        // that isn't listed.
        default:
            return "Status";
    }
}

// Header names compare without regard to case, so a handler's "content-length" also stops serve
// from adding its own.
bool has_header(const TlsReply& reply, const char* name) {
    for (const auto& h : reply.headers) {
        if (strcasecmp(h.first.c_str(), name) == 0)
            return true;
    }
    return false;
}

}  // namespace

// Returns a copy of the first match. A header sent with an empty value gives an empty string,
// while nullopt means it wasn't sent.
std::optional<std::string> TlsRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    }
    return std::nullopt;
}

// The CA signs itself with serial 1 and then signs the server certificate with serial 2. Its
// private key is not part of the result and is freed on return.
TestPki make_test_pki() {
    Key ca_key = make_key();
    Cert ca = make_cert(ca_key.get(), "Test CA", nullptr, nullptr, 1, true);
    Key server_key = make_key();
    Cert server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, false);
    return TestPki{cert_pem(ca.get()), cert_pem(server.get()), key_pem(server_key.get())};
}

// The io_context runs on one thread, so the coroutines and the handler don't run in parallel with
// each other. ioc is declared before acceptor because the acceptor is built on it.
struct TlsTestServer::Impl {
    TlsHandler handler;
    TestPki pki = make_test_pki();
    net::io_context ioc;
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor{ioc};
    std::thread thread;
    std::uint16_t port = 0;
    // Guards requests, which the server thread fills while tests read it. The handler, pki and
    // port are set before the thread starts and don't change afterwards.
    mutable std::mutex mutex;
    std::vector<TlsRequest> requests;

    net::awaitable<void> accept_loop() {
        for (;;) {
            tcp::socket socket = co_await acceptor.async_accept(net::use_awaitable);
            // Each connection gets its own coroutine, so a stalled or trickled answer doesn't hold
            // up the next accept.
            net::co_spawn(ioc, serve(std::move(socket)), net::detached);
        }
    }

    // Handles one request per connection: handshake, read, record, ask the handler, answer, close.
    // The socket is taken by value so that it lives in the coroutine frame.
    net::awaitable<void> serve(tcp::socket socket) {
        ssl::stream<tcp::socket> stream(std::move(socket), tls);
        try {
            co_await stream.async_handshake(ssl::stream_base::server, net::use_awaitable);
            beast::flat_buffer buffer;
            http::request<http::string_body> req;
            co_await http::async_read(stream, buffer, req, net::use_awaitable);
            TlsRequest seen;
            seen.method = std::string(req.method_string());
            seen.target = std::string(req.target());
            for (const auto& f : req) {
                seen.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
            }
            seen.body = req.body();
            {
                std::lock_guard lock(mutex);
                // Recorded before the handler runs and before any byte of the answer, so a test
                // that has its reply also finds the request in requests().
                requests.push_back(seen);
            }
            // Runs on the server's one thread, so a handler that blocks stops the other
            // connections too. An std::exception thrown here closes the connection without an
            // answer.
            TlsReply reply = handler(seen);
            net::steady_timer timer(ioc);
            // The wait is a timer rather than a sleep, which leaves the thread free for other
            // connections.
            if (reply.stall.count() > 0) {
                timer.expires_after(reply.stall);
                co_await timer.async_wait(net::use_awaitable);
            }
            std::string head =
                "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
            for (const auto& [name, value] : reply.headers)
                head += name + ": " + value + "\r\n";
            // A Content-Length from the handler goes out unchanged, even if it doesn't match the
            // body. With until_close no length is announced and the end of the connection ends the
            // body.
            if (reply.framing == TlsReply::Framing::content_length &&
                !has_header(reply, "Content-Length")) {
                head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            }
            if (reply.framing == TlsReply::Framing::chunked) {
                head += "Transfer-Encoding: chunked\r\n";
            }
            head += "Connection: close\r\n\r\n";
            co_await net::async_write(stream, net::buffer(head), net::use_awaitable);

            // A body of 10 bytes with trickle_piece 4 goes out as 4, 4 and 2 bytes with two delays
            // between them. Without trickling the whole body is one piece. An empty body makes
            // piece 0, but then the loop doesn't run.
            std::size_t piece = reply.trickle_piece > 0 ? reply.trickle_piece : reply.body.size();
            for (std::size_t at = 0; at < reply.body.size(); at += piece) {
                if (at > 0 && reply.trickle_delay.count() > 0) {
                    timer.expires_after(reply.trickle_delay);
                    co_await timer.async_wait(net::use_awaitable);
                }
                std::string part = reply.body.substr(at, piece);
                if (reply.framing == TlsReply::Framing::chunked) {
                    char size[32];
                    // A chunk starts with its size in hexadecimal: 26 bytes give "1a". No empty
                    // chunk arises here, which matters because a zero size ends the body.
                    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                    part = size + part + "\r\n";
                }
                co_await net::async_write(stream, net::buffer(part), net::use_awaitable);
            }
            if (reply.framing == TlsReply::Framing::chunked) {
                // The zero-sized chunk ends the body. The temporary string lives until the awaited
                // write has finished.
                co_await net::async_write(stream, net::buffer(std::string("0\r\n\r\n")),
                                          net::use_awaitable);
            }
            // Close the TLS session cleanly, without waiting long for the client's part.
            // The flag keeps a timer that fired just as the shutdown ended from touching the
            // stream after this frame is gone (both run on the server's one thread).
            auto finished = std::make_shared<bool>(false);
            // Sending the close message is quick, but async_shutdown also waits for the client's.
            // After 500 ms the cancel makes it end with an error, which goes into ec instead of
            // being thrown.
            timer.expires_after(std::chrono::milliseconds(500));
            timer.async_wait([&stream, finished](beast::error_code ec) {
                if (!ec && !*finished)
                    stream.next_layer().cancel();
            });
            beast::error_code ec;
            co_await stream.async_shutdown(net::redirect_error(net::use_awaitable, ec));
            *finished = true;
            timer.cancel();
        } catch (const std::exception&) {
            // The client went away or the handshake failed: nothing more to do.
        }
        // Reached after a full answer and after a caught failure alike. Errors are dropped because
        // the client may have closed first.
        beast::error_code ignored;
        stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        stream.next_layer().close(ignored);
    }
};

// Everything the server thread reads is set up before that thread starts. Once the constructor
// returns the port is listening, so a client may connect at once.
TlsTestServer::TlsTestServer(TlsHandler handler) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->tls.use_certificate_chain(net::buffer(impl_->pki.server_cert_pem));
    impl_->tls.use_private_key(net::buffer(impl_->pki.server_key_pem), ssl::context::pem);
    // Port 0 lets the system choose a free port, which is why the number is read back after bind.
    tcp::endpoint end(net::ip::address_v4::loopback(), 0);
    impl_->acceptor.open(end.protocol());
    impl_->acceptor.bind(end);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    // Must come before run(), which returns immediately when the io_context has no work.
    net::co_spawn(impl_->ioc, impl_->accept_loop(), net::detached);
    impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

TlsTestServer::~TlsTestServer() {
    // stop() makes run() return without waiting for open connections or timers. The join then
    // ensures that no handler is running when impl_ is freed.
    impl_->ioc.stop();
    impl_->thread.join();
}

std::uint16_t TlsTestServer::port() const {
    return impl_->port;
}

std::string TlsTestServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(impl_->port) + path;
}

// The reference is valid as long as the server exists.
const std::string& TlsTestServer::ca_pem() const {
    return impl_->pki.ca_pem;
}

platform::HttpsRequest TlsTestServer::request(const std::string& path) const {
    platform::HttpsRequest request;
    request.url = url(path);
    request.ca_pem = impl_->pki.ca_pem;
    return request;
}

// Returns a copy made under the lock, so the caller can walk through it while more requests
// arrive.
std::vector<TlsRequest> TlsTestServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

}  // namespace brindlecap::testing
