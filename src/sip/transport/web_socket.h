#pragma once

#include "base/timer_service.h"
#include "sip/transport/connection_socket.h"
#include "sip/transport/transport_type.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace calvoro::sip {

class SIPUAWebSocketImpl;

// The parts of a WebSocket URL the socket uses.
struct WebSocketUrl {
    QUrl url;                   // what the connection opens
    QString scheme;             // "ws" or "wss"
    QString host;               // as the SIP grammar read it ("[2001:db8::1]" keeps its brackets)
    std::optional<qint64> port; // when the URL names one
};

// Checks a WebSocket URL. The text has to be an absolute URI whose scheme is exactly
// "ws" or "wss" (lower case) with a host, and a URL the platform can open to that same
// host. Anything else - an empty text included - throws ConfigurationError for the
// parameter "webSocketUrl"; there is no default to fall back on. The URL in the
// message is redacted.
WebSocketUrl parseWebSocketUrl(const QString& url);

// SIP over a WebSocket (RFC 7118), the way the application reaches the exchange.
//
// Each connect() makes a new connection object (SIPUAWebSocketImpl) with its own send
// queue; the handshake offers the sub-protocol "sip" and carries the settings' extra
// headers (the bearer authorization and the application token, which never reach the
// log). Over wss the connection uses the application's default TLS configuration
// (QSslConfiguration::defaultConfiguration() at the time of the connect) with
// certificate and host-name verification always on; a certificate that does not verify
// fails the attempt.
//
// Outcomes, through the callbacks of SIPUASocketInterface:
//   - the connection opens                    onconnect
//   - the attempt fails (refused, TLS, HTTP   ondisconnect(code 500, the error text)
//     status other than 101, timed out)
//   - the exchange closes the connection      ondisconnect(the close code, the close reason;
//                                             1006 when it went without a close frame)
//   - disconnect()                            ondisconnect(0, "Client send disconnect")
// Text frames are handed on as their UTF-8 bytes, binary frames as they came. A
// message is bounded as over TCP: a frame or a message beyond the head and body limits
// closes the connection (code 1009) before it is buffered, and one whose head has no
// end within kMaxSipHeadBytes is dropped, unparsed; both are logged.
class SIPUAWebSocket final : public ConnectionSocket {
public:
    // Throws ConfigurationError for a URL that parseWebSocketUrl refuses. `timers`
    // must outlive the socket.
    SIPUAWebSocket(TimerService& timers, const QString& url, WebSocketSettings settings = {});

    const QString& url() const { return _url; }
    const WebSocketSettings& webSocketSettings() const { return _webSocketSettings; }
    QString sip_uri() const override { return _sip_uri; }
    QString via_transport() const override { return _via_transport; }

protected:
    QString logName() const override; // the URL, redacted
    SocketConnection* createConnection() override;
    void startConnection(SocketConnection& connection) override;

private:
    QString _url;
    QUrl _qurl;
    QString _sip_uri;
    QString _via_transport;
    WebSocketSettings _webSocketSettings;
};

} // namespace calvoro::sip
