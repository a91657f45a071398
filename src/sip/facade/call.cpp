/*
 * Forwards the application's calls to a session that may vanish at any time, and runs a one-second
 * call clock. The weak pointer is locked anew on each use: operations go through _live() and throw
 * once the session is gone, while queries fall back to an empty or null value. A transfer also
 * listens on its subscriber, so that acceptance ends this call's session. The clock depends on the
 * state given through setState() and stops itself when a tick finds the call over.
 */
#include "sip/facade/call.h"

#include "base/errors.h"
#include "base/guard.h"
#include "base/log.h"
#include "sip/grammar/name_addr_header.h"
#include "sip/grammar/uri.h"
#include "sip/rtc_session/refer_events.h"
#include "sip/rtc_session/refer_subscriber.h"

namespace calvoro::sip {

Call::Call(TimerService& timers, std::optional<QString> id, std::weak_ptr<RTCSession> session,
           CallState state)
    : _timers(timers), _id(std::move(id)), _session(std::move(session)), _state(std::move(state)) {}

// The interval's callback holds a raw this, so it must be cleared before the object goes.
Call::~Call() {
    cancelTimer();
}

// The returned shared_ptr keeps the session alive until the forwarded operation has finished, even
// if that operation makes its owner drop it.
std::shared_ptr<RTCSession> Call::_live(const char* operation) const {
    std::shared_ptr<RTCSession> session = _session.lock();
    if (!session)
        throw InvalidStateError(QString::fromLatin1(operation) + QStringLiteral("() | the call has ended"));
    return session;
}

QString Call::direction() const {
    const std::shared_ptr<RTCSession> session = _session.lock();
    return session ? session->direction().toUpper() : QString();
}

QString Call::remote_identity() const {
    const std::shared_ptr<RTCSession> session = _session.lock();
    if (!session || !session->remote_identity() || !session->remote_identity()->uri()) return {};
    return session->remote_identity()->uri()->user().value_or(QString());
}

QString Call::remote_display_name() const {
    const std::shared_ptr<RTCSession> session = _session.lock();
    if (!session || !session->remote_identity()) return {};
    return session->remote_identity()->display_name().value_or(QString());
}

bool Call::hasRemoteIdentity() const {
    const std::shared_ptr<RTCSession> session = _session.lock();
    return session && session->remote_identity();
}

// Unlike the operations, does nothing and throws nothing when the session or its remote identity
// is missing.
void Call::setRemoteDisplayName(const QString& name) {
    const std::shared_ptr<RTCSession> session = _session.lock();
    if (session && session->remote_identity()) session->remote_identity()->setDisplay_name(name);
}

QString Call::sessionId() const {
    const std::shared_ptr<RTCSession> session = _session.lock();
    return session ? session->id() : QString();
}

RTCPeerConnectionPtr Call::peerConnection() const {
    const std::shared_ptr<RTCSession> session = _session.lock();
    return session ? session->connection() : nullptr;
}

// A given stream is written into the caller's own options object; a null one leaves the
// mediaStream already set there.
void Call::answer(CallOptions& options, const MediaStreamPtr& stream) {
    if (stream) options.mediaStream = stream;
    _live("answer")->answer(options);
}

void Call::hangup(const RTCSession::TerminateOptions& options) {
    _live("hangup")->terminate(options);
}

bool Call::hold() {
    return _live("hold")->hold();
}

void Call::unhold() {
    _live("unhold")->unhold();
}

void Call::mute(bool audio, bool video) {
    _live("mute")->mute(audio, video);
}

void Call::unmute(bool audio, bool video) {
    _live("unmute")->unmute(audio, video);
}

void Call::sendDTMF(const QString& tones) {
    _live("sendDTMF")->sendDTMF(tones);
}

void Call::_endOnAccepted(const std::shared_ptr<ReferSubscriber>& subscriber) {
    // The listener reaches the session weakly: the subscriber may outlive the call.
    const std::weak_ptr<RTCSession> weak = _session;
    // Here this is only a key and the callback captures no Call, so an acceptance still ends the
    // session after this handle has been destroyed.
    subscriber->on<EventReferAccepted>(this, [weak](const EventReferAccepted&) {
        const std::shared_ptr<RTCSession> session = weak.lock();
        if (!session || session->ended()) return;
        guard(logcat::session(), QStringLiteral("ending the transferred call"),
              [&] { session->terminate(RTCSession::TerminateOptions{}); });
    });
}

std::shared_ptr<ReferSubscriber> Call::refer(const QString& target) {
    std::shared_ptr<ReferSubscriber> subscriber = _live("refer")->refer(target);
    if (!subscriber)
        throw InvalidStateError(QStringLiteral("refer() | the call is not up: no REFER was sent"));
    _endOnAccepted(subscriber);
    return subscriber;
}

// Both sessions are locked for the length of the call, since the other one is passed on by
// reference. Acceptance ends this call's session only; nothing here terminates the other.
std::shared_ptr<ReferSubscriber> Call::attendedRefer(SipCall& other) {
    const std::shared_ptr<RTCSession> session = _live("attendedRefer");
    const std::shared_ptr<RTCSession> otherSession = other.session();
    if (!otherSession)
        throw InvalidStateError(QStringLiteral("attendedRefer() | the call to replace has ended"));
    std::shared_ptr<ReferSubscriber> subscriber = session->attendedRefer(*otherSession);
    if (!subscriber)
        throw InvalidStateError(QStringLiteral("attendedRefer() | the call is not up: no REFER was sent"));
    _endOnAccepted(subscriber);
    return subscriber;
}

// Zero until a start time is set; after that it follows the wall clock.
qint64 Call::getNumberOfElapsedSeconds() const {
    if (!_startTime) return 0;
    return _startTime->secsTo(QDateTime::currentDateTime());
}

// While a timer runs, a second call is ignored and its callback dropped; cancelTimer() must come
// first to change the callback.
void Call::startTimer(std::function<void(int seconds)> callback) {
    if (_timer != kNoTimer) return;
    _timerCallback = std::move(callback);
    // The wall clock is read once and ticks are counted from there, so a later clock change does
    // not make the count jump. Started 5 seconds into a call, the first report is 6.
    _timerBase = getNumberOfElapsedSeconds();
    _ticks = 0;
    _timer = _timers.setInterval(1000, [this] { _tick(); });
}

void Call::cancelTimer() {
    if (_timer == kNoTimer) return;
    _timers.clearTimeout(_timer);
    _timer = kNoTimer;
}

void Call::_tick() {
    ++_ticks;
    switch (_state.state) {
    case CallStateEnum::FAILED:
    case CallStateEnum::ENDED:
    case CallStateEnum::NONE:
        cancelTimer();
        return;
    // A held call reports nothing, but its ticks were counted above: with base 5, reports 6 and 7
    // followed by three held ticks resume at 11.
    case CallStateEnum::HOLD:
        return;
    default:
        break;
    }
    if (_timerCallback) _timerCallback(int(_timerBase + _ticks));
}

} // namespace calvoro::sip
