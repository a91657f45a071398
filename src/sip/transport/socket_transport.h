#pragma once

#include "base/timer_service.h"
#include "sip/event_manager/error_cause.h"
#include "sip/message/ua_context.h"
#include "sip/transport/socket_interface.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace calvoro::sip {

class OutgoingRequest;
class IncomingMessage;

// How long the transport waits before reconnecting, in seconds; from the
// configuration's connection_recovery_min_interval and connection_recovery_max_interval.
struct SocketRecoveryOptions {
    int min_interval = 2;
    int max_interval = 30;
};

// The user agent's one connection to the exchange: chooses a socket among the
// configured ones, connects it, hands received messages up, sends wire texts, and
// after an unexpected loss tries again on a fixed schedule until it is connected or
// told to close.
//
// Everything runs on the event loop. The transport never lets an exception out of
// a socket or timer callback; the callbacks it calls (below) may call back into it,
// disconnect() included, and may even destroy it.
class SocketTransport : public MessageTransport {
public:
    using SocketPtr = std::shared_ptr<SIPUASocketInterface>;

    enum Status { STATUS_CONNECTED = 0, STATUS_CONNECTING = 1, STATUS_DISCONNECTED = 2 };

    using RecoveryOptions = SocketRecoveryOptions;

    struct SocketEntry {
        SocketPtr socket;
        int weight = 0;
        int status = 0; // 0 ready, 1 in error
    };

    // Fails with ArgumentError when `sockets` is empty (or holds a null socket);
    // otherwise chooses the first socket (getSocket). `timers` must outlive the
    // transport.
    SocketTransport(TimerService& timers, std::vector<SocketPtr> sockets, RecoveryOptions options = {});
    // Cancels the reconnection timer and detaches from the socket; it does not close
    // the connection (the agent disconnects first).
    ~SocketTransport() override;
    SocketTransport(const SocketTransport&) = delete;
    SocketTransport& operator=(const SocketTransport&) = delete;

    // Installed by the agent.
    // A connection attempt starts; `attempts` counts the reconnections scheduled
    // since the last successful connection (0 for the first).
    std::function<void(const SocketPtr& socket, int attempts)> onconnecting;
    // The connection closed: cause "error" with the socket's code and reason after a
    // loss or failed attempt; cause "disconnect", code 0, "close by local" after
    // disconnect(). One report per close.
    std::function<void(const SocketPtr& socket, const ErrorCause& cause)> ondisconnect;
    std::function<void(SocketTransport& transport)> onconnect;
    // A received message, the bytes as they came (UTF-8 for SIP over WebSocket);
    // keep-alive CRLFs are not passed on.
    std::function<void(SocketTransport& transport, const QByteArray& data)> ondata;

    // Starts a connection unless connected or connecting; the outcome arrives
    // through the callbacks.
    void connect();
    // Closes on the owner's request; no reconnection follows.
    void disconnect();

    // True when the text was handed to the open socket; false when the transport is
    // not connected or the socket refused it (logged; never throws).
    bool send(const OutgoingRequest& request);
    bool send(const IncomingMessage& response);
    bool send(const QString& text);
    bool sendWire(const QByteArray& wire) override;

    // Chooses the socket among the entries that are not in error (all of them again
    // when every one is). Keeps the current socket while connected or connecting.
    void getSocket();

    Status status() const { return _status; }
    bool isConnected() const { return _status == STATUS_CONNECTED; }
    bool isConnecting() const { return _status == STATUS_CONNECTING; }
    const SocketPtr& socket() const { return _socket; }
    const std::vector<SocketEntry>& sockets() const { return _sockets; }
    const RecoveryOptions& recoveryOptions() const { return _recovery_options; }
    int reconnectionAttempts() const { return _reconnection_attempts; }
    bool reconnectionPending() const { return _reconnection_timer != kNoTimer; }

    // The wait before a reconnection, in seconds: 2, raised to min_interval when that
    // is greater, else lowered to max_interval when that is smaller. It does not grow
    // with the attempts.
    static int reconnectionDelaySeconds(const RecoveryOptions& options);

private:
    void installSocketCallbacks();
    void detachSocketCallbacks(SIPUASocketInterface& socket);
    void onSocketConnect();
    void onSocketDisconnect(SIPUASocketInterface* socket, int code, const QString& reason);
    void onSocketData(const QByteArray& data);
    void reconnect();
    void onReconnectionTimer(int attempt);
    bool checkConnected() const;
    bool deliver(const QString& text);

    TimerService& _timers;
    Status _status = STATUS_DISCONNECTED;
    SocketPtr _socket;
    std::vector<SocketEntry> _sockets;
    RecoveryOptions _recovery_options;
    int _reconnection_attempts = 0;
    TimerId _reconnection_timer = kNoTimer;
    bool _close_requested = false;
    // Bumped on every connect(): callbacks of an earlier attempt, or of a socket no
    // longer chosen, are ignored.
    quint64 _generation = 0;
    // The socket whose callbacks are ours, if any.
    SIPUASocketInterface* _installedOn = nullptr;
    // While inside the socket's connect(): a close it reports is held here.
    bool _inSocketConnect = false;
    std::optional<std::pair<int, QString>> _heldClose;
    // Expires with the transport; checked after every call out, which may destroy it.
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

} // namespace calvoro::sip
