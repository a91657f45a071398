/*
 * Carries SIP messages over a TCP byte stream. SIPUATcpSocket checks host and port, builds the
 * URI, and creates a SIPUATcpSocketImpl that drives one QTcpSocket and feeds what it reads to a
 * SipStreamFramer. The framer looks for the blank line that ends a message head, takes the body
 * length from Content-Length, and gives the message out once both parts are buffered. A framing
 * error ends the connection, because the start of the next message can no longer be found.
 */
#include "sip/transport/tcp_socket.h"

#include "sip/transport/connection_socket.h"

#include "base/errors.h"
#include "base/log.h"
#include "base/redact.h"
#include "sip/grammar/uri.h"
#include "sip/grammar/value.h"
#include "sip/message/configuration_error.h"
#include "sip/message/wire.h"

#include <QHostAddress>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QQueue>
#include <QTcpSocket>
#include <QTimer>

#include <exception>
#include <memory>

namespace calvoro::sip {

// ---------------------------------------------------------------------------
// SipStreamFramer

void SipStreamFramer::append(QByteArrayView bytes) {
    // After a failure further bytes are dropped until reset() clears the error.
    if (failed()) return;
    _buffer.append(bytes.data(), bytes.size());
}

void SipStreamFramer::reset() {
    _buffer.clear();
    _searchFrom = 0;
    _headEnd.reset();
    _bodyLength = 0;
    _error.clear();
}

bool SipStreamFramer::fail(const QString& reason) {
    _error = reason;
    // Without a known message boundary nothing more can be cut from these bytes.
    _buffer.clear();
    _headEnd.reset();
    return false;
}

// Returns the body length that the head declares, or nothing after recording the reason through
// fail(). headEnd counts the closing blank line, so the view ends with CR LF CR LF.
std::optional<qsizetype> SipStreamFramer::contentLength(qsizetype headEnd) {
    ContentLength length;
    const QByteArrayView head(_buffer.constData(), headEnd);
    qsizetype lineStart = head.indexOf("\r\n"); // the start line carries no header
    while (lineStart >= 0 && lineStart + 2 < head.size()) {
        lineStart += 2;
        qsizetype lineEnd = head.indexOf("\r\n", lineStart);
        if (lineEnd < 0) lineEnd = head.size();
        // A folded value continues on lines that begin with a blank.
        QByteArray line = head.sliced(lineStart, lineEnd - lineStart).toByteArray();
        // Joins the folded lines before the name is looked up: "Content-Length:" followed by a
        // line " 12" is read as one header with the value 12. The blank line that ends the head
        // begins with CR, so it is not taken for a continuation.
        while (lineEnd + 2 < head.size() && isWsp(head[lineEnd + 2])) {
            const qsizetype next = head.indexOf("\r\n", lineEnd + 2);
            const qsizetype end = next < 0 ? head.size() : next;
            line += ' ';
            line += head.sliced(lineEnd + 2, end - lineEnd - 2);
            lineEnd = end;
        }
        // Requires at least one character before the colon. All matching headers go into the same
        // object, which is how two different values are noticed.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && ContentLength::isName(trimmedWsp(QByteArrayView(line).first(colon))))
            length.read(QByteArrayView(line).sliced(colon + 1));
        // Left on the CR, since the loop itself steps over the two bytes. At the closing empty
        // line lineStart + 2 equals the size of the head, and the loop ends.
        lineStart = lineEnd;
    }
    switch (length.status()) {
    case ContentLength::Status::Absent:
    case ContentLength::Status::Bytes:
        break;
    case ContentLength::Status::Conflicting:
        fail(QStringLiteral("two different Content-Length values"));
        return std::nullopt;
    case ContentLength::Status::Invalid:
    case ContentLength::Status::TooLarge:
        fail(QStringLiteral("invalid Content-Length \"%1\"").arg(QString::fromLatin1(length.badValue())));
        return std::nullopt;
    }
    const qint64 n = length.bytes();
    // Checked as soon as the head is read, so an oversized body fails at once instead of being
    // collected first.
    if (n > kMaxBodyBytes) {
        fail(QStringLiteral("body of %1 bytes is over the limit of %2").arg(n).arg(kMaxBodyBytes));
        return std::nullopt;
    }
    return qsizetype(n);
}

// Cuts one message off the front of the buffer. An empty result means either that more bytes are
// needed or that framing failed, which failed() tells apart. One read can bring several messages,
// so the caller repeats the call until nothing comes.
std::optional<QByteArray> SipStreamFramer::next() {
    if (failed()) return std::nullopt;
    // A set _headEnd means that an earlier call read this head and is waiting for the body, so the
    // head is not parsed again.
    if (!_headEnd) {
        // CR LF between messages are keep-alives (RFC 5626); a start line never begins
        // with one.
        qsizetype skip = 0;
        while (skip < _buffer.size() && (_buffer[skip] == '\r' || _buffer[skip] == '\n'))
            ++skip;
        if (skip > 0) {
            _buffer.remove(0, skip);
            _searchFrom = 0;
        }
        // Goes back three bytes because the four-byte end mark may be split between reads. If 100
        // bytes were searched and the last three were CR LF CR, the search resumes at 97 and finds
        // the mark when the LF arrives.
        const qsizetype at = _buffer.indexOf("\r\n\r\n", qMax<qsizetype>(0, _searchFrom - 3));
        if (at < 0) {
            _searchFrom = _buffer.size();
            if (_buffer.size() > kMaxHeadBytes)
                fail(QStringLiteral("no end of the message head within %1 bytes").arg(kMaxHeadBytes));
            return std::nullopt;
        }
        // A long head can arrive complete in one read and so miss the test above; the limit is
        // applied here as well.
        if (at + 4 > kMaxHeadBytes) {
            fail(QStringLiteral("message head over the limit of %1 bytes").arg(kMaxHeadBytes));
            return std::nullopt;
        }
        const std::optional<qsizetype> length = contentLength(at + 4);
        if (!length) return std::nullopt;
        _headEnd = at + 4;
        _bodyLength = *length;
    }
    // A head of 300 bytes with a body of 120 needs 420. If 500 are buffered, 80 stay for the next
    // message.
    const qsizetype total = *_headEnd + _bodyLength;
    if (_buffer.size() < total) return std::nullopt;
    QByteArray message = _buffer.left(total);
    _buffer.remove(0, total);
    _headEnd.reset();
    _bodyLength = 0;
    _searchFrom = 0;
    return message;
}

// ---------------------------------------------------------------------------
// One connection: the platform socket, the framer, the send queue and the single
// close report.

class SIPUATcpSocketImpl final : public PlatformConnection<QTcpSocket> {
public:
    SIPUATcpSocketImpl(TimerService& timers, QString host, quint16 port, QString name, int messageDelay,
                       int openTimeoutMs)
        : PlatformConnection(timers, QStringLiteral("TcpSocket"), std::move(name), messageDelay,
                             openTimeoutMs),
          _host(std::move(host)), _port(port) {}

    void connect(const TcpSocketSettings&) {
        beginOpening(QStringLiteral("connecting"));
        _socket = std::make_unique<QTcpSocket>();
        // With this object as the context, Qt drops the connections when it is destroyed.
        QObject::connect(_socket.get(), &QTcpSocket::connected, this, [this] { markOpen(); });
        QObject::connect(_socket.get(), &QTcpSocket::readyRead, this, [this] { handleReadyRead(); });
        QObject::connect(_socket.get(), &QTcpSocket::errorOccurred, this,
                         [this](QAbstractSocket::SocketError) { handleError(); });
        QObject::connect(_socket.get(), &QTcpSocket::disconnected, this, [this] { handleDisconnected(); });
        // Opened on a later turn of the event loop: connectToHost may report an
        // immediate failure from inside itself, and nothing may be reported from
        // inside the socket's connect().
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The attempt may have ended between queuing this call and running it.
                if (_state != State::Opening) return;
                Log::info(logcat::transport(), QStringLiteral("connect ") + _name);
                _socket->connectToHost(_host, _port);
            },
            Qt::QueuedConnection);
    }

private:
    // Qt sends what is still waiting to be written before it closes the connection.
    void closeGracefully() override { _socket->disconnectFromHost(); }
    // QTcpSocket returns -1 on an error. Any other result means the bytes were accepted for
    // sending, not that they arrived.
    bool write(const QString& text) override { return _socket->write(text.toUtf8()) >= 0; }

    void handleReadyRead() {
        if (_state != State::Open) return;
        _framer.append(_socket->readAll());
        // The state is tested on each turn because onData may close the connection while messages
        // are still buffered.
        while (_state == State::Open) {
            std::optional<QByteArray> message = _framer.next();
            if (!message) break;
            auto cb = onData;
            if (cb) invokeGuarded("onData", [&] { cb(*message); });
        }
        // Messages that came whole before the malformed part have been delivered by now.
        if (_state == State::Open && _framer.failed()) {
            Log::error(logcat::transport(), QStringLiteral("TcpSocket ") + _name +
                                                QStringLiteral(" stream error: ") + _framer.error());
            // Reported before abort(), so that the owner gets the framing error as the reason and
            // not the close that abort() causes. The report may have let go of _socket, hence the
            // test that follows.
            finish(500, QStringLiteral("malformed SIP stream: ") + _framer.error());
            if (_socket) _socket->abort();
        }
    }

    void handleError() {
        if (_state == State::Opening) {
            finish(500, describeError());
        } else if (_state == State::Open) {
            // A lost connection (the peer closed it included) ends here or in
            // disconnected(), whichever comes first.
            const QString reason = describeError();
            Log::debug(logcat::transport(),
                       QStringLiteral("TcpSocket ") + _name + QStringLiteral(" error: ") + reason);
            // An error that leaves the socket connected is logged, and the connection stays in
            // use.
            if (_socket->state() != QAbstractSocket::ConnectedState) finish(500, reason);
        }
    }

    void handleDisconnected() {
        if (_state == State::Closed) return;
        if (_framer.buffered() > 0)
            Log::debug(logcat::transport(),
                       QStringLiteral("TcpSocket %1 closed with %2 bytes of an unfinished message")
                           .arg(_name)
                           .arg(_framer.buffered()));
        // TCP has no close code, so an orderly close by the peer is reported with 500 too.
        finish(500, describeError());
    }

    QString describeError() const {
        // UnknownSocketError is also the value a socket has before any error, so it is answered
        // with the fixed text below.
        if (_socket && _socket->error() != QAbstractSocket::UnknownSocketError) return _socket->errorString();
        return QStringLiteral("The remote host closed the connection");
    }

    QString _host;
    quint16 _port = 0;
    SipStreamFramer _framer;
};

// ---------------------------------------------------------------------------

SIPUATcpSocket::SIPUATcpSocket(TimerService& timers, const QString& host, const QString& port,
                               TcpSocketSettings settings)
    : ConnectionSocket(QStringLiteral("TcpSocket"), timers, 1), _host(host), _port(port),
      _tcpSocketSettings(settings) {
    Log::debug(logcat::transport(),
               QStringLiteral("new() [host:") + host + QStringLiteral(":") + port + QStringLiteral("]"));
    // "[::1]" becomes "::1", the form used for connecting; the brackets return in the URI.
    const QString bareHost = withoutIPv6Brackets(host);
    // The host must not be empty or contain blanks, control characters, "/" or "@", as it is
    // written unescaped into the URI.
    bool hostOk = !bareHost.isEmpty();
    for (QChar c : bareHost)
        hostOk = hostOk && c.unicode() > 0x20 && c.unicode() != 0x7f && c != QLatin1Char('/') &&
                 c != QLatin1Char('@');
    if (!hostOk)
        throw ConfigurationError(QStringLiteral("host"), Value(host.isEmpty() ? Value() : Value(host)));

    // At most five digits, so toUInt() cannot overflow. Signs and blanks are refused.
    bool portOk = !port.isEmpty() && port.size() <= 5;
    for (QChar c : port)
        portOk = portOk && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const uint portNumber = portOk ? port.toUInt() : 0;
    // "0" and "70000" pass the digit test and are refused here.
    if (!portOk || portNumber < 1 || portNumber > 65535)
        throw ConfigurationError(QStringLiteral("port"), port.isEmpty() ? Value() : Value(port));
    _portNumber = quint16(portNumber);
    // Replaces the host as given, so logName() and createConnection() work with the form without
    // brackets.
    _host = bareHost;

    // An IPv6 address is bracketed in the URI.
    const bool ipv6 = bareHost.contains(QLatin1Char(':'));
    // Host "::1" and port "5060" give "sip:[::1]:5060;transport=tcp".
    _sip_uri = QStringLiteral("sip:") +
               (ipv6 ? QStringLiteral("[") + bareHost + QStringLiteral("]") : bareHost) +
               QStringLiteral(":") + port + QStringLiteral(";transport=tcp");
    Log::debug(logcat::transport(), QStringLiteral("TCPC SIP URI: ") + _sip_uri);
    _via_transport = QStringLiteral("TCP");
}

QString SIPUATcpSocket::logName() const {
    return _host + QStringLiteral(":") + _port;
}

SocketConnection* SIPUATcpSocket::createConnection() {
    // A new object brings an empty framer, so the rest of a message cut off on an earlier
    // connection cannot mix with the new stream.
    return new SIPUATcpSocketImpl(_timers, _host, _portNumber, logName(), messageDelay, openTimeoutMs);
}

void SIPUATcpSocket::startConnection(SocketConnection& connection) {
    // The cast relies on the connection having come from createConnection() above, which makes
    // this type.
    static_cast<SIPUATcpSocketImpl&>(connection).connect(_tcpSocketSettings);
}

} // namespace calvoro::sip
