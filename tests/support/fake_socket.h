#pragma once

#include "base/timer_service.h"
#include "sip/transport/socket_interface.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

// A SIPUASocketInterface that a test drives by hand, or by a script of reactions
// to connect(). It keeps the socket contract: callbacks never run from inside
// connect() or send(); disconnect() reports its close once, synchronously.
namespace calvoro::sip::testing {

class FakeSocket final : public SIPUASocketInterface {
public:
    enum class State { Closed, Connecting, Open };

    // What the far side does after a connect(): nothing yet (the test calls open()
    // or fail() itself), open, or refuse the attempt.
    struct Reaction {
        enum class Kind { Wait, Open, Fail } kind = Kind::Wait;
        int code = 500;
        QString reason = QStringLiteral("connection refused");

        static Reaction wait() { return {}; }
        static Reaction open() { return {Kind::Open, 0, {}}; }
        static Reaction fail(int code = 500, QString reason = QStringLiteral("connection refused")) {
            return {Kind::Fail, code, std::move(reason)};
        }
    };

    explicit FakeSocket(QString sipUri = QStringLiteral("sip:127.0.0.1:8089;transport=wss"),
                        QString viaTransport = QStringLiteral("WSS"));
    ~FakeSocket() override;

    QString sip_uri() const override { return _sipUri; }
    QString via_transport() const override { return _viaTransport; }
    void connect() override;
    void disconnect() override;
    bool send(const QString& text) override;
    bool isConnecting() const override { return _state == State::Connecting; }

    // --- the far side, driven by the test -------------------------------------
    // The pending attempt succeeds: onconnect.
    void open();
    // The pending attempt fails, or the open connection is lost: ondisconnect with
    // (this, true, code, reason).
    void fail(int code = 500, const QString& reason = QStringLiteral("connection refused"));
    // A message arrives: ondata.
    void receive(const QByteArray& data);
    // Late signals of an earlier connection: the callbacks that were installed when
    // connect() was last called, invoked now, as a stale platform object would.
    void staleConnect();
    void staleDisconnect(int code = 1006, const QString& reason = QStringLiteral("gone"));
    void staleData(const QByteArray& data);

    // --- scripting -------------------------------------------------------------
    // With a timer service, each connect() takes the next reaction (Wait once the
    // list is empty) and carries it out on the service's next turn (a 0 ms timer).
    void script(TimerService* timers, std::deque<Reaction> reactions);
    // send() results and failures.
    bool throwOnSend = false;
    bool throwOnConnect = false;
    std::optional<bool> sendResult; // forces send()'s result while open
    // Breaks the contract as a naive socket would: each connect() after the first
    // reports, from inside connect(), the close of the previous connection
    // (code 0, "Client send disconnect") before opening the next.
    bool reportsPreviousCloseOnConnect = false;
    // connect() refuses at once, from inside: ondisconnect(this, true, 500,
    // "refused at once") and the socket stays closed.
    bool failsInsideConnect = false;

    // --- what the transport did --------------------------------------------------
    State state() const { return _state; }
    int connectCalls = 0;
    int disconnectCalls = 0;
    QStringList sent;

private:
    void react(const Reaction& reaction);

    QString _sipUri;
    QString _viaTransport;
    State _state = State::Closed;
    TimerService* _timers = nullptr;
    std::deque<Reaction> _reactions;
    TimerId _pendingReaction = kNoTimer;
    ConnectCallback _capturedConnect;
    DisconnectCallback _capturedDisconnect;
    DataCallback _capturedData;
};

} // namespace calvoro::sip::testing
