#pragma once
// The page's origin, brindlecap://localhost/: the embedded page files served from memory.

#include <QByteArray>
#include <QString>
#include <QWebEngineUrlSchemeHandler>

namespace brindlecap::fw::qt {

inline constexpr const char* kPageScheme = "brindlecap";
inline constexpr const char* kPageHost = "localhost";

// Before the application object exists: the scheme is secure and CORS-enabled.
void register_page_scheme();

class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

  public:
    // `root` is the resource folder of the page files; `policy` goes into index.html.
    PageSchemeHandler(QString root, QString index_page, QByteArray policy,
                      QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    QString root_;
    QString index_page_;
    QByteArray policy_;
};

// The media type served for a page file, by its extension.
QByteArray page_content_type(const QString& path);

}  // namespace brindlecap::fw::qt
