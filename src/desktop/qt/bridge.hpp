#pragma once
// The page's end of the command channel: one object per web view, published over QWebChannel.

#include <QObject>
#include <QString>

#include <functional>

#include "desktop/qt/desktop.hpp"

namespace brindlecap::fw::qt {

class Bridge : public QObject {
    Q_OBJECT

  public:
    enum ReplyKind { json_reply = 0, bytes_reply = 1, rejection_reply = 2 };

    // `from_own_page` tells whether the view still shows the application's own page; calls made
    // while it does not are dropped.
    Bridge(
        QString window_label, std::function<void(CommandCall)> handler,
        std::function<bool()> from_own_page = [] { return true; }, QObject* parent = nullptr);

    // Hands an event to the page (main thread).
    void emit_event(const QString& name, const QString& payload_json);

  public Q_SLOTS:
    // From the page: a command name, its arguments as one JSON text, and the page's call id.
    void invoke(const QString& name, const QString& args_json, double call_id);

  Q_SIGNALS:
    // The answer of one call: JSON text, base64 of raw bytes, or the rejection value's JSON text.
    void replied(double call_id, int kind, const QString& payload);
    void event(const QString& name, const QString& payload_json);

  private:
    QString window_label_;
    std::function<void(CommandCall)> handler_;
    std::function<bool()> from_own_page_;
};

}  // namespace brindlecap::fw::qt
