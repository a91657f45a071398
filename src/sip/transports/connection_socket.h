#pragma once

#include "sip/log.h"
#include "sip/transports/socket_interface.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>

namespace calvoro::sip {

// Runs a callback of the layer above; nothing it throws unwinds into Qt.
template <class F> void invokeGuarded(const char* where, F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        Log::error(logcat::transport(),
                   QStringLiteral("%1: callback failed: %2").arg(QLatin1String(where), QString::fromUtf8(e.what())));
    } catch (...) {
        Log::error(logcat::transport(), QStringLiteral("%1: callback failed").arg(QLatin1String(where)));
    }
}

// One connection, from its attempt to its close: what a socket makes anew at each
// connect(). It reports its outcome through the three callbacks, each at most once
// per state change, and never from inside a call made on it.
class SocketConnection {
public:
    virtual ~SocketConnection() = default;

    std::function<void()> onOpen;
    std::function<void(const QByteArray&)> onData;
    std::function<void(int code, const QString& reason)> onClose;

    virtual bool isConnecting() const = 0;
    // Queues a text while open; does nothing otherwise.
    virtual void send(const QString& text) = 0;
    // Closes without a further report and lets the object go once the event loop is
    // back (it may be on the call stack).
    virtual void retire() = 0;

protected:
    // After this nothing more is reported to the socket.
    void detachCallbacks() {
        onOpen = nullptr;
        onData = nullptr;
        onClose = nullptr;
    }
};

// What the WebSocket and TCP sockets share: a new connection object per connect(),
// the open state, the gate on send, and the reports to the transport (one close per
// connection, none from a connection that was replaced).
class ConnectionSocket : public SIPUASocketInterface {
public:
    ~ConnectionSocket() override;
    ConnectionSocket(const ConnectionSocket&) = delete;
    ConnectionSocket& operator=(const ConnectionSocket&) = delete;

    bool isConnected() const { return _connected; }

    void connect() override;
    void disconnect() override;
    bool send(const QString& text) override;
    bool isConnecting() const override;

protected:
    // `kind` names the socket in log lines ("WebSocket", "TcpSocket").
    explicit ConnectionSocket(QString kind) : _kind(std::move(kind)) {}

    // The socket's name for log lines; never a secret.
    virtual QString logName() const = 0;
    // A new connection object, not started yet; it may throw.
    virtual SocketConnection* createConnection() = 0;
    // Starts the connection once its callbacks are wired; it may throw.
    virtual void startConnection(SocketConnection& connection) = 0;

private:
    void onConnectionOpen();
    void onConnectionData(const QByteArray& data);
    void onConnectionClose(int code, const QString& reason);
    // Detaches the current connection object without a report.
    void dropConnection();
    QString described(const QString& what) const;

    QString _kind;
    SocketConnection* _connection = nullptr; // owned; retired rather than deleted
    bool _connected = false;
};

} // namespace calvoro::sip
