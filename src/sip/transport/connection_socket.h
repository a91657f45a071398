#pragma once

#include "base/guard.h"
#include "base/log.h"
#include "base/redact.h"
#include "base/timer_service.h"
#include "sip/transport/socket_interface.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>

namespace calvoro::sip {

// The bounds of one received SIP message, over TCP and WebSocket alike: larger ones
// are refused before they are parsed.
inline constexpr qsizetype kMaxSipHeadBytes = 64 * 1024;
inline constexpr qsizetype kMaxSipBodyBytes = 4 * 1024 * 1024;

// Runs a callback of the layer above; nothing it throws unwinds into Qt.
template <class F> void invokeGuarded(const char* where, F&& f) noexcept {
    guard(
        logcat::transport(), [where] { return QLatin1String(where) + QStringLiteral(": callback"); },
        std::forward<F>(f));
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

// A connection over a Qt socket (QWebSocket or QTcpSocket): the platform-independent
// part of its life. It opens within a deadline, writes the queued texts strictly in
// order (one per messageDelay), reports its end once, and retires gracefully. The
// derived class owns the platform signals and calls markOpen, deliver and finish.
template <class Socket> class PlatformConnection : public QObject, public SocketConnection {
public:
    bool isConnecting() const override { return _state == State::Opening; }

    void send(const QString& text) override {
        if (_state != State::Open) return;
        _queue.enqueue(text);
        handleQueue();
    }

    // Closes, detaches and lets the object go: once the platform connection has
    // closed (so that a close handshake or pending writes can finish), at the latest
    // after two seconds. Safe from inside one of this object's own callbacks; after
    // it, the object no longer uses the timer service.
    void retire() override {
        const bool graceful =
            _state == State::Open && _socket && _socket->state() == QAbstractSocket::ConnectedState;
        detachCallbacks();
        close();
        if (graceful) {
            QObject::connect(_socket.get(), &Socket::disconnected, this, &QObject::deleteLater);
            QTimer::singleShot(2000, this, &QObject::deleteLater);
        } else {
            deleteLater();
        }
    }

protected:
    enum class State { Opening, Open, Closed };

    // `kind` and `name` only serve log lines ("TcpSocket", the redacted address).
    PlatformConnection(TimerService& timers, QString kind, QString name, int messageDelay, int openTimeoutMs)
        : _timers(timers), _kind(std::move(kind)), _name(std::move(name)), _messageDelay(messageDelay),
          _openTimeoutMs(openTimeoutMs) {}

    ~PlatformConnection() override {
        _state = State::Closed;
        clearTimer(_timers, _queueTimer);
        clearTimer(_timers, _openTimer);
        if (_socket) {
            _socket->disconnect(this);
            _socket->abort();
        }
    }

    // Starts the open deadline; `what` names the step that timed out.
    void beginOpening(const QString& what) {
        _state = State::Opening;
        handleQueue();
        _openTimer = setTimeout(
            _timers,
            [this, what] {
                _openTimer = kNoTimer;
                if (_state != State::Opening) return;
                finish(500, QStringLiteral("%1 timed out after %2 ms").arg(what).arg(_openTimeoutMs));
                if (_socket) _socket->abort();
            },
            _openTimeoutMs);
    }

    // Closes the connection; what the platform reports afterwards is not passed on.
    void close() {
        const bool wasLive = _state != State::Closed;
        _state = State::Closed;
        clearTimer(_timers, _queueTimer);
        clearTimer(_timers, _openTimer);
        _queue.clear();
        if (_socket && wasLive) {
            if (_socket->state() == QAbstractSocket::ConnectedState)
                closeGracefully(); // what is already written still goes out
            else
                _socket->abort();
        }
    }

    // The platform connection is open.
    void markOpen() {
        if (_state != State::Opening) return;
        clearTimer(_timers, _openTimer);
        _state = State::Open;
        auto cb = onOpen;
        if (cb) invokeGuarded("onOpen", cb);
    }

    void deliver(const QByteArray& data) {
        if (_state != State::Open) return;
        auto cb = onData;
        if (cb) invokeGuarded("onData", [&] { cb(data); });
    }

    // Reports the end of this connection, once.
    void finish(int code, const QString& reason) {
        if (_state == State::Closed) return;
        _state = State::Closed;
        clearTimer(_timers, _queueTimer);
        clearTimer(_timers, _openTimer);
        _queue.clear();
        auto cb = onClose;
        if (cb) invokeGuarded("onClose", [&] { cb(code, reason); });
    }

    // A close that lets pending writes finish (a close handshake where there is one).
    virtual void closeGracefully() = 0;
    // Writes one text to the open platform connection; false when it refused it.
    virtual bool write(const QString& text) = 0;

    TimerService& _timers;
    QString _kind;
    QString _name;
    State _state = State::Opening;
    std::unique_ptr<Socket> _socket;

private:
    void handleQueue() {
        if (_queueTimer != kNoTimer || _queue.isEmpty()) return;
        _queueTimer = setTimeout(
            _timers,
            [this] {
                _queueTimer = kNoTimer;
                writeNext();
            },
            _messageDelay);
    }

    void writeNext() {
        if (_state != State::Open || _queue.isEmpty()) return;
        const QString text = _queue.dequeue();
        if (!write(text))
            Log::error(logcat::transport(), _kind + QLatin1Char(' ') + _name +
                                                QStringLiteral(" write failed: ") + _socket->errorString());
        if (logcat::transport().isDebugEnabled())
            Log::debug(logcat::transport(), QStringLiteral("send: \n\n") + redactSipText(text));
        handleQueue();
    }

    int _messageDelay = 0;
    int _openTimeoutMs = 30000;
    QQueue<QString> _queue;
    TimerId _queueTimer = kNoTimer;
    TimerId _openTimer = kNoTimer;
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

    // Milliseconds each queued text waits before it is written (0: the next turn of
    // the event loop). Taken by the next connection.
    int messageDelay = 0;
    // How long opening may take before the attempt counts as failed. Taken by the
    // next connection.
    int openTimeoutMs = 30000;

    void connect() override;
    void disconnect() override;
    bool send(const QString& text) override;
    bool isConnecting() const override;

protected:
    // `kind` names the socket in log lines ("WebSocket", "TcpSocket"). `timers` must
    // outlive the socket.
    ConnectionSocket(QString kind, TimerService& timers, int messageDelay)
        : messageDelay(messageDelay), _timers(timers), _kind(std::move(kind)) {}

    // The socket's name for log lines; never a secret.
    virtual QString logName() const = 0;
    // A new connection object, not started yet; it may throw.
    virtual SocketConnection* createConnection() = 0;
    // Starts the connection once its callbacks are wired; it may throw.
    virtual void startConnection(SocketConnection& connection) = 0;

    TimerService& _timers;

private:
    void onConnectionOpen();
    void onConnectionData(const QByteArray& data);
    void onConnectionClose(int code, const QString& reason);
    // A connection that could not be made or started: reported as a failed attempt.
    void failToStart(const QString& error);
    // Detaches the current connection object without a report.
    void dropConnection();
    QString described(const QString& what) const;

    QString _kind;
    SocketConnection* _connection = nullptr; // owned; retired rather than deleted
    bool _connected = false;
};

} // namespace calvoro::sip
