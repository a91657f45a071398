#pragma once

#include "support/test_pki.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QSslServer;
class QSslSocket;

namespace calvoro::testing {

// A secure WebSocket exchange on 127.0.0.1 that misbehaves on demand. It speaks the
// WebSocket framing itself, below any library, so that a test can write what no
// well-behaved peer writes: frames with reserved bits or opcodes, bytes that are no
// frame at all, frames larger than any bound, messages split over continuation
// frames, a connection dropped in the middle of a frame. Frames it receives are
// read and unmasked, and it answers each REGISTER with 200 by itself, so an agent
// stays registered while a test attacks it. It listens on a port the system picks.
class HostileWssServer {
public:
    enum Opcode : quint8 {
        Continuation = 0x0,
        Text = 0x1,
        Binary = 0x2,
        Close = 0x8,
        Ping = 0x9,
        Pong = 0xA
    };

    explicit HostileWssServer(const TestPki::Issued& certificate);
    ~HostileWssServer();
    HostileWssServer(const HostileWssServer&) = delete;
    HostileWssServer& operator=(const HostileWssServer&) = delete;

    bool listen();
    // "wss://127.0.0.1:<port>/ws"
    QString url() const;

    // Every text message received, over all connections, in order.
    const QStringList& received() const { return _received; }
    // REGISTERs answered with 200, and how many connections completed the upgrade.
    int registrations() const { return _registrations; }
    int upgradedConnections() const { return _upgraded; }
    // Whether the latest upgraded connection is still open.
    bool connected() const;

    // --- what the server writes on the latest upgraded connection -------------
    // One frame with the given header bits, payload unmasked as a server sends it.
    void sendFrame(quint8 opcode, const QByteArray& payload, bool fin = true, quint8 rsv = 0);
    void sendText(const QByteArray& utf8) { sendFrame(Text, utf8); }
    // Bytes straight onto the TLS stream, framed or not.
    void sendRaw(const QByteArray& bytes);
    // A text frame of head + `fillBytes` copies of `fill` + tail, written as the
    // connection drains, so the server itself never holds the whole frame.
    void sendLargeText(const QByteArray& head, qint64 fillBytes, char fill, const QByteArray& tail);
    // A close frame with the code, then the end of the TLS stream.
    void closeWith(int code);
    // Drops the TCP connection without a close frame.
    void abort();

private:
    struct Connection;
    void onConnection(QSslSocket* socket);
    void onReadable(Connection& c);
    void onMessage(Connection& c, const QByteArray& payload);
    void drain(Connection& c);
    Connection* latest() const;
    static QByteArray frameHeader(quint8 opcode, quint64 length, bool fin, quint8 rsv);

    QSslConfiguration _ssl;
    std::unique_ptr<QObject> _context; // receiver of the sockets' signals
    std::unique_ptr<QSslServer> _server;
    quint16 _port = 0;
    std::vector<std::unique_ptr<Connection>> _connections;
    QStringList _received;
    int _registrations = 0;
    int _upgraded = 0;
};

} // namespace calvoro::testing
