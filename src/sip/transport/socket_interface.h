#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace calvoro::sip {

// One way of reaching the exchange (a WebSocket, a TCP connection). The socket
// transport is its only driver: it installs the three callbacks, calls connect,
// send and disconnect, and reads sip_uri and via_transport for the Via header.
//
// Sockets are shared between the configuration and the transport, so they are
// held by std::shared_ptr<SIPUASocketInterface>.
//
// Contract for implementations:
// - Every callback runs on the event loop, never from inside connect(), send()
//   or disconnect() of this socket except where noted below.
// - Invoke a copy of a callback (`auto cb = ondata; if (cb) cb(bytes);`): the
//   transport may replace the callbacks, or drop its hold on the socket, from
//   inside one.
// - No exception leaves a callback invocation point or a platform slot: catch,
//   log, go on.
// - connect() drops a previous connection of this socket silently: no
//   ondisconnect is reported for it, and late platform signals from it are
//   ignored. Exactly one ondisconnect is reported per connection attempt that
//   fails or per connection that closes; none after disconnect() has reported.
//   An attempt that cannot even be started reports its failure from inside
//   connect() (the transport holds such a report until connect() returns).
class SIPUASocketInterface {
public:
    // The connection opened.
    using ConnectCallback = std::function<void()>;
    // The connection closed or the attempt failed. `error` is informational (the
    // transport ignores it); `code` is the WebSocket close code, 500 for a failed
    // attempt (reason = the error text), 0 for a close through disconnect().
    using DisconnectCallback =
        std::function<void(SIPUASocketInterface* socket, bool error, int code, const QString& reason)>;
    // A received message: a WebSocket text message as its UTF-8 bytes, a binary
    // message as the bytes that came, a TCP stream cut into whole messages by their
    // Content-Length; nothing is re-encoded. Messages that are only white space are
    // not reported.
    using DataCallback = std::function<void(const QByteArray& data)>;

    virtual ~SIPUASocketInterface() = default;

    ConnectCallback onconnect;
    DisconnectCallback ondisconnect;
    DataCallback ondata;

    // "sip:host[:port];transport=wss" and the like.
    virtual QString sip_uri() const = 0;
    // The token written in Via headers and the generated Contact: "WSS", "WS", "TCP".
    virtual QString via_transport() const = 0;

    // Starts opening a connection unless one is open or opening; returns at once,
    // the outcome arrives through onconnect or ondisconnect.
    virtual void connect() = 0;
    // Closes the connection and reports that close once through ondisconnect
    // (code 0, reason "Client send disconnect"), synchronously; does nothing when
    // already closed.
    virtual void disconnect() = 0;
    // Queues the text for the open connection (written as UTF-8) and returns true;
    // returns false, without throwing, when no connection is open (still opening
    // or closed).
    virtual bool send(const QString& text) = 0;
    // True while an opening handshake is in progress.
    virtual bool isConnecting() const = 0;
};

} // namespace calvoro::sip
