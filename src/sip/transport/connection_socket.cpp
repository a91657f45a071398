/*
 * Turns the life of one connection object at a time into connect, data and disconnect reports for
 * the layer above. connect() creates the object, wires its callbacks and starts it; from then on
 * open, data and close arrive through those callbacks. Two fields hold the state: _connection is
 * set from the attempt until its end, while _connected is true only between open and close.
 * Whichever way a connection ends, its object is detached before the end is reported, so a handler
 * may call connect() again at once.
 */
#include "sip/transport/connection_socket.h"

namespace calvoro::sip {

ConnectionSocket::~ConnectionSocket() {
    // The socket may go from inside one of the connection's callbacks.
    dropConnection();
}

QString ConnectionSocket::described(const QString& what) const {
    return _kind + QLatin1Char(' ') + logName() + QLatin1Char(' ') + what;
}

bool ConnectionSocket::isConnecting() const {
    return _connection && _connection->isConnecting();
}

void ConnectionSocket::connect() {
    Log::debug(logcat::transport(), QStringLiteral("connect()"));
    if (_connected) {
        Log::debug(logcat::transport(), described(QStringLiteral("is already connected")));
        return;
    }
    if (isConnecting()) {
        Log::debug(logcat::transport(), described(QStringLiteral("is connecting")));
        return;
    }
    // A previous connection object is already finished (its close was reported);
    // drop it without a further report.
    dropConnection();

    Log::debug(logcat::transport(), QStringLiteral("connecting to ") + _kind + QLatin1Char(' ') + logName());
    try {
        _connection = createConnection();
        // The callbacks capture a bare this, which holds because dropConnection() retires the
        // object, and retiring detaches them. They must be wired before startConnection(), or an
        // early outcome would be lost.
        _connection->onOpen = [this] { onConnectionOpen(); };
        _connection->onData = [this](const QByteArray& data) { onConnectionData(data); };
        _connection->onClose = [this](int code, const QString& reason) {
            Log::debug(logcat::transport(), QStringLiteral("Closed [%1, %2]!").arg(code).arg(reason));
            onConnectionClose(code, reason);
        };
        startConnection(*_connection);
    } catch (const std::exception& e) {
        failToStart(QString::fromUtf8(e.what()));
    } catch (...) {
        failToStart(QStringLiteral("unknown error"));
    }
}

void ConnectionSocket::failToStart(const QString& error) {
    Log::error(logcat::transport(), described(QStringLiteral("error: ")) + error);
    _connected = false;
    dropConnection();
    // The attempt ended before it began, and still owes its one close: without it the
    // transport would wait in "connecting" with no timer to try again.
    auto cb = ondisconnect;
    // Only this report passes true as its second argument. An open deadline that expires also
    // carries code 500, but comes through onConnectionClose() with false.
    if (cb) invokeGuarded("ondisconnect", [&] { cb(this, true, 500, error); });
}

// Tests _connection rather than _connected, so it also cancels an attempt that is still opening.
void ConnectionSocket::disconnect() {
    Log::debug(logcat::transport(), QStringLiteral("disconnect()"));
    if (!_connection) return; // already closed, and reported
    _connected = false;
    guard(
        logcat::transport(), [this] { return QStringLiteral("close() | closing the ") + _kind; },
        [this] { dropConnection(); });
    Log::debug(logcat::transport(), described(QStringLiteral("closed")));
    auto cb = ondisconnect;
    if (cb)
        invokeGuarded("ondisconnect", [&] { cb(this, false, 0, QStringLiteral("Client send disconnect")); });
}

bool ConnectionSocket::send(const QString& text) {
    Log::debug(logcat::transport(), QStringLiteral("send()"));
    if (!_connected || !_connection) {
        Log::debug(logcat::transport(),
                   QStringLiteral("send() | ") + described(QStringLiteral("is not open, message not sent")));
        return false;
    }
    _connection->send(text);
    // True means handed over, not sent: PlatformConnection queues the text, and a later write
    // failure is only logged.
    return true;
}

void ConnectionSocket::onConnectionOpen() {
    _connected = true;
    Log::debug(logcat::transport(), described(QStringLiteral("connected")));
    auto cb = onconnect;
    if (cb) invokeGuarded("onconnect", cb);
}

void ConnectionSocket::onConnectionData(const QByteArray& data) {
    Log::debug(logcat::transport(), QStringLiteral("received %1 bytes").arg(data.size()));
    // A 4-byte "\r\n\r\n" trims to nothing and stops here; other data goes on untrimmed.
    if (data.trimmed().isEmpty()) {
        Log::debug(logcat::transport(), QStringLiteral("received white space only, ignored"));
        return;
    }
    auto cb = ondata;
    if (cb) invokeGuarded("ondata", [&] { cb(data); });
}

void ConnectionSocket::onConnectionClose(int code, const QString& reason) {
    _connected = false;
    // The connection object is finished; it goes once its callback has returned.
    dropConnection();
    Log::debug(logcat::transport(), described(QStringLiteral("closed")));
    // Calls a copy, so a handler may replace or clear ondisconnect while it runs.
    auto cb = ondisconnect;
    if (cb) invokeGuarded("ondisconnect", [&] { cb(this, false, code, reason); });
}

void ConnectionSocket::dropConnection() {
    if (!_connection) return;
    SocketConnection* connection = _connection;
    // Cleared before retire(), so a nested call finds no connection and returns. _connected is
    // left to the callers.
    _connection = nullptr;
    connection->retire();
}

} // namespace calvoro::sip
