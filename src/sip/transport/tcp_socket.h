#pragma once

#include "base/timer_service.h"
#include "sip/transport/connection_socket.h"
#include "sip/transport/transport_type.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace calvoro::sip {

class SIPUATcpSocketImpl;

// Cuts whole SIP messages out of a byte stream (RFC 3261 section 18.3): the head ends
// at the first empty line, and Content-Length (or its compact form "l") gives the
// number of body bytes that follow; without one the body is empty. Content-Length is
// read by the rule the parser reads it by (ContentLength, sip/message/wire.h): the
// same value repeated is that value. CR LF before a start line (keep-alives) are
// skipped. A stream that cannot be cut any more - a Content-Length that is not a
// number, two that differ, a head or a body beyond the limits - puts the framer in
// error for good: the connection has to be dropped.
class SipStreamFramer {
public:
    static constexpr qsizetype kMaxHeadBytes = kMaxSipHeadBytes;
    static constexpr qsizetype kMaxBodyBytes = kMaxSipBodyBytes;

    void append(QByteArrayView bytes);
    // The next whole message, as the bytes that came; none until more bytes arrive,
    // and always none once in error.
    std::optional<QByteArray> next();

    bool failed() const { return !_error.isEmpty(); }
    const QString& error() const { return _error; }
    // Bytes held that are not yet part of a whole message.
    qsizetype buffered() const { return _buffer.size(); }
    void reset();

private:
    bool fail(const QString& reason);
    // Content-Length of the head _buffer[0, headEnd); none (and error set) when invalid.
    std::optional<qsizetype> contentLength(qsizetype headEnd);

    QByteArray _buffer;
    qsizetype _searchFrom = 0;         // where the search for the empty line goes on
    std::optional<qsizetype> _headEnd; // just past the empty line, once found
    qsizetype _bodyLength = 0;
    QString _error;
};

// SIP over a plain TCP connection (selectable through TransportType::TCP; the
// application itself uses the WebSocket).
//
// Each received message is handed on whole (see SipStreamFramer), however the stream
// chunked it; texts are written as UTF-8. The end of the stream is reported like a
// failure, so the transport reconnects:
//   - the connection opens                       onconnect
//   - the attempt fails (refused, unresolved,     ondisconnect(code 500, the error text)
//     timed out)
//   - the peer closes, the stream fails, or it    ondisconnect(code 500, the error text)
//     cannot be framed
//   - disconnect()                               ondisconnect(0, "Client send disconnect")
class SIPUATcpSocket final : public ConnectionSocket {
public:
    // Throws ConfigurationError for an empty host (parameter "host") or a port that is
    // not a decimal number from 1 to 65535 (parameter "port"). `timers` must outlive
    // the socket.
    SIPUATcpSocket(TimerService& timers, const QString& host, const QString& port,
                   TcpSocketSettings settings = {});

    const QString& host() const { return _host; }
    const QString& port() const { return _port; }
    QString sip_uri() const override { return _sip_uri; }
    QString via_transport() const override { return _via_transport; }

protected:
    QString logName() const override;
    SocketConnection* createConnection() override;
    void startConnection(SocketConnection& connection) override;

private:
    QString _host;
    QString _port;
    quint16 _portNumber = 0;
    QString _sip_uri;
    QString _via_transport;
    TcpSocketSettings _tcpSocketSettings;
};

} // namespace calvoro::sip
