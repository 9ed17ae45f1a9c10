/*
 * Builds two scripts that are injected into the main frame before the page's own code runs. One
 * joins Qt's channel library to a bootstrap that publishes the bridge promise; the other publishes
 * a frozen table of host bases. Both leave a property that is already there untouched, because
 * defining a read-only property a second time would throw.
 */
#include "framework/qt/bridge_script.hpp"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace brindlecap::fw::qt {

QWebEngineScript bridge_script() {
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    channel.open(QIODevice::ReadOnly);
    // The library text must come first, as the bootstrap uses its QWebChannel. The function around
    // both keeps that name out of the page's globals. Without a transport the promise rejects at
    // once, so a waiting page gets an error instead of hanging.
    QString source = QStringLiteral("(function () {\n") + QString::fromUtf8(channel.readAll()) +
                     QStringLiteral(R"JS(
;if (!window.__brindlecapBridge) {
  const transport = window.qt && window.qt.webChannelTransport;
  const ready = new Promise((resolve, reject) => {
    if (!transport) { reject(new Error('Brindlecap bridge unavailable')); return; }
    new QWebChannel(transport, (channel) => resolve(channel.objects.bridge));
  });
  Object.defineProperty(window, '__brindlecapBridge', { value: ready });
}
})();
)JS");
    QWebEngineScript script;
    script.setName(QStringLiteral("brindlecap-bridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // The page's own scripts run in the main world; a property set in an isolated world would be
    // invisible to them.
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(source);
    return script;
}

QWebEngineScript host_bases_script(const std::map<std::string, std::string>& bases) {
    QJsonObject object;
    for (const auto& [word, base] : bases)
        object.insert(QString::fromStdString(word), QString::fromStdString(base));
    // JSON text doubles as a JavaScript literal, with quotes and backslashes escaped. A map of
    // asset to x yields {"asset":"x"}, and an empty map yields {}.
    const QString json = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    QWebEngineScript script;
    script.setName(QStringLiteral("brindlecap-hosts"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(
        QStringLiteral("if (!window.__brindlecapHosts) Object.defineProperty(window, "
                       "'__brindlecapHosts', { value: Object.freeze(") +
        json + QStringLiteral(") });"));
    return script;
}

}  // namespace brindlecap::fw::qt
