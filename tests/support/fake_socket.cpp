/*
 * Moves a scripted socket between closed, connecting and open, and reports each change through the
 * installed callbacks. connect() starts an attempt, which open() or fail() then settles, called by
 * the test or by a queued reaction on a 0 ms timer. Each handler is copied before it runs, so it
 * may replace or clear the member that holds it. A timer service given to script() must outlive
 * the socket, whose destructor still uses it.
 */
#include "support/fake_socket.h"

#include <stdexcept>

namespace calvoro::sip::testing {

FakeSocket::FakeSocket(QString sipUri, QString viaTransport)
    : _sipUri(std::move(sipUri)), _viaTransport(std::move(viaTransport)) {}

FakeSocket::~FakeSocket() {
    if (_timers) clearTimer(*_timers, _pendingReaction);
}

void FakeSocket::connect() {
    ++connectCalls;
    if (throwOnConnect) throw std::runtime_error("fake socket: connect failed");
    if (_state != State::Closed) return;
    // The counter already includes this call, so the first attempt (1) reports nothing and the
    // second (2) does.
    if (reportsPreviousCloseOnConnect && connectCalls > 1) {
        auto cb = ondisconnect;
        if (cb) cb(this, false, 0, QStringLiteral("Client send disconnect"));
    }
    _state = State::Connecting;
    _capturedConnect = onconnect;
    _capturedDisconnect = ondisconnect;
    _capturedData = ondata;
    if (failsInsideConnect) {
        fail(500, QStringLiteral("refused at once"));
        return;
    }
    if (_timers) {
        Reaction reaction;
        if (!_reactions.empty()) {
            reaction = _reactions.front();
            _reactions.pop_front();
        }
        if (reaction.kind != Reaction::Kind::Wait) {
            clearTimer(*_timers, _pendingReaction);
            _pendingReaction = _timers->setTimeout(0, [this, reaction] {
                // Forget the fired timer first: a handler run by react() may call connect() again
                // and store a new id, which a later reset would wipe out.
                _pendingReaction = kNoTimer;
                react(reaction);
            });
        }
    }
}

void FakeSocket::react(const Reaction& reaction) {
    if (_state != State::Connecting) return;
    if (reaction.kind == Reaction::Kind::Open)
        open();
    else if (reaction.kind == Reaction::Kind::Fail)
        fail(reaction.code, reaction.reason);
}

void FakeSocket::disconnect() {
    ++disconnectCalls;
    if (_timers) clearTimer(*_timers, _pendingReaction);
    if (_state == State::Closed) return;
    _state = State::Closed;
    auto cb = ondisconnect;
    if (cb) cb(this, false, 0, QStringLiteral("Client send disconnect"));
}

bool FakeSocket::send(const QString& text) {
    if (throwOnSend) throw std::runtime_error("fake socket: send failed");
    if (_state != State::Open) return false;
    // Only false has an effect here; true cannot make a closed socket accept text.
    if (sendResult && !*sendResult) return false;
    sent.append(text);
    return true;
}

void FakeSocket::open() {
    _state = State::Open;
    auto cb = onconnect;
    if (cb) cb();
}

void FakeSocket::fail(int code, const QString& reason) {
    // The state changes before the callback, so a handler can call connect() at once without being
    // turned away.
    _state = State::Closed;
    auto cb = ondisconnect;
    if (cb) cb(this, true, code, reason);
}

void FakeSocket::receive(const QByteArray& data) {
    auto cb = ondata;
    if (cb) cb(data);
}

void FakeSocket::staleConnect() {
    auto cb = _capturedConnect;
    if (cb) cb();
}

void FakeSocket::staleDisconnect(int code, const QString& reason) {
    auto cb = _capturedDisconnect;
    if (cb) cb(this, true, code, reason);
}

void FakeSocket::staleData(const QByteArray& data) {
    auto cb = _capturedData;
    if (cb) cb(data);
}

void FakeSocket::script(TimerService* timers, std::deque<Reaction> reactions) {
    _timers = timers;
    _reactions = std::move(reactions);
}

} // namespace calvoro::sip::testing
