/*
 * Keeps one SIP connection up over a list of interchangeable sockets. connect() moves the status
 * from disconnected to connecting and hands the attempt to the chosen socket; the socket's
 * callbacks then move it to connected or back to disconnected. A loss marks the socket as in error
 * and sets a timer, whose expiry chooses a socket again and calls connect(), and so on until
 * disconnect() sets _close_requested. The owner's callbacks may re-enter or destroy the transport,
 * so they are copied before the call, and _life, _generation and _status are checked before work
 * goes on after it.
 */
#include "sip/transport/socket_transport.h"

#include "base/errors.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/random.h"
#include "sip/message/sip_message.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace calvoro::sip {

namespace {

const QLoggingCategory& cat() {
    return logcat::transport();
}

QString describe(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// Runs a call out of the transport (to the agent or the socket) so that an exception
// it throws is logged and stops there: the transport is entered from socket and timer
// callbacks, which must never see one.
template <class F> void guarded(const char* what, F&& f) noexcept {
    guard(
        cat(), [what] { return QLatin1String(what); }, std::forward<F>(f));
}

} // namespace

SocketTransport::SocketTransport(TimerService& timers, std::vector<SocketPtr> sockets,
                                 RecoveryOptions options)
    : _timers(timers), _recovery_options(options) {
    Log::debug(cat(), QStringLiteral("new()"));
    if (sockets.empty())
        throw ArgumentError(QStringLiteral("invalid argument: Must recieve atleast 1 web socket"));
    for (auto& socket : sockets) {
        if (!socket) throw ArgumentError(QStringLiteral("invalid argument: null socket"));
        // Entries start with equal weight and ready, so with three sockets getSocket() has three
        // candidates and draws one at random.
        _sockets.push_back(SocketEntry{std::move(socket), 0, 0});
    }
    // _status is still disconnected here, so a socket is sure to be chosen. From now on _socket is
    // not null, and connect(), disconnect() and deliver() use it without a test.
    getSocket();
}

SocketTransport::~SocketTransport() {
    clearTimer(_timers, _reconnection_timer);
    // The socket is shared and may outlive the transport, while its callbacks hold a plain pointer
    // to it.
    if (_socket) detachSocketCallbacks(*_socket);
}

// The minimum is tested first and wins: {2, 30} gives 2, {5, 30} gives 5, {0, 1} gives 1, and {5,
// 1} gives 5 without a look at the maximum.
int SocketTransport::reconnectionDelaySeconds(const RecoveryOptions& options) {
    int k = 2;
    if (options.min_interval > 2)
        k = options.min_interval;
    else if (options.max_interval < 2)
        k = options.max_interval;
    return k;
}

void SocketTransport::connect() {
    Log::debug(cat(), QStringLiteral("connect()"));
    if (_status == STATUS_CONNECTED || _status == STATUS_CONNECTING) {
        Log::debug(cat(), QStringLiteral("Transport is already %1")
                              .arg(_status == STATUS_CONNECTED ? QStringLiteral("connected")
                                                               : QStringLiteral("connecting")));
        return;
    }
    // Allows reconnections again after an earlier disconnect().
    _close_requested = false;
    // Set before onconnecting runs, so that a nested connect() from that callback returns at once
    // instead of starting a second attempt.
    _status = STATUS_CONNECTING;
    const quint64 generation = ++_generation;
    const std::weak_ptr<int> alive = _life;
    // A local share keeps the socket alive through the calls below, even if a callback destroys
    // the transport.
    const SocketPtr socket = _socket;

    if (onconnecting) {
        auto callback = onconnecting;
        guarded("onconnecting", [&] { callback(socket, _reconnection_attempts); });
    }
    // The callback may have closed, restarted or destroyed the transport.
    if (alive.expired() || _close_requested || generation != _generation || _status != STATUS_CONNECTING)
        return;

    installSocketCallbacks();

    // A close reported from inside the socket's connect() is held back until it
    // returns: a socket may report the end of its previous connection there, which
    // must not pass for the failure of this attempt.
    _inSocketConnect = true;
    _heldClose.reset();
    std::optional<QString> connectError;
    try {
        socket->connect();
    } catch (const std::exception& e) {
        // A thrown error becomes a failed attempt with code 500, so it leads to the same report
        // and reconnection as a failure the socket reports itself.
        connectError = describe(e);
    } catch (...) {
        connectError = QStringLiteral("unknown error");
    }
    // Has to come before the next line: code run by the socket may have destroyed the transport,
    // and then no member may be touched.
    if (alive.expired()) return;
    // Cleared before the onSocketDisconnect() calls below, which would otherwise hold the close
    // back again instead of acting on it.
    _inSocketConnect = false;
    auto held = std::move(_heldClose);
    // Moving out of an optional leaves it engaged, so it is emptied explicitly.
    _heldClose.reset();
    if (generation != _generation || _status != STATUS_CONNECTING) return;

    if (connectError) {
        Log::error(cat(), QStringLiteral("socket connect() failed: %1").arg(*connectError));
        onSocketDisconnect(socket.get(), 500, *connectError);
    } else if (held) {
        // A socket that is still opening shows that the held close belonged to its earlier
        // connection. If it is not opening, this attempt itself has ended and the close counts.
        if (socket->isConnecting()) {
            Log::debug(cat(),
                       QStringLiteral("ignoring the close of the socket's previous connection [%1, %2]")
                           .arg(held->first)
                           .arg(held->second));
        } else {
            onSocketDisconnect(socket.get(), held->first, held->second);
        }
    }
}

// Settles the transport's own state first and calls out afterwards, so that the owner's
// ondisconnect already sees a disconnected transport and may call connect() from there.
void SocketTransport::disconnect() {
    Log::debug(cat(), QStringLiteral("disconnect()"));
    _close_requested = true;
    _reconnection_attempts = 0;
    _status = STATUS_DISCONNECTED;
    // Makes the installed socket callbacks stale, and stops a connect() that is still waiting for
    // its onconnecting callback to return.
    ++_generation;
    clearTimer(_timers, _reconnection_timer);

    const SocketPtr socket = _socket;
    const std::weak_ptr<int> alive = _life;
    // The socket's own report of this close is not wanted: ours follows.
    detachSocketCallbacks(*socket);
    guarded("socket disconnect()", [&] { socket->disconnect(); });
    if (alive.expired()) return;

    if (ondisconnect) {
        auto callback = ondisconnect;
        guarded("ondisconnect", [&] {
            callback(socket, ErrorCause(0, QStringLiteral("disconnect"), QStringLiteral("close by local")));
        });
    }
}

bool SocketTransport::send(const OutgoingRequest& request) {
    Log::debug(cat(), QStringLiteral("send()"));
    if (!checkConnected()) return false;
    return deliver(request.toString());
}

bool SocketTransport::send(const IncomingMessage& response) {
    Log::debug(cat(), QStringLiteral("send()"));
    if (!checkConnected()) return false;
    return deliver(response.toString());
}

bool SocketTransport::send(const QString& text) {
    Log::debug(cat(), QStringLiteral("send()"));
    if (!checkConnected()) return false;
    return deliver(text);
}

bool SocketTransport::sendWire(const QByteArray& wire) {
    Log::debug(cat(), QStringLiteral("send()"));
    if (!checkConnected()) return false;
    // The socket takes text and writes it as UTF-8 again, so the bytes must be valid UTF-8 to go
    // out unchanged.
    return deliver(QString::fromUtf8(wire));
}

bool SocketTransport::checkConnected() const {
    if (_status == STATUS_CONNECTED) return true;
    // The number logged is the Status value: 1 while connecting, 2 when disconnected.
    Log::error(cat(),
               QStringLiteral("unable to send message, transport is not connected. Current state is %1")
                   .arg(static_cast<int>(_status)));
    return false;
}

bool SocketTransport::deliver(const QString& text) {
    // Brings the socket's answer out of the lambda. It stays false if the call throws before
    // answering.
    bool sent = false;
    if (!guard(cat(), QStringLiteral("send() | the socket"), [&] { sent = _socket->send(text); }))
        return false;
    if (!sent) Log::error(cat(), QStringLiteral("send() | the socket refused the message"));
    return sent;
}

void SocketTransport::getSocket() {
    if (_sockets.empty()) throw ArgumentError(QStringLiteral("invalid argument: too few sockets"));
    // Switching sockets under a live or opening connection would orphan it: its close
    // would never be seen.
    if (_socket && _status != STATUS_DISCONNECTED) {
        Log::debug(cat(), QStringLiteral("getSocket() keeps the current socket while %1")
                              .arg(_status == STATUS_CONNECTED ? QStringLiteral("connected")
                                                               : QStringLiteral("connecting")));
        return;
    }
    // If the first pass finds every entry in error, the loop at its end makes them all ready, so
    // the second pass is sure to find a candidate.
    for (int pass = 0; pass < 2; ++pass) {
        // Holds the indexes of the ready entries with the highest weight so far. A greater weight
        // restarts the list and an equal one joins it: weights 1, 3, 3 give {0}, then {1}, then
        // {1, 2}.
        std::vector<std::size_t> candidates;
        for (std::size_t i = 0; i < _sockets.size(); ++i) {
            const SocketEntry& entry = _sockets[i];
            if (entry.status == 1) continue;
            if (candidates.empty())
                candidates.push_back(i);
            else if (entry.weight > _sockets[candidates.front()].weight)
                candidates.assign(1, i);
            else if (entry.weight == _sockets[candidates.front()].weight)
                candidates.push_back(i);
        }
        if (!candidates.empty()) {
            // With three candidates, a draw of 0.7 gives floor(2.1), which is index 2.
            auto index =
                static_cast<std::size_t>(std::floor(randomDouble() * static_cast<double>(candidates.size())));
            // Keeps the index in range should the product reach the number of candidates.
            index = std::min(index, candidates.size() - 1);
            const SocketPtr& chosen = _sockets[candidates[index]].socket;
            if (_socket && _socket != chosen) detachSocketCallbacks(*_socket);
            _socket = chosen;
            return;
        }
        // Every socket is in error: give them all another chance.
        for (SocketEntry& entry : _sockets)
            entry.status = 0;
    }
}

void SocketTransport::installSocketCallbacks() {
    // A plain pointer, because the socket stores these callbacks: a shared one captured in them
    // would make the socket keep itself alive.
    SIPUASocketInterface* raw = _socket.get();
    const quint64 generation = _generation;
    const std::weak_ptr<int> alive = _life;
    // Each callback only acts for the socket and the attempt it was made for.
    auto current = [this, alive, raw, generation] {
        // alive is tested first, since _socket and _generation may be read only while the
        // transport exists.
        return !alive.expired() && _socket.get() == raw && _generation == generation;
    };
    raw->onconnect = [this, current] {
        if (current()) guarded("onconnect handling", [&] { onSocketConnect(); });
    };
    raw->ondisconnect = [this, current, raw](SIPUASocketInterface* socket, bool, int code,
                                             const QString& reason) {
        if (current() && socket == raw)
            guarded("ondisconnect handling", [&] { onSocketDisconnect(socket, code, reason); });
    };
    raw->ondata = [this, current](const QByteArray& data) {
        if (current()) guarded("ondata handling", [&] { onSocketData(data); });
    };
    _installedOn = raw;
}

// Leaves a socket alone when it does not carry this transport's callbacks. Empty functions replace
// them rather than null ones, because calling a null std::function throws.
void SocketTransport::detachSocketCallbacks(SIPUASocketInterface& socket) {
    if (_installedOn != &socket) return;
    socket.onconnect = [] {};
    socket.ondisconnect = [](SIPUASocketInterface*, bool, int, const QString&) {};
    socket.ondata = [](const QByteArray&) {};
    _installedOn = nullptr;
}

void SocketTransport::onSocketConnect() {
    if (_status == STATUS_CONNECTED) {
        Log::debug(cat(), QStringLiteral("ignoring a second open report"));
        return;
    }
    // A later loss counts its reconnections from 1 again.
    _reconnection_attempts = 0;
    _status = STATUS_CONNECTED;
    clearTimer(_timers, _reconnection_timer);
    if (onconnect) {
        auto callback = onconnect;
        guarded("onconnect", [&] { callback(*this); });
    }
}

void SocketTransport::onSocketDisconnect(SIPUASocketInterface* socket, int code, const QString& reason) {
    if (_inSocketConnect) {
        _heldClose = std::make_pair(code, reason);
        return;
    }
    // One report per close: the socket has nothing more to tell once it is down.
    if (_status == STATUS_DISCONNECTED) {
        Log::debug(
            cat(),
            QStringLiteral("ignoring a close report [%1, %2]: already disconnected").arg(code).arg(reason));
        return;
    }
    // Set before ondisconnect, so the owner may call connect() or disconnect() from inside it.
    // Either one changes _generation, and the test after the callback then schedules no
    // reconnection.
    _status = STATUS_DISCONNECTED;
    const SocketPtr closed = _socket;
    const quint64 generation = _generation;
    const std::weak_ptr<int> alive = _life;
    if (ondisconnect) {
        auto callback = ondisconnect;
        guarded("ondisconnect", [&] { callback(closed, ErrorCause(code, QStringLiteral("error"), reason)); });
    }
    if (alive.expired() || _close_requested || generation != _generation || _status != STATUS_DISCONNECTED)
        return;
    for (SocketEntry& entry : _sockets) {
        // getSocket() passes over this entry until all are in error. With a single socket that is
        // the case at once, so the same one is chosen again.
        if (entry.socket.get() == socket) entry.status = 1;
    }
    reconnect();
}

void SocketTransport::reconnect() {
    ++_reconnection_attempts;
    const int k = reconnectionDelaySeconds(_recovery_options);
    Log::debug(cat(), QStringLiteral("reconnection attempt: %1. next connection attempt in %2 seconds")
                          .arg(_reconnection_attempts)
                          .arg(k));
    // Only one reconnection may be pending: a stale one would start a second attempt.
    clearTimer(_timers, _reconnection_timer);
    // Multiplied in 64 bits, then limited to what setTimeout() takes: 3,000,000 seconds would be
    // 3,000,000,000 ms and becomes 2,147,483,647. A negative interval becomes 0.
    const qint64 ms = std::clamp<qint64>(qint64(k) * 1000, 0, std::numeric_limits<int>::max());
    const std::weak_ptr<int> alive = _life;
    const int attempt = _reconnection_attempts;
    _reconnection_timer = _timers.setTimeout(static_cast<int>(ms), [this, alive, attempt] {
        if (!alive.expired()) onReconnectionTimer(attempt);
    });
}

void SocketTransport::onReconnectionTimer(int attempt) {
    // The timer has fired, so its id is forgotten before connect() runs and reconnectionPending()
    // turns false.
    _reconnection_timer = kNoTimer;
    if (!_close_requested && _status == STATUS_DISCONNECTED) {
        // Has to come before connect(): once the status is connecting, getSocket() keeps the
        // current socket.
        getSocket();
        connect();
        return;
    }
    Log::debug(cat(),
               QStringLiteral("reconnection attempt %1 abandoned [close requested: %2, connected: %3, "
                              "connecting: %4]")
                   .arg(attempt)
                   .arg(_close_requested ? QStringLiteral("true") : QStringLiteral("false"))
                   .arg(_status == STATUS_CONNECTED ? QStringLiteral("true") : QStringLiteral("false"))
                   .arg(_status == STATUS_CONNECTING ? QStringLiteral("true") : QStringLiteral("false")));
}

void SocketTransport::onSocketData(const QByteArray& data) {
    // Only a message of exactly these two bytes is dropped here; anything longer is passed on.
    if (data == QByteArrayLiteral("\r\n")) {
        Log::debug(cat(), QStringLiteral("received keep-alive (CRLF)"));
        return;
    }
    if (cat().isDebugEnabled())
        Log::debug(cat(), QStringLiteral("received text message:\n\n%1\n").arg(sipTextForLog(data)));
    if (ondata) {
        // The callback may destroy the transport, so nothing after it uses a member.
        auto callback = ondata;
        guarded("ondata", [&] { callback(*this, data); });
    }
}

} // namespace calvoro::sip
