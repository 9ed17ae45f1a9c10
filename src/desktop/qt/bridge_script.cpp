/*
 * Builds the scripts that run in a page at document creation, ahead of its own. One joins Qt's
 * channel library to a bootstrap that publishes the bridge promise; the others turn a string map
 * into a frozen global. They run in the main world, so the page's scripts see these globals, and
 * only in the top frame.
 */
#include "desktop/qt/bridge_script.hpp"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace brindlecap::fw::qt {

QWebEngineScript bridge_script() {
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    channel.open(QIODevice::ReadOnly);
    // The function wrapper keeps the library's declarations out of the page's globals. The
    // bootstrap's leading semicolon ends whatever statement the library text closes with, and
    // without a transport the promise rejects instead of staying pending.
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
    // Must be the world given to setWebChannel, or qt.webChannelTransport is not there.
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(source);
    return script;
}

namespace {

// A script that defines window.<global> once as a frozen object of strings.
QWebEngineScript frozen_global_script(const QString& script_name, const QString& global,
                                      const std::map<std::string, std::string>& values) {
    QJsonObject object;
    for (const auto& [word, value] : values)
        object.insert(QString::fromStdString(word), QString::fromStdString(value));
    // Going through QJsonDocument quotes and escapes the values, so the text can stand as an
    // object literal in the script.
    const QString json = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    QWebEngineScript script;
    script.setName(script_name);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    // The name is pasted in as it stands, so it must be a plain identifier. defineProperty leaves
    // the property read-only, and freeze does the same for its entries.
    script.setSourceCode(QStringLiteral("if (!window.") + global +
                         QStringLiteral(") Object.defineProperty(window, '") + global +
                         QStringLiteral("', { value: Object.freeze(") + json +
                         QStringLiteral(") });"));
    return script;
}

}  // namespace

QWebEngineScript host_bases_script(const std::map<std::string, std::string>& bases) {
    return frozen_global_script(QStringLiteral("brindlecap-hosts"),
                                QStringLiteral("__brindlecapHosts"), bases);
}

QWebEngineScript page_settings_script(const std::map<std::string, std::string>& settings) {
    return frozen_global_script(QStringLiteral("brindlecap-settings"),
                                QStringLiteral("__brindlecapSettings"), settings);
}

}  // namespace brindlecap::fw::qt
