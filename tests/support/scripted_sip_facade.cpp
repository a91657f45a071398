/*
 * Plays the SIP side of the program for tests, without a network. Calls and the facade note what
 * they are asked to do as text in their `operations` lists, and public fields such as `ended`,
 * `holdRefused`, `callResult` and `stopMode` choose how they respond. The test acts as the far
 * end: it makes a call with incomingCall or outgoingCall, which tells nobody, and then passes it
 * to report(). The report functions call the registered listeners directly, so their reactions
 * have happened by the time a report returns.
 */
#include "support/scripted_sip_facade.h"

#include "base/errors.h"
#include "sip/message/parser.h"
#include "sip/message/sip_message.h"
#include "sip/rtc_session/refer_subscriber.h"
#include "sip/ua/config.h"
#include "sip/ua/message.h"
#include "sip/ua/ua.h"
#include "support/fake_socket.h"

#include <algorithm>

namespace calvoro::testing {

using namespace calvoro::sip;

// The identity is optional on two levels: there may be none at all, or one without a display name.
// Both read as an empty string.
QString ScriptedSipCall::remote_display_name() const {
    return remoteIdentity && *remoteIdentity ? **remoteIdentity : QString();
}

void ScriptedSipCall::setRemoteDisplayName(const QString& name) {
    // Without an identity the name is dropped; an identity that merely lacks a name receives it.
    if (remoteIdentity) *remoteIdentity = name;
}

// Throws once the test has set `ended`. Most operations are noted before this check, so an attempt
// on an ended call still shows in the list.
void ScriptedSipCall::_live(const char* operation) const {
    if (ended)
        throw InvalidStateError(QString::fromLatin1(operation) + QStringLiteral("() | the call has ended"));
}

void ScriptedSipCall::answer(CallOptions& options, const MediaStreamPtr& stream) {
    // Checked before anything is noted, unlike in the other operations: a refused answer leaves no
    // trace.
    _live("answer");
    // A null stream leaves the caller's options as they were, yet answeredWith still becomes null.
    if (stream) options.mediaStream = stream;
    answeredWith = stream;
    operations << QStringLiteral("answer");
}

void ScriptedSipCall::hangup(const RTCSession::TerminateOptions& options) {
    // A status code is added to the entry, so 486 gives "hangup 486".
    operations << (options.status_code ? QStringLiteral("hangup %1").arg(*options.status_code)
                                       : QStringLiteral("hangup"));
    _live("hangup");
}

bool ScriptedSipCall::hold() {
    operations << QStringLiteral("hold");
    _live("hold");
    // A refused hold is still listed as an operation; only the result tells the difference.
    return !holdRefused;
}

void ScriptedSipCall::unhold() {
    operations << QStringLiteral("unhold");
    _live("unhold");
}

void ScriptedSipCall::mute(bool audio, bool video) {
    // The flags are written as digits: audio without video gives "mute 1 0".
    operations << QStringLiteral("mute %1 %2").arg(int(audio)).arg(int(video));
    _live("mute");
}

void ScriptedSipCall::unmute(bool audio, bool video) {
    operations << QStringLiteral("unmute %1 %2").arg(int(audio)).arg(int(video));
    _live("unmute");
}

void ScriptedSipCall::sendDTMF(const QString& tones) {
    operations << QStringLiteral("dtmf ") + tones;
    _live("sendDTMF");
}

std::shared_ptr<ReferSubscriber> ScriptedSipCall::refer(const QString& target) {
    operations << QStringLiteral("refer ") + target;
    _live("refer");
    // An ended call is reported ahead of a bad target, and a bad target adds no subscriber.
    if (invalidTargets.contains(target)) throw TypeError(QStringLiteral("Invalid target: ") + target);
    // The subscriber has no session behind it. It is kept in `refers` so that the test can reach
    // the same object the caller received.
    refers.push_back(std::make_shared<ReferSubscriber>(std::weak_ptr<MidCallSession>{}));
    return refers.back();
}

std::shared_ptr<ReferSubscriber> ScriptedSipCall::attendedRefer(SipCall& other) {
    operations << QStringLiteral("attendedRefer ") + other.id().value_or(QStringLiteral("none"));
    _live("attendedRefer");
    refers.push_back(std::make_shared<ReferSubscriber>(std::weak_ptr<MidCallSession>{}));
    return refers.back();
}

void ScriptedSipCall::startTimer(std::function<void(int)> callback) {
    // Starting a running timer changes nothing: the first callback stays.
    if (timerRunning) return;
    timerRunning = true;
    timerCallback = std::move(callback);
}

void ScriptedSipCall::cancelTimer() {
    // Only cancelling a running timer is noted, so repeated cancels leave one entry.
    if (!timerRunning) return;
    timerRunning = false;
    timerCallback = {};
    operations << QStringLiteral("cancelTimer");
}

ScriptedSipFacade::ScriptedSipFacade(TimerService& timers) : _timers(timers) {}

ScriptedSipFacade::~ScriptedSipFacade() = default;

std::optional<QString> ScriptedSipFacade::start(const UaSettings& settings) {
    starts.push_back(settings);
    operations << QStringLiteral("start");
    return std::nullopt;
}

void ScriptedSipFacade::stop(std::function<void()> done) {
    ++stops;
    operations << QStringLiteral("stop");
    // The stop is counted and noted in each mode; the mode decides only what becomes of the
    // callback. Later queues it for completeStop, and Never drops it uncalled.
    switch (stopMode) {
    case StopMode::Immediately:
        if (done) done();
        break;
    case StopMode::Later:
        _pendingStops.push_back(std::move(done));
        break;
    case StopMode::Never:
        break;
    }
}

bool ScriptedSipFacade::completeStop() {
    if (_pendingStops.empty()) return false;
    // The oldest stop finishes first. It leaves the queue before its callback runs, so a callback
    // that calls stop() or completeStop() again finds the queue consistent.
    std::function<void()> done = std::move(_pendingStops.front());
    _pendingStops.erase(_pendingStops.begin());
    if (done) done();
    return true;
}

bool ScriptedSipFacade::call(const QString& target, const CallRequest& request) {
    operations << QStringLiteral("call ") + target;
    callRequests.push_back(request);
    return callResult;
}

CallOptions ScriptedSipFacade::buildCallOptions(bool) {
    return CallOptions{};
}

void ScriptedSipFacade::addSipUaHelperListener(SipUaHelperListener* listener) {
    // A listener added twice is kept once and so hears each event once.
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void ScriptedSipFacade::removeSipUaHelperListener(SipUaHelperListener* listener) {
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

// The id also forms the session id: "7" gives "session-7".
std::shared_ptr<ScriptedSipCall> ScriptedSipFacade::incomingCall(const QString& id,
                                                                 const std::optional<QString>& displayName) {
    auto call = std::make_shared<ScriptedSipCall>();
    call->callId = id;
    call->sessionIdText = QStringLiteral("session-") + id;
    call->directionText = QStringLiteral("INCOMING");
    call->remoteIdentity = displayName;
    call->lastState = CallState(CallStateEnum::CALL_INITIATION);
    return call;
}

std::shared_ptr<ScriptedSipCall> ScriptedSipFacade::outgoingCall(const std::optional<QString>& displayName) {
    // The counter is shared by all facades in the process, so session ids do not repeat, but their
    // numbers depend on the calls made earlier.
    static int counter = 0;
    auto call = std::make_shared<ScriptedSipCall>();
    call->sessionIdText = QStringLiteral("outgoing-session-%1").arg(++counter);
    call->directionText = QStringLiteral("OUTGOING");
    call->remoteIdentity = displayName;
    call->lastState = CallState(CallStateEnum::CALL_INITIATION);
    return call;
}

// Looping over a copy lets callbacks add or remove listeners without breaking the loop. One added
// during an event first hears the next one.
void ScriptedSipFacade::_fanOut(const std::function<void(SipUaHelperListener&)>& f) {
    // A copy taken now, as the facade does: a listener removed meanwhile is skipped.
    const std::vector<SipUaHelperListener*> snapshot = listeners;
    for (SipUaHelperListener* listener : snapshot)
        if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end()) f(*listener);
}

void ScriptedSipFacade::report(const std::shared_ptr<SipCall>& call, CallStateEnum state,
                               std::optional<int> statusCode) {
    CallState value(state);
    // Without a status code the cause stays as CallState made it.
    if (statusCode) value.cause = ErrorCause(statusCode);
    report(call, value);
}

void ScriptedSipFacade::report(const std::shared_ptr<SipCall>& call, const CallState& state) {
    // The call takes the new state before the listeners run, so they do not find the old one on
    // it.
    call->setState(state);
    _fanOut([&](SipUaHelperListener& l) { l.callStateChanged(call, state); });
}

void ScriptedSipFacade::reportRegistration(RegistrationStateEnum state) {
    RegistrationState value;
    value.state = state;
    _fanOut([&](SipUaHelperListener& l) { l.registrationStateChanged(value); });
}

void ScriptedSipFacade::reportNotify(const std::optional<QString>& event,
                                     const std::optional<QString>& body) {
    QByteArray text = "NOTIFY sip:alice@calvoro.test SIP/2.0\r\n"
                      "Via: SIP/2.0/WSS 192.0.2.1;branch=z9hG4bKnotify1\r\n"
                      "Max-Forwards: 70\r\n"
                      "From: <sip:pbx@calvoro.test>;tag=pbx1\r\n"
                      "To: <sip:alice@calvoro.test>\r\n"
                      "Call-ID: notify-1\r\n"
                      "CSeq: 1 NOTIFY\r\n";
    // No event leaves the header out, whereas an empty string still writes an Event header without
    // a value.
    if (event) text += "Event: " + event->toUtf8() + "\r\n";
    const QByteArray content = body ? body->toUtf8() : QByteArray();
    // The length counts UTF-8 bytes, not characters: a body of "é" gives 2.
    text += "Content-Length: " + QByteArray::number(content.size()) + "\r\n\r\n" + content;
    // The text goes through the program's own parser, so listeners receive a parsed request rather
    // than one filled in by hand.
    auto request = std::dynamic_pointer_cast<IncomingRequest>(parseMessage(text, nullptr));
    _fanOut([&](SipUaHelperListener& l) { l.onNewNotify(Notify{request}); });
}

void ScriptedSipFacade::reportEmptyNotify() {
    // This notification is built without any request text, unlike one from reportNotify with
    // neither event nor body.
    _fanOut([&](SipUaHelperListener& l) { l.onNewNotify(Notify{}); });
}

void ScriptedSipFacade::reportMessage(const QString& body) {
    // The agent is made at the first message and kept for later ones, since each Message is built
    // on a reference to it.
    if (!_messageUa) {
        // A Message belongs to an agent; this one is never started.
        Settings settings;
        settings.uri = QStringLiteral("sip:alice@calvoro.test");
        settings.transport_type = TransportType::WS;
        settings.sockets = {std::make_shared<sip::testing::FakeSocket>()};
        _messageUa = std::make_unique<UA>(_timers, settings);
    }
    const QByteArray content = body.toUtf8();
    const QByteArray text = "MESSAGE sip:alice@calvoro.test SIP/2.0\r\n"
                            "Via: SIP/2.0/WSS 192.0.2.1;branch=z9hG4bKmessage1\r\n"
                            "Max-Forwards: 70\r\n"
                            "From: <sip:bob@calvoro.test>;tag=bob1\r\n"
                            "To: <sip:alice@calvoro.test>\r\n"
                            "Call-ID: message-1\r\n"
                            "CSeq: 1 MESSAGE\r\n"
                            "Content-Type: text/plain\r\n"
                            "Content-Length: " +
                            QByteArray::number(content.size()) + "\r\n\r\n" + content;
    auto request = std::dynamic_pointer_cast<IncomingRequest>(parseMessage(text, nullptr));
    auto message = std::make_shared<Message>(*_messageUa);
    const SIPMessageRequest value{request, message};
    _fanOut([&](SipUaHelperListener& l) { l.onNewMessage(value); });
}

} // namespace calvoro::testing
