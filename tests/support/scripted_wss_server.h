#pragma once

#include "support/test_pki.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <vector>

class QSslServer;
class QSslSocket;
class QWebSocket;
class QWebSocketServer;

namespace calvoro::testing {

// A secure WebSocket server on 127.0.0.1 that a test drives by hand, for what a real
// exchange does not do on demand: close with a chosen code, drop the connection,
// refuse the upgrade, never answer it, present a certificate of the test's choosing.
// It listens on a port the system picks (no race with other tests).
class ScriptedWssServer {
public:
    enum class Mode {
        Accept, // complete the handshake (QWebSocketServer), agreeing on "sip" when offered
        Refuse, // answer the upgrade with an HTTP error status (refuseStatus)
        Silent, // finish TLS, read the upgrade request, never answer it
    };

    // What one client sent in its opening handshake.
    struct Handshake {
        QByteArray requestLine;                       // Refuse and Silent only
        QList<QPair<QByteArray, QByteArray>> headers; // in the order received, names as sent
        QString subprotocol;                          // Accept: the one agreed on
        // The value of the first header of that name (any case); empty when absent.
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
        // Every header line as one text, "Name: value\r\n" each.
        QByteArray raw() const;
    };

    // One accepted WebSocket connection (Accept mode).
    struct Client {
        QPointer<QWebSocket> socket;
        QStringList texts;          // text frames received, in order
        QList<QByteArray> binaries; // binary frames received, in order
        bool disconnected = false;
    };

    ScriptedWssServer(const TestPki::Issued& certificate, Mode mode = Mode::Accept);
    ~ScriptedWssServer();
    ScriptedWssServer(const ScriptedWssServer&) = delete;
    ScriptedWssServer& operator=(const ScriptedWssServer&) = delete;

    bool listen();
    void close();
    quint16 port() const { return _port; }
    // "wss://<host>:<port>/ws"
    QString url(const QString& host = QStringLiteral("127.0.0.1")) const;

    int refuseStatus = 401;

    const std::vector<Handshake>& handshakes() const { return _handshakes; }
    const std::vector<std::unique_ptr<Client>>& clients() const { return _clients; }
    Client* client(std::size_t index) const {
        return index < _clients.size() ? _clients[index].get() : nullptr;
    }
    // TLS connections accepted at the TCP level, whatever came of them.
    int tcpConnections() const { return _tcpConnections; }

    // Accept mode: what the server does to client `index`.
    void sendText(std::size_t index, const QString& text);
    void sendBinary(std::size_t index, const QByteArray& bytes);
    void closeClient(std::size_t index, int code, const QString& reason);
    // Drops the TCP connection without a close frame.
    void abortClient(std::size_t index);

private:
    void onRawConnection(QSslSocket* socket);

    Mode _mode;
    QSslConfiguration _ssl;
    std::unique_ptr<QObject> _context; // receiver of the servers' signals
    std::unique_ptr<QWebSocketServer> _wsServer;
    std::unique_ptr<QSslServer> _sslServer;
    quint16 _port = 0;
    std::vector<Handshake> _handshakes;
    std::vector<std::unique_ptr<Client>> _clients;
    int _tcpConnections = 0;
};

} // namespace calvoro::testing
