/*
 * Answers HTTP/1.1 requests with data held in memory, driven by Qt socket signals. Incoming bytes
 * collect per socket in pending_, and serve() answers each complete request found there in order,
 * so a request split over several reads and several requests in one read both work. The entry for
 * a socket lasts until it disconnects. listen() has to succeed before port() is of use to a
 * client.
 */
#include "loopback_server.hpp"

#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include "base/args.hpp"

namespace brindlecap::bench {

LoopbackServer::LoopbackServer(QByteArray page, QByteArray bytes)
    : page_(std::move(page)), bytes_(std::move(bytes)) {
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, this,
                             [this, socket] { serve(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // The key is a raw pointer: a later socket at the same address would otherwise
                // inherit leftover bytes. The socket is deleted later because it is still emitting
                // this signal.
                pending_.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

bool LoopbackServer::listen() {
    // Port 0 lets the system pick a free port.
    return server_.listen(QHostAddress::LocalHost, 0);
}

void LoopbackServer::serve(QTcpSocket* socket) {
    QByteArray& buffer = pending_[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype head_end = buffer.indexOf("\r\n\r\n");
        if (head_end < 0)
            return;
        const QByteArray head = buffer.left(head_end);
        qsizetype length = 0;
        for (const QByteArray& line : head.split('\n')) {
            // The name and its colon are 15 characters; trimming drops the carriage return left by
            // the split.
            if (line.toLower().startsWith("content-length:")) {
                length = line.mid(15).trimmed().toLongLong();
            }
        }
        // A head of 80 bytes with a content length of 10 needs 94 bytes; until then the buffer
        // stays untouched.
        if (buffer.size() < head_end + 4 + length)
            return;
        const QByteArray body = buffer.mid(head_end + 4, length);
        buffer.remove(0, head_end + 4 + length);
        const QList<QByteArray> request_line = head.left(head.indexOf('\r')).split(' ');
        const QByteArray target = request_line.value(1);

        // Stays the answer for targets without a branch below, /small among them.
        QByteArray answer = "null";
        QByteArray type = "application/json";
        if (target == "/") {
            answer = page_;
            type = "text/html";
        } else if (target == "/bytes") {
            answer = bytes_;
            type = "application/octet-stream";
        } else if (target == "/take-json") {
            // The same reading as a command's byte-array argument.
            const auto args = nlohmann::json::parse(body.toStdString(), nullptr, false);
            ArgReader reader("take", args);
            const auto bytes = reader.bytes("bytes");
            answer = QByteArray::number(static_cast<qulonglong>(bytes.size()));
        } else if (target == "/take-raw") {
            answer = QByteArray::number(body.size());
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type +
                      "\r\nCache-Control: no-store\r\nContent-Length: " +
                      QByteArray::number(answer.size()) + "\r\n\r\n" + answer);
    }
}

}  // namespace brindlecap::bench
