#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace calvoro::sip {

// Which kind of socket the facade builds, and the transport named in a generated
// Contact URI. The order is part of the contract (TCP first).
enum class TransportType { TCP, WS };

// "TransportType.TCP", "TransportType.WS".
inline QString toString(TransportType type) {
    switch (type) {
    case TransportType::TCP:
        return QStringLiteral("TransportType.TCP");
    case TransportType::WS:
        return QStringLiteral("TransportType.WS");
    }
    return QStringLiteral("TransportType.WS");
}

// Options of the WebSocket socket.
struct WebSocketSettings {
    // Headers added to the opening handshake, in this order (name, value). They
    // carry the bearer authorization and the application token: log them only
    // through redactHeaders (sip/redact.h).
    QList<QPair<QString, QString>> extraHeaders;
};

// Options of the TCP socket; none that the stack reads yet.
struct TcpSocketSettings {};

} // namespace calvoro::sip
