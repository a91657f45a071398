/*
 * Terminates TLS in a QSslServer and, in Accept mode, passes each decrypted socket to a
 * QWebSocketServer that does no listening of its own; in the other modes it reads the upgrade
 * request by hand. Either way the request ends up in `_handshakes`, and Accept mode also adds a
 * client whose frames are collected by signal handlers. Everything is driven by signals, so the
 * test has to run the event loop after `listen` for anything to be recorded. The sockets and
 * handlers hang on `_context`, which `close` replaces to drop them all at once.
 */
#include "support/scripted_wss_server.h"

#include <QHostAddress>
#include <QNetworkRequest>
#include <QSslServer>
#include <QSslSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace calvoro::testing {

// The result is also empty for a header sent with an empty value, so `hasHeader` is what tells
// that from an absent one.
QByteArray ScriptedWssServer::Handshake::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

bool ScriptedWssServer::Handshake::hasHeader(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QByteArray ScriptedWssServer::Handshake::raw() const {
    QByteArray out;
    for (const auto& [n, v] : headers)
        out += n + ": " + v + "\r\n";
    return out;
}

ScriptedWssServer::ScriptedWssServer(const TestPki::Issued& certificate, Mode mode)
    : _mode(mode), _context(std::make_unique<QObject>()) {
    _ssl = QSslConfiguration::defaultConfiguration();
    _ssl.setLocalCertificate(certificate.certificate);
    _ssl.setPrivateKey(certificate.key);
    _ssl.setPeerVerifyMode(QSslSocket::VerifyNone); // clients bring no certificate
}

ScriptedWssServer::~ScriptedWssServer() {
    close();
}

bool ScriptedWssServer::listen() {
    // TLS is done here; the WebSocket server then only sees the decrypted stream.
    _sslServer = std::make_unique<QSslServer>();
    _sslServer->setSslConfiguration(_ssl);
    _sslServer->setHandshakeTimeout(10000);
    QObject::connect(_sslServer.get(), &QSslServer::pendingConnectionAvailable, _context.get(), [this] {
        // One signal may stand for several queued sockets, hence the loop.
        while (_sslServer && _sslServer->hasPendingConnections()) {
            auto* socket = qobject_cast<QSslSocket*>(_sslServer->nextPendingConnection());
            if (socket) onRawConnection(socket);
        }
    });
    if (_mode == Mode::Accept) {
        _wsServer =
            std::make_unique<QWebSocketServer>(QStringLiteral("scripted"), QWebSocketServer::NonSecureMode);
        _wsServer->setSupportedSubprotocols({QStringLiteral("sip")});
        QObject::connect(_wsServer.get(), &QWebSocketServer::newConnection, _context.get(), [this] {
            while (_wsServer && _wsServer->hasPendingConnections()) {
                QWebSocket* ws = _wsServer->nextPendingConnection();
                // Moves the socket from the WebSocket server to `_context`, so that its lifetime
                // ends when `close` replaces that object.
                ws->setParent(_context.get());
                Handshake h;
                const QNetworkRequest request = ws->request();
                for (const QByteArray& name : request.rawHeaderList())
                    h.headers.append({name, request.rawHeader(name)});
                h.subprotocol = ws->subprotocol();
                // Handshake and client are added together, so in Accept mode both lists share an
                // index until `close` empties `_clients` and keeps `_handshakes`.
                _handshakes.push_back(h);
                auto client = std::make_unique<Client>();
                client->socket = ws;
                // The handlers below keep this raw pointer. It stays valid while `_clients` grows
                // because the vector moves the owning pointers, not the Client objects.
                Client* c = client.get();
                _clients.push_back(std::move(client));
                QObject::connect(ws, &QWebSocket::textMessageReceived, _context.get(),
                                 [c](const QString& text) { c->texts.append(text); });
                QObject::connect(ws, &QWebSocket::binaryMessageReceived, _context.get(),
                                 [c](const QByteArray& bytes) { c->binaries.append(bytes); });
                QObject::connect(ws, &QWebSocket::disconnected, _context.get(),
                                 [c] { c->disconnected = true; });
            }
        });
    }
    // Port 0 lets the system choose, so the real number can be read only after this succeeds. The
    // handlers are connected before it, so no early connection is missed.
    if (!_sslServer->listen(QHostAddress::LocalHost, 0)) return false;
    _port = _sslServer->serverPort();
    return true;
}

void ScriptedWssServer::onRawConnection(QSslSocket* socket) {
    ++_tcpConnections;
    socket->setParent(_context.get());
    if (_mode == Mode::Accept) {
        _wsServer->handleConnection(socket);
        return;
    }
    // Refuse and Silent read the upgrade request themselves.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QSslSocket::readyRead, _context.get(), [this, socket, buffer] {
        // The request may arrive in pieces, so bytes gather until the blank line that ends the
        // headers; the buffer lives as long as this handler.
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        Handshake h;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        h.requestLine = lines.value(0).trimmed();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) h.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        _handshakes.push_back(h);
        buffer->clear();
        if (_mode == Mode::Refuse) {
            // The status is read for each request, so a test can change it between connections.
            // `disconnectFromHost` still sends the pending answer before it closes.
            socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(refuseStatus) +
                          " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        }
    });
}

void ScriptedWssServer::close() {
    // Aborting can emit `disconnected` at once, and that handler writes to the Client, so this
    // must come before `_clients` is cleared. The later swap of `_context` cuts the handlers that
    // still hold Client pointers. Calling `close` twice does no harm, as each server is checked
    // for null.
    for (auto& c : _clients)
        if (c->socket) c->socket->abort();
    if (_sslServer) _sslServer->close();
    if (_wsServer) _wsServer->close();
    _clients.clear();
    _context = std::make_unique<QObject>(); // drops every connection and signal hook
    _wsServer.reset();
    _sslServer.reset();
}

QString ScriptedWssServer::url(const QString& host) const {
    return QStringLiteral("wss://%1:%2/ws").arg(host).arg(_port);
}

void ScriptedWssServer::sendText(std::size_t index, const QString& text) {
    // An unknown index or a socket already deleted (the QPointer is then null) makes this a no-op,
    // as in the three methods below.
    if (Client* c = client(index); c && c->socket) c->socket->sendTextMessage(text);
}

void ScriptedWssServer::sendBinary(std::size_t index, const QByteArray& bytes) {
    if (Client* c = client(index); c && c->socket) c->socket->sendBinaryMessage(bytes);
}

void ScriptedWssServer::closeClient(std::size_t index, int code, const QString& reason) {
    if (Client* c = client(index); c && c->socket)
        c->socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

void ScriptedWssServer::abortClient(std::size_t index) {
    if (Client* c = client(index); c && c->socket) c->socket->abort();
}

} // namespace calvoro::testing
