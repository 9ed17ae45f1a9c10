#pragma once
// A plain HTTP/1.1 server on 127.0.0.1 inside the process, with keep-alive: the baseline that the
// bridge is measured against. Routes: GET / (the bench page), GET /small, GET /bytes (32 KiB),
// POST /take-json ({"bytes": [...]}) and POST /take-raw (the bytes as the body).

#include <QByteArray>
#include <QHash>
#include <QTcpServer>

namespace brindlecap::bench {

class LoopbackServer : public QObject {
    Q_OBJECT

  public:
    LoopbackServer(QByteArray page, QByteArray bytes);
    bool listen();
    quint16 port() const { return server_.serverPort(); }

  private:
    void serve(QTcpSocket* socket);

    // Before the server: its sockets still report their end while it is destroyed.
    QHash<QTcpSocket*, QByteArray> pending_;
    QByteArray page_;
    QByteArray bytes_;
    QTcpServer server_;
};

}  // namespace brindlecap::bench
