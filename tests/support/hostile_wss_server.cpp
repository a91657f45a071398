/*
 * Accepts TLS connections, performs the WebSocket upgrade by hand and exchanges frames byte by
 * byte. onReadable() answers the upgrade request, then unpacks frames and hands finished messages
 * to onMessage(), which records them and answers a REGISTER on the same connection. Apart from the
 * upgrade answer and the reply to a close frame, output goes through a queue per connection, which
 * drain() empties as the socket makes room. Everything is driven by socket signals, so the test
 * has to run the Qt event loop for the server to move.
 */
#include "support/hostile_wss_server.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QSslServer>
#include <QSslSocket>

namespace calvoro::testing {

namespace {

// What the server keeps writing into the TLS socket at most, so that a large frame
// is produced as the client reads it rather than all at once.
constexpr qint64 kWriteWindow = 256 * 1024;

// 200 to a REGISTER: its Via, From, Call-ID and CSeq, a tagged To, and its Contact
// granted for ten minutes.
QByteArray okToRegister(const QString& request) {
    QByteArray out = "SIP/2.0 200 OK\r\n";
    // Copied lines keep the order of the request, which matters when it has several Via lines. The
    // split takes away each line end, so every copy adds it again. Header names must be spelled in
    // this long form and case to be found.
    for (const QString& line : request.split(QStringLiteral("\r\n"))) {
        const QByteArray bytes = line.toUtf8();
        if (bytes.startsWith("Via:") || bytes.startsWith("From:") || bytes.startsWith("Call-ID:") ||
            bytes.startsWith("CSeq:"))
            out += bytes + "\r\n";
        else if (bytes.startsWith("To:"))
            out += bytes + ";tag=hostile\r\n";
        else if (bytes.startsWith("Contact:"))
            out += bytes + ";expires=600\r\n";
    }
    return out + "Content-Length: 0\r\n\r\n";
}

} // namespace

// What the server knows of one accepted socket. Entries stay in _connections until the server is
// destroyed, and each has its own allocation, so the pointer that the signal hooks capture stays
// valid when the vector grows. The socket may go earlier; its QPointer then reads null.
struct HostileWssServer::Connection {
    QPointer<QSslSocket> socket;
    QByteArray in;         // bytes read and not yet consumed
    bool upgraded = false; // the handshake is done; `in` holds frames
    QByteArray message;    // continuation frames gathered so far
    QList<QByteArray> out; // pieces waiting for room in the socket's buffer
};

HostileWssServer::HostileWssServer(const TestPki::Issued& certificate)
    : _context(std::make_unique<QObject>()) {
    _ssl = QSslConfiguration::defaultConfiguration();
    _ssl.setLocalCertificate(certificate.certificate);
    _ssl.setPrivateKey(certificate.key);
    _ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
}

HostileWssServer::~HostileWssServer() {
    for (auto& c : _connections)
        if (c->socket) c->socket->abort();
    _context.reset(); // the sockets and every signal hook go first
    _server.reset();
}

bool HostileWssServer::listen() {
    _server = std::make_unique<QSslServer>();
    _server->setSslConfiguration(_ssl);
    // One signal may stand for several waiting connections, hence the loop.
    QObject::connect(_server.get(), &QSslServer::pendingConnectionAvailable, _context.get(), [this] {
        while (_server && _server->hasPendingConnections())
            if (auto* socket = qobject_cast<QSslSocket*>(_server->nextPendingConnection()))
                onConnection(socket);
    });
    // The port can be read back only once listening has succeeded; until then url() names port 0.
    if (!_server->listen(QHostAddress::LocalHost, 0)) return false;
    _port = _server->serverPort();
    return true;
}

QString HostileWssServer::url() const {
    return QStringLiteral("wss://127.0.0.1:%1/ws").arg(_port);
}

bool HostileWssServer::connected() const {
    const Connection* c = latest();
    return c && c->socket && c->socket->state() == QAbstractSocket::ConnectedState;
}

// Searches from the newest connection and skips those still in their handshake, but not those that
// have closed. With A open, B upgraded and since closed, and C still shaking hands, the result is
// B: what a test sends then goes nowhere rather than to A.
HostileWssServer::Connection* HostileWssServer::latest() const {
    for (auto it = _connections.rbegin(); it != _connections.rend(); ++it)
        if ((*it)->upgraded) return it->get();
    return nullptr;
}

void HostileWssServer::onConnection(QSslSocket* socket) {
    // The socket comes as a child of the server; moving it under _context lets the destructor
    // delete it together with the hooks, before the server.
    socket->setParent(_context.get());
    auto connection = std::make_unique<Connection>();
    connection->socket = socket;
    Connection* c = connection.get();
    _connections.push_back(std::move(connection));
    QObject::connect(socket, &QSslSocket::readyRead, _context.get(), [this, c] { onReadable(*c); });
    // drain() counts both the plain and the encrypted bytes still buffered, so progress on either
    // may make room for the next piece.
    QObject::connect(socket, &QSslSocket::bytesWritten, _context.get(), [this, c] { drain(*c); });
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, _context.get(), [this, c] { drain(*c); });
}

// TCP keeps no frame borders: one read may bring part of a frame or several. Bytes therefore
// gather in c.in, and the loop goes on taking frames off its front.
void HostileWssServer::onReadable(Connection& c) {
    if (!c.socket) return;
    c.in += c.socket->readAll();
    if (!c.upgraded) {
        const qsizetype end = c.in.indexOf("\r\n\r\n");
        if (end < 0) return;
        QByteArray key;
        // Splitting at the line feed leaves a carriage return at the end, which trimmed() removes.
        // The request line "GET /ws HTTP/1.1" has no colon and is passed over.
        for (const QByteArray& line : c.in.left(end).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 &&
                line.left(colon).trimmed().compare("Sec-WebSocket-Key", Qt::CaseInsensitive) == 0)
                key = line.mid(colon + 1).trimmed();
        }
        // Only the head and its blank line go; bytes after them are already frames and are read by
        // the loop below in this same call.
        c.in.remove(0, end + 4);
        // The client checks this value: SHA-1 over the key as sent, still in base64, followed by
        // the fixed text of the WebSocket standard.
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
                .toBase64();
        c.socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " +
                        accept + "\r\nSec-WebSocket-Protocol: sip\r\n\r\n");
        c.upgraded = true;
        ++_upgraded;
    }
    // Client frames: always masked; lengths beyond 1 MiB are not expected of a client.
    for (;;) {
        if (c.in.size() < 2) return;
        const auto b0 = quint8(c.in[0]), b1 = quint8(c.in[1]);
        // Seven bits hold lengths up to 125; 126 and 127 announce a big-endian length in the next
        // two or eight bytes. Bytes 01 2C after a 126 make 300.
        quint64 length = b1 & 0x7f;
        qsizetype at = 2;
        if (length == 126) {
            if (c.in.size() < 4) return;
            length = (quint64(quint8(c.in[2])) << 8) | quint8(c.in[3]);
            at = 4;
        } else if (length == 127) {
            if (c.in.size() < 10) return;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | quint8(c.in[2 + i]);
            at = 10;
        }
        const bool masked = b1 & 0x80;
        const qsizetype maskAt = at;
        if (masked) at += 4;
        if (quint64(c.in.size() - at) < length) return;
        QByteArray payload = c.in.mid(at, qsizetype(length));
        // Each byte is XORed with the mask byte at its index modulo 4: 0x7F under 0x37 gives 0x48,
        // "H". The mask is read from c.in, so the frame may be removed only afterwards.
        if (masked)
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = char(payload[i] ^ c.in[maskAt + (i % 4)]);
        c.in.remove(0, at + qsizetype(length));
        const quint8 opcode = b0 & 0x0f;
        if (opcode == Ping) {
            // A ping may come between the pieces of a split message, so c.message is left alone.
            c.out.append(frameHeader(Pong, quint64(payload.size()), true, 0) + payload);
            drain(c);
        } else if (opcode == Close) {
            // The reply repeats the client's payload, and with it the close code. It is written
            // straight to the socket, ahead of pieces still queued.
            c.socket->write(frameHeader(Close, quint64(payload.size()), true, 0) + payload);
            c.socket->disconnectFromHost();
            return;
        } else if (opcode == Text || opcode == Binary || opcode == Continuation) {
            c.message += payload;
            // The top bit marks the last frame of a message. "REGI" without it and "STER ..." with
            // it reach onMessage() as one text.
            if (b0 & 0x80) {
                onMessage(c, c.message);
                c.message.clear();
            }
        }
    }
}

void HostileWssServer::onMessage(Connection& c, const QByteArray& payload) {
    const QString text = QString::fromUtf8(payload);
    _received.append(text);
    if (text.startsWith(QLatin1String("REGISTER "))) {
        const QByteArray answer = okToRegister(text);
        c.out.append(frameHeader(Text, quint64(answer.size()), true, 0) + answer);
        drain(c);
        ++_registrations;
    }
}

// Builds an unmasked header in the shortest length form. Text with fin and rsv 0 starts with 0x81,
// with rsv 4 with 0xC1; a length of 300 follows as 7E 01 2C, one of 70000 as 7F and eight bytes
// ending in 01 11 70.
QByteArray HostileWssServer::frameHeader(quint8 opcode, quint64 length, bool fin, quint8 rsv) {
    QByteArray h;
    h += char((fin ? 0x80 : 0) | ((rsv & 0x7) << 4) | (opcode & 0x0f));
    if (length < 126) {
        h += char(length);
    } else if (length <= 0xffff) {
        h += char(126);
        h += char(length >> 8);
        h += char(length & 0xff);
    } else {
        h += char(127);
        for (int i = 7; i >= 0; --i)
            h += char((length >> (8 * i)) & 0xff);
    }
    return h;
}

// The header states the true payload length; a frame that lies about it has to go through
// sendRaw().
void HostileWssServer::sendFrame(quint8 opcode, const QByteArray& payload, bool fin, quint8 rsv) {
    sendRaw(frameHeader(opcode, quint64(payload.size()), fin, rsv) + payload);
}

void HostileWssServer::sendRaw(const QByteArray& bytes) {
    // With no upgraded connection the bytes are dropped without a sign.
    if (Connection* c = latest()) {
        c->out.append(bytes);
        drain(*c);
    }
}

void HostileWssServer::sendLargeText(const QByteArray& head, qint64 fillBytes, char fill,
                                     const QByteArray& tail) {
    Connection* c = latest();
    if (!c) return;
    c->out.append(frameHeader(Text, quint64(head.size() + fillBytes + tail.size()), true, 0) + head);
    // One shared chunk, queued many times: the queue holds a single copy of it.
    const QByteArray chunk(64 * 1024, fill);
    // For 153600 bytes this queues two chunks of 65536 and a last one of 22528.
    for (qint64 left = fillBytes; left > 0; left -= chunk.size())
        c->out.append(left >= chunk.size() ? chunk : chunk.left(qsizetype(left)));
    c->out.append(tail);
    drain(*c);
}

// Moves pieces from the queue to the socket while less than kWriteWindow is buffered there. The
// limit is checked before each piece and a piece is written whole, so the buffer can pass it by
// nearly one piece. A connection that is no longer open loses its queue.
void HostileWssServer::drain(Connection& c) {
    if (!c.socket || c.socket->state() != QAbstractSocket::ConnectedState) {
        c.out.clear();
        return;
    }
    while (!c.out.isEmpty() && c.socket->bytesToWrite() + c.socket->encryptedBytesToWrite() < kWriteWindow)
        c.socket->write(c.out.takeFirst());
}

void HostileWssServer::closeWith(int code) {
    QByteArray payload;
    // The code goes high byte first: 1000 becomes 03 E8.
    payload += char((code >> 8) & 0xff);
    payload += char(code & 0xff);
    sendFrame(Close, payload);
    if (Connection* c = latest(); c && c->socket) c->socket->disconnectFromHost();
}

void HostileWssServer::abort() {
    if (Connection* c = latest(); c && c->socket) {
        // Called after sendLargeText(), this cuts the connection inside the announced frame: the
        // pieces not yet written never leave.
        c->out.clear();
        c->socket->abort();
    }
}

} // namespace calvoro::testing
