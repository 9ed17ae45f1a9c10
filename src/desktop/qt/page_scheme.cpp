/*
 * Answers the web engine's requests for the page from its resource folder. Once the scheme is
 * registered, a request reaches requestStarted, which checks host and method, turns the URL's path
 * into a resource path, reads the file and replies with a type chosen by extension. Only the index
 * page passes through insert_policy_meta on the way, so that is where the policy enters the page.
 */
#include "desktop/qt/page_scheme.hpp"

#include <QBuffer>
#include <QFile>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "desktop/page_policy.hpp"

namespace brindlecap::fw::qt {

void register_page_scheme() {
    QWebEngineUrlScheme scheme(kPageScheme);
    // Host syntax gives the URLs a host but no port, so the origin is just the scheme and the
    // host.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QByteArray page_content_type(const QString& path) {
    struct Type {
        const char* extension;
        const char* type;
    };
    static constexpr Type kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".webp", "image/webp"},
        {".wasm", "application/wasm"},
    };
    for (const auto& t : kTypes) {
        // The dot is part of the match, so "app.mjs" does not end in ".js" and the table's order
        // does not matter. Case is ignored: "LOGO.PNG" is image/png.
        if (path.endsWith(QLatin1String(t.extension), Qt::CaseInsensitive))
            return t.type;
    }
    return "application/octet-stream";
}

PageSchemeHandler::PageSchemeHandler(QString root, QString index_page, QByteArray policy,
                                     QObject* parent)
    : QWebEngineUrlSchemeHandler(parent),
      root_(std::move(root)),
      index_page_(std::move(index_page)),
      policy_(std::move(policy)) {}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String(kPageHost) || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // Decoded before the segments are checked, so an encoded "%2e%2e" is seen as "..".
    QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty() || path == QLatin1String("/"))
        path = QLatin1Char('/') + index_page_;
    // Only the page's own files: no way up and out of its folder among the other resources.
    const auto segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const auto& segment : segments) {
        if (segment == QLatin1String("..") || segment == QLatin1String(".")) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
    }
    QFile file(root_ + QLatin1Char('/') + segments.join(QLatin1Char('/')));
    // A path of slashes alone, such as "//", has no segments and would name the folder itself.
    if (segments.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QByteArray data = file.readAll();
    // Compares the joined segments, not the raw path, so "/" and a path with doubled slashes get
    // the policy too.
    if (segments.join(QLatin1Char('/')) == index_page_) {
        const std::string html = insert_policy_meta(
            std::string_view(data.constData(), static_cast<std::size_t>(data.size())),
            std::string_view(policy_.constData(), static_cast<std::size_t>(policy_.size())));
        data = QByteArray(html.data(), static_cast<qsizetype>(html.size()));
    }
    // The engine reads the buffer after this method returns; as the job's child it lives until the
    // job is destroyed.
    auto* buffer = new QBuffer(job);
    buffer->setData(data);
    buffer->open(QIODevice::ReadOnly);
    job->reply(page_content_type(path), buffer);
}

}  // namespace brindlecap::fw::qt
