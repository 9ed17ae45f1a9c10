/*
 * Carries page calls to the command handler and sends answers and events back as signals. invoke
 * packs a call together with a respond function; whichever thread answers, the reply is converted
 * there and then queued to the application's thread, where replied is emitted with the page's call
 * id.
 */
#include "desktop/qt/bridge.hpp"

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <memory>

#include "base/args.hpp"

namespace brindlecap::fw::qt {

namespace {

QString reply_payload(const CommandReply& reply) {
    if (reply.kind() == CommandReply::Kind::bytes) {
        const auto& body = reply.body();
        // Wraps the reply's bytes without copying, so raw must not outlive reply; toBase64 makes
        // the copy that leaves.
        const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(body.data()),
                                                       static_cast<qsizetype>(body.size()));
        return QString::fromLatin1(raw.toBase64());
    }
    return QString::fromStdString(reply.text());
}

int reply_kind(const CommandReply& reply) {
    switch (reply.kind()) {
        case CommandReply::Kind::json:
            return Bridge::json_reply;
        case CommandReply::Kind::bytes:
            return Bridge::bytes_reply;
        case CommandReply::Kind::rejection:
            return Bridge::rejection_reply;
    }
    return Bridge::rejection_reply;
}

}  // namespace

Bridge::Bridge(QString window_label, std::function<void(CommandCall)> handler,
               std::function<bool()> from_own_page, QObject* parent)
    : QObject(parent),
      window_label_(std::move(window_label)),
      handler_(std::move(handler)),
      from_own_page_(std::move(from_own_page)) {}

void Bridge::emit_event(const QString& name, const QString& payload_json) {
    Q_EMIT event(name, payload_json);
}

void Bridge::invoke(const QString& name, const QString& args_json, double call_id) {
    // A dropped call gets no replied signal at all, not even a rejection.
    if (!from_own_page_())
        return;
    CommandCall call;
    call.name = name.toStdString();
    call.args = parse_command_args(args_json.toStdString());
    call.window = window_label_.toStdString();

    // Answered from any thread; the signal goes out on the bridge's own thread, once.
    QPointer<Bridge> self(this);
    // Shared, because copies of respond must all see the same flag.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    call.respond = [self, answered, call_id](CommandReply reply) {
        // exchange returns the earlier value: the first answer sees false and goes on, a second
        // sees true and is ignored.
        if (answered->exchange(true))
            return;
        const int kind = reply_kind(reply);
        QString payload = reply_payload(reply);
        // The application object outlives every bridge; the bridge itself is checked on its thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, call_id, kind, payload = std::move(payload)] {
                if (self)
                    Q_EMIT self->replied(call_id, kind, payload);
            },
            Qt::QueuedConnection);
    };
    // The handler may answer before it returns; the queued signal still goes out later, from the
    // event loop.
    handler_(std::move(call));
}

}  // namespace brindlecap::fw::qt
