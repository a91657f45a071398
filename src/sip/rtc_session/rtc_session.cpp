/*
 * Runs one call from its INVITE to its end, for the caller and the called side. An outgoing call
 * passes through connect, the peer connection, local media, the offer and the INVITE, whose
 * responses arrive at _receiveInviteResponse; an incoming one passes through init_incoming and
 * answer to the 200 and the ACK. The media steps finish in callbacks, so the status is checked
 * again after them. Failure and normal end share one report and one _close, which leaves the final
 * release to _finishClose on a later turn of the timers.
 */
#include "sip/rtc_session/rtc_session.h"

#include "base/errors.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/random.h"
#include "sip/grammar/name_addr_header.h"
#include "sip/grammar/uri.h"
#include "sip/media/user_media.h"
#include "sip/message/constants.h"
#include "sip/message/sip_message.h"
#include "sip/rtc_session/call_layer_hooks.h"
#include "sip/rtc_session/refer_events.h"
#include "sip/rtc_session/refer_notifier.h"
#include "sip/rtc_session/session_events.h"
#include "sip/sdp/sdp.h"
#include "sip/transaction/transaction_base.h"
#include "sip/transaction/transaction_events.h"
#include "sip/ua/request_sender.h"
#include "sip/ua/ua.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace calvoro::sip {

// The mid-call helpers read the session's status through MidCallSession's numbers.
static_assert(MidCallSession::kStatusWaitingForAck == RTCSession::STATUS_WAITING_FOR_ACK);
static_assert(MidCallSession::kStatusTerminated == RTCSession::STATUS_TERMINATED);
static_assert(MidCallSession::kStatusConfirmed == RTCSession::STATUS_CONFIRMED);

namespace {

// The agent's T1; a session whose agent is gone keeps the default.
int t1Of(const UA* ua) {
    return ua ? ua->t1Ms() : Settings{}.t1_ms;
}

void logSession(const QString& text) {
    Log::debug(logcat::session(), text);
}

const QString kLocal = QStringLiteral("local");
const QString kRemote = QStringLiteral("remote");
const QString kSystem = QStringLiteral("system");

// "SIP ;cause=<code>; text=\"<phrase>\"", the Reason line of a BYE.
QString byeReason(int code, const QString& phrase) {
    return QStringLiteral("Reason: SIP ;cause=") + QString::number(code) + QStringLiteral("; text=\"") +
           phrase + QLatin1Char('"');
}

// A constraint asks for media when it is true or a map of details such as a width. A missing one,
// false, a number or a string does not.
bool truthy(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    return value.typeId() == QMetaType::QVariantMap;
}

// No configuration, no entry or an entry that is not a string gives unified-plan. A string is
// passed on as it is; an unknown one shows up in _attachLocalStream, which refuses it when there
// is a stream to attach.
QString semanticsOf(const std::optional<QVariantMap>& pcConfig) {
    const QVariant value = pcConfig ? pcConfig->value(QStringLiteral("sdpSemantics")) : QVariant();
    return value.typeId() == QMetaType::QString ? value.toString() : QStringLiteral("unified-plan");
}

void stopTracks(const MediaStreamPtr& stream) {
    if (!stream) return;
    for (const auto& track : stream->getTracks())
        track->stop();
}

void clearCallbacks(RTCPeerConnection& pc) {
    pc.onsignalingstatechange = nullptr;
    pc.oniceconnectionstatechange = nullptr;
    pc.onicegatheringstatechange = nullptr;
    pc.onconnectionstatechange = nullptr;
    pc.onicecandidate = nullptr;
    pc.ontrack = nullptr;
    pc.onaddstream = nullptr;
}

// Holds the confirmed dialog of an incoming call that was terminated while its 200
// waited for the ACK, after the session has gone: it sends the BYE once, at the ACK
// or when the INVITE's server transaction ends, whichever comes first. The
// transaction's listener holds it; it lets go once the BYE is out.
class ByeAfterAck final : public DialogOwner, public std::enable_shared_from_this<ByeAfterAck> {
public:
    ByeAfterAck(std::unique_ptr<Dialog> dialog, QStringList extraHeaders, std::optional<QString> body)
        : _dialog(std::move(dialog)), _extraHeaders(std::move(extraHeaders)), _body(std::move(body)) {}

    // Needs an object already held by a shared_ptr, so it cannot be done in the constructor. The
    // dialog gets this object as its owner, which brings the ACK to receiveRequest below instead
    // of to the closed session. The listener holds the only lasting strong reference.
    void watch(const std::shared_ptr<TransactionBase>& transaction) {
        _transaction = transaction;
        _dialog->setOwner(weak_from_this());
        std::shared_ptr<ByeAfterAck> self = shared_from_this();
        std::weak_ptr<TransactionBase> weak = transaction;
        transaction->on<EventStateChanged>(this, [self, weak](const EventStateChanged&) {
            // sendBye removes the very listener that holds self, so a local reference has to carry
            // the object to the end of the call.
            std::shared_ptr<ByeAfterAck> keep = self;
            const auto tx = weak.lock();
            if (!tx || tx->state() == TransactionState::TERMINATED) keep->sendBye();
        });
    }

    void receiveRequest(const std::shared_ptr<IncomingRequest>& request) override {
        std::shared_ptr<ByeAfterAck> keep = shared_from_this();
        // The ACK is the moment waited for. A CANCEL is left alone, and any other request is told
        // that the call no longer exists.
        if (request->method == SipMethod::ACK)
            sendBye();
        else if (request->method != SipMethod::CANCEL)
            guard(logcat::session(), QStringLiteral("replying in an ended call"),
                  [&] { request->reply(481); });
    }
    bool isEnded() const override { return true; }

private:
    void sendBye() {
        // The ACK and the end of the transaction can both arrive. The flag is set before the send,
        // so a second call, even one made while the BYE is going out, does nothing.
        if (_sent) return;
        _sent = true;
        guard(logcat::session(), QStringLiteral("sending the BYE after the ACK"), [&] {
            DialogRequestOptions options;
            options.extraHeaders = _extraHeaders;
            options.body = _body;
            _dialog->sendRequest(SipMethod::BYE, options);
        });
        _dialog->terminate();
        // This drops the transaction's reference to the object, which may be the last lasting one;
        // both callers of sendBye hold one of their own until it returns.
        if (const auto tx = _transaction.lock()) tx->removeListeners(this);
    }

    std::unique_ptr<Dialog> _dialog;
    QStringList _extraHeaders;
    std::optional<QString> _body;
    std::weak_ptr<TransactionBase> _transaction;
    bool _sent = false;
};

class RTCSessionMaker final : public UaSessionMaker {
public:
    bool hasSessionListeners(const UA& ua) const override { return ua.hasListeners<EventNewRTCSession>(); }
    // What the session throws is answered with a 500, so the INVITE does not stay open. A session
    // that returns early without announcing itself, as after a 415, is held by nobody else and
    // goes when this function ends.
    void takeInvite(UA& ua, const std::shared_ptr<IncomingRequest>& request) override {
        std::shared_ptr<RTCSession> session = RTCSession::create(ua);
        if (!guard(logcat::session(), QStringLiteral("taking an incoming INVITE"),
                   [&] { session->init_incoming(request); }))
            guard(logcat::session(), QStringLiteral("refusing an INVITE"), [&] { request->reply(500); });
    }
};

} // namespace

// One request for a local description: its completion and its timers.
struct RTCSession::DescriptionRequest {
    // Shared by the timers and the connection's callbacks, which can run after the session has
    // moved on to another request. Taking done out, or clearing it, also lets go of the session
    // that it may hold.
    DescriptionDone done;
    // Set by whichever comes first: the description, an error, the time limit, a newer request or
    // the close. Whatever arrives later sees it and stops.
    bool finished = false;
    bool candidateSeen = false;
    // The local description is set; before that a ready request waits for it.
    bool localSet = false;
    // Gathering was ready first; the completion of setLocalDescription then calls
    // _descriptionReady a second time.
    bool readyPending = false;
    // Runs 500 ms from the first candidate, to let more of them join the description; boundTimer
    // limits the wait for that first one to 10 s.
    TimerId candidateTimer = kNoTimer;
    TimerId boundTimer = kNoTimer;
};

// ---------------------------------------------------------------------------
// Construction and the shared steps

std::shared_ptr<RTCSession> RTCSession::create(UA& ua) {
    return std::shared_ptr<RTCSession>(new RTCSession(ua));
}

// A session can outlive its agent. The agent is therefore kept together with its life token and
// ua() is tested for null before use, while the timers are kept in a member of their own.
RTCSession::RTCSession(UA& ua) : _ua(&ua, ua.lifeToken()), _timerService(&ua.timers()) {
    _sessionTimers.refreshMethod = ua.configuration().session_timers_refresh_method;
    _sessionTimers.defaultExpires = 90;
}

// Covers a session that goes without _close, such as one never announced. After a full close the
// connection and the timers have been dealt with in _finishClose and little is left to do here. A
// timer added to the session has to be cleared in both places.
RTCSession::~RTCSession() {
    TimerService& timers = _clock();
    clearTimer(timers, _timers.ackTimer);
    clearTimer(timers, _timers.expiresTimer);
    clearTimer(timers, _timers.invite2xxTimer);
    clearTimer(timers, _timers.userNoAnswerTimer);
    clearTimer(timers, _sessionTimers.timer);
    clearTimer(timers, _sessionTimers.expiry);
    clearTimer(timers, _reconnectTimer);
    _cancelDescriptionRequest();
    if (_connection) {
        clearCallbacks(*_connection);
        guard(logcat::session(), QStringLiteral("closing the peer connection"),
              [&] { _connection->close(); });
    }
    if (_localMediaStreamLocallyGenerated) stopTracks(_localMediaStream);
}

// Each event sent this way starts with a weak pointer to the session and its id, so handing it out
// adds no owner to the session.
template <class E, class... Args> void RTCSession::_emitCall(Args&&... args) {
    emit(E(weak_from_this(), _id, std::forward<Args>(args)...));
}

// False means that the failure has already gone to _failed, so a caller only has to answer the
// peer or stop. An early dialog is stored under its id, made of the Call-ID and both tags, while a
// confirmed one becomes _dialog.
bool RTCSession::_createDialog(const std::shared_ptr<IncomingMessage>& message, Dialog::Type type,
                               bool early) {
    const Id id = Dialog::idFor(*message, type);
    UA* agent = ua();

    if (early) {
        // A repeated provisional response of the same branch finds its dialog and changes nothing;
        // a response with another To tag has another id and gets a dialog of its own.
        if (_earlyDialogs.count(id)) return true;
        try {
            if (!agent) throw InvalidStateError(QStringLiteral("the agent has ended"));
            _earlyDialogs[id] =
                std::make_unique<Dialog>(*agent, weak_from_this(), message, type, Dialog::State::EARLY);
            return true;
        } catch (const std::exception& error) {
            Log::debug(logcat::session(),
                       QStringLiteral("Failed to create Early Dialog: ") + QString::fromUtf8(error.what()));
            _failed(kRemote, nullptr, 500, QStringLiteral("Internal Error"),
                    QStringLiteral("Can't create Early Dialog"));
            return false;
        }
    }

    _from_tag = message->from_tag.value_or(QString());
    _to_tag = message->to_tag.value_or(QString());
    auto it = _earlyDialogs.find(id);
    if (it != _earlyDialogs.end()) {
        // The early dialog goes on as the confirmed one, brought up to date from this message,
        // instead of a new one being built. Early dialogs of other branches stay in the map until
        // _finishClose ends them.
        it->second->update(message, type);
        _dialog = std::move(it->second);
        _earlyDialogs.erase(it);
        return true;
    }
    try {
        if (!agent) throw InvalidStateError(QStringLiteral("the agent has ended"));
        _dialog = std::make_unique<Dialog>(*agent, weak_from_this(), message, type);
        return true;
    } catch (const std::exception& error) {
        Log::debug(logcat::session(),
                   QStringLiteral("Failed to create Confirmed Dialog: ") + QString::fromUtf8(error.what()));
        _failed(kRemote, nullptr, 500, QStringLiteral("Internal Error"),
                QStringLiteral("Can't create Confirmed Dialog"));
        return false;
    }
}

// A 2xx has to be acknowledged even when the call is not wanted, and then a BYE ends it. Apart
// from a dialog that cannot be made, nothing is reported here; callers that need a report call
// _failed afterwards. That still works with the status at TERMINATED, because _failed goes by
// _endReported.
void RTCSession::_acceptAndTerminate(const std::shared_ptr<IncomingResponse>& response,
                                     std::optional<int> status_code,
                                     const std::optional<QString>& reason_phrase) {
    QStringList extraHeaders;
    if (status_code) extraHeaders << byeReason(*status_code, reason_phrase.value_or(QString()));
    if (!_dialog && !_createDialog(response, Dialog::Type::UAC)) {
        _status = STATUS_TERMINATED;
        return;
    }
    guard(logcat::session(), QStringLiteral("acknowledging and ending an unwanted 2xx"), [&] {
        sendRequest(SipMethod::ACK);
        RequestOptions options;
        options.extraHeaders = extraHeaders;
        sendRequest(SipMethod::BYE, options);
    });
    _status = STATUS_TERMINATED;
    // A session already closed (canceled before this 2xx) keeps no dialog.
    if (_closed && _dialog) {
        _dialog->terminate();
        _dialog.reset();
    }
}

void RTCSession::_newRTCSession() {
    UA* agent = ua();
    if (!agent) return;
    // Registered before it is announced, so that a listener that looks the session up or ends it
    // at once finds it with the agent.
    agent->newRTCSession(_key, shared_from_this());
    agent->emit(EventNewRTCSession(weak_from_this(), _id));
}

void RTCSession::_connecting() {
    _emitCall<EventCallConnecting>();
}

void RTCSession::_progress(const QString& originator, const std::shared_ptr<IncomingResponse>& response,
                           std::optional<int> status_code) {
    std::optional<ErrorCause> cause;
    if (status_code) cause = ErrorCause(*status_code);
    _emitCall<EventCallProgress>(originator, response, cause);
}

void RTCSession::_accepted(const std::shared_ptr<IncomingResponse>& response) {
    _emitCall<EventCallAccepted>(response);
}

void RTCSession::_confirmed() {
    _is_confirmed = true;
    _emitCall<EventCallConfirmed>();
}

// The first call wins; _ended shares the flag, so a call is reported either as failed or as ended.
// EventFailedUnderScore goes out before _close, with nothing torn down by it yet, and
// EventCallFailed after it, when the status is TERMINATED but the session is still registered.
void RTCSession::_failed(const QString& originator, const std::shared_ptr<IncomingRequest>& request,
                         std::optional<int> status_code, const QString& cause,
                         const std::optional<QString>& reason_phrase) {
    // The end is reported once: a later step that fails too only logs.
    if (_endReported) {
        logSession(QStringLiteral("failed again, not reported: ") + cause);
        return;
    }
    _endReported = true;
    // A listener may let go of the last outside reference; this one keeps the session until the
    // function returns.
    std::shared_ptr<RTCSession> self = shared_from_this();
    const ErrorCause errorCause(status_code, cause, reason_phrase);
    logSession(QStringLiteral("session failed: ") + errorCause.toString());
    emit(EventFailedUnderScore(errorCause));
    _close();
    _emitCall<EventCallFailed>(originator, errorCause, request);
}

void RTCSession::_ended(const QString& originator, const std::shared_ptr<IncomingRequest>& request,
                        const ErrorCause& cause) {
    if (_endReported) {
        logSession(QStringLiteral("ended again, not reported"));
        return;
    }
    _endReported = true;
    std::shared_ptr<RTCSession> self = shared_from_this();
    logSession(QStringLiteral("session ended: ") + cause.toString());
    _close();
    _emitCall<EventCallEnded>(originator, cause, request);
}

void RTCSession::_close() {
    // Besides stopping a second close, the flag tells timer steps and a connection still being
    // made that the session is over.
    if (_closing) return;
    _closing = true;
    logSession(QStringLiteral("close()"));
    _status = STATUS_TERMINATED;
    // The platform's close returns at once; the release and the agent's registry wait
    // for a later turn, so the end listeners still see the session registered.
    if (_connection) {
        clearCallbacks(*_connection);
        if (!guard(logcat::session(), QStringLiteral("close() | closing the RTCPeerConnection"),
                   [&] { _connection->close(); }))
            Log::error(logcat::session(), QStringLiteral("close() | error closing the RTCPeerConnection"));
    }
    // Only a stream the session captured itself is stopped. One handed in by the caller may be in
    // use elsewhere and keeps running.
    if (_localMediaStreamLocallyGenerated) stopTracks(_localMediaStream);
    // A transfer this call asked for can no longer be reported in its dialog.
    _referSubscribers.clear();
    _afterReinviteSent.clear();
    // The agent's registry keeps the session until then; one never announced has
    // nothing left to release when it is gone.
    std::weak_ptr<RTCSession> weak = weak_from_this();
    setTimeout(
        _clock(),
        [weak] {
            if (auto self = weak.lock()) self->_finishClose();
        },
        0);
}

void RTCSession::_finishClose() {
    // The close can begin inside a callback of the connection, as when ICE fails, so the
    // connection is let go only here, on a turn of its own.
    _connection.reset();
    if (_localMediaStreamLocallyGenerated) _localMediaStream.reset();
    TimerService& timers = _clock();
    clearTimer(timers, _timers.ackTimer);
    clearTimer(timers, _timers.expiresTimer);
    clearTimer(timers, _timers.invite2xxTimer);
    clearTimer(timers, _timers.userNoAnswerTimer);
    clearTimer(timers, _sessionTimers.timer);
    clearTimer(timers, _sessionTimers.expiry);
    clearTimer(timers, _reconnectTimer);
    // Released here, not in _close: _close may run inside one of the queue's own
    // steps (a tone whose INFO failed at once ends the call). Until now its steps
    // find the session terminated and send nothing.
    _dtmfQueue.reset();
    _cancelDescriptionRequest();
    if (_dialog) {
        _dialog->terminate();
        _dialog.reset();
    }
    for (auto& [id, dialog] : _earlyDialogs)
        dialog->terminate();
    _earlyDialogs.clear();
    // From here on the session keeps no dialog: _acceptAndTerminate reads this flag to drop one
    // that a late 2xx gave it.
    _closed = true;
    // Comes last, because it ends the agent's hold on the session; the timer step that called this
    // function still has a reference.
    if (UA* agent = ua()) agent->destroyRTCSession(_key, *this);
}

void RTCSession::playRingTone() {
    UA* agent = ua();
    CallLayerHooks* hooks = agent ? agent->callServices().hooks : nullptr;
    if (!hooks) return;
    guard(logcat::session(), QStringLiteral("playRingTone()"), [&] { hooks->playRingBack(); });
}

// ---------------------------------------------------------------------------
// Failures of the session's requests

void RTCSession::onRequestTimeout() {
    logSession(QStringLiteral("onRequestTimeout()"));
    _terminateAfterFailure(408, QStringLiteral("Request Timeout"), "terminating after a time-out");
}

void RTCSession::onDialogError() {
    logSession(QStringLiteral("onDialogError()"));
    _terminateAfterFailure(500, QStringLiteral("Dialog Error"), "terminating after a dialog error");
}

// A failed request of the session ends the call with the failure as code, phrase and cause.
void RTCSession::_terminateAfterFailure(int code, const QString& phrase, const char* what) {
    // terminate() throws for an ended session, hence the check. The codes passed in, 408 and 500,
    // lie in the ranges of all its branches: 200 to 699 for a CANCEL or BYE and 300 to 699 for a
    // refusal.
    if (_status == STATUS_TERMINATED) return;
    TerminateOptions options;
    options.status_code = code;
    options.reason_phrase = phrase;
    options.cause = phrase;
    guard(logcat::session(), QLatin1String(what), [&] { terminate(options); });
}

void RTCSession::onTransportError() {
    logSession(QStringLiteral("onTransportError()"));
    if (_status == STATUS_TERMINATED) return;
    UA* agent = ua();
    CallLayerHooks* hooks = agent ? agent->callServices().hooks : nullptr;
    // Stays false without hooks and when the hook throws, so the call is ended in both cases. With
    // live calls reported, the call is kept and marked as reconnecting.
    bool listed = false;
    if (hooks)
        guard(logcat::session(), QStringLiteral("asking for live calls"),
              [&] { listed = hooks->hasLiveCalls(); });
    if (listed) {
        tryReconnect();
        return;
    }
    TerminateOptions options;
    options.status_code = 500;
    options.reason_phrase = QStringLiteral("Connection Error");
    options.cause = QStringLiteral("Connection Error");
    guard(logcat::session(), QStringLiteral("terminating after a transport error"),
          [&] { terminate(options); });
}

void RTCSession::tryReconnect() {
    if (_isReconnecting) return;
    _isReconnecting = true;
    std::weak_ptr<RTCSession> weak = weak_from_this();
    _reconnectTimer = setTimeout(
        _clock(),
        [weak] {
            if (auto self = weak.lock()) self->_reconnectTimer = kNoTimer;
        },
        60000);
}

// Sends inside the call's dialog and throws without one. The first INVITE of a call does not come
// this way, so an INVITE here is a re-INVITE and releases the steps waiting in _afterReinviteSent.
std::shared_ptr<OutgoingRequest> RTCSession::sendRequest(SipMethod method, const RequestOptions& options) {
    if (!_dialog) throw InvalidStateError(QStringLiteral("sendRequest() | no dialog"));
    std::shared_ptr<OutgoingRequest> request = _dialog->sendRequest(method, options);
    if (method == SipMethod::INVITE && !_afterReinviteSent.empty()) {
        // On the next turn: the re-INVITE's sender is still at work on this one.
        std::weak_ptr<RTCSession> weak = weak_from_this();
        // The steps are moved out of the member here, so each runs once, after this re-INVITE; a
        // step queued in the meantime waits for the next one. If the session has gone by then,
        // none runs.
        setTimeout(
            _clock(),
            [weak, steps = std::exchange(_afterReinviteSent, {})] {
                if (weak.expired()) return;
                for (const std::function<void()>& step : steps)
                    step();
            },
            0);
    }
    return request;
}

// ---------------------------------------------------------------------------
// Mid-call: DTMF, INFO and transfer

void RTCSession::sendDTMF(const QString& tones, const DtmfOptions& options) {
    if (!_dtmfQueue) _dtmfQueue = std::make_unique<DtmfQueue>(_clock(), weak_from_this());
    _dtmfQueue->sendDTMF(tones, options);
}

std::shared_ptr<Info> RTCSession::sendInfo(const QString& contentType, const QString& body,
                                           const Info::SendOptions& options) {
    // The full name is needed: inside the class sendInfo alone means this method, which hides the
    // free function.
    return ::calvoro::sip::sendInfo(shared_from_this(), contentType, body, options);
}

std::shared_ptr<ReferSubscriber> RTCSession::refer(const QString& target, const ReferOptions& options) {
    logSession(QStringLiteral("refer()"));
    // Not being in a call gives a null result, while an agent that has ended or a target that
    // cannot be normalized throws. Nothing has been sent in any of these cases.
    if (!inCall()) return nullptr;
    UA* agent = ua();
    if (!agent) throw InvalidStateError(QStringLiteral("the agent has ended"));
    const std::shared_ptr<URI> uri = agent->normalizeTarget(target);
    if (!uri) throw TypeError(QStringLiteral("Invalid target: ") + target);
    return _referSubscribers.refer(weak_from_this(), *uri, options);
}

// Puts this call on hold and then asks its peer to call the other call's party in place of that
// call. The subscriber is made at once, so the caller can listen to it, though its REFER may go
// later. Null means that nothing was begun: no call, the same call twice, or another call without
// a dialog or a remote URI.
std::shared_ptr<ReferSubscriber> RTCSession::attendedRefer(RTCSession& other, const ReferOptions& options) {
    logSession(QStringLiteral("attendedRefer()"));
    // Checked before the hold: a call that is not up must see nothing on the wire.
    if (!inCall() || &other == this) return nullptr;
    const Dialog* replaced = other.dialog();
    const std::shared_ptr<URI> otherUri = other.remote_identity() ? other.remote_identity()->uri() : nullptr;
    if (!replaced || !otherUri) {
        Log::warning(logcat::session(), QStringLiteral("attendedRefer() | the other call has no dialog"));
        return nullptr;
    }
    UA* agent = ua();
    if (!agent) throw InvalidStateError(QStringLiteral("the agent has ended"));
    // The target is the other party's user, completed with our domain.
    const QString target = otherUri->user() ? *otherUri->user() : otherUri->toAor();
    const std::shared_ptr<URI> uri = agent->normalizeTarget(target);
    if (!uri) throw TypeError(QStringLiteral("Invalid target: ") + target);
    ReferOptions referOptions = options;
    // Set after the copy, so it replaces whatever the caller's options held. The id is copied now,
    // so the REFER can go later without looking at the other call again.
    referOptions.replaces = Replaces::of(replaced->id());

    std::shared_ptr<ReferSubscriber> subscriber = _referSubscribers.add(weak_from_this());
    const std::weak_ptr<RTCSession> weak = weak_from_this();
    // The transfer has done its work, so this call ends itself. The status is tested because
    // terminate() throws for an ended call, and the user may have hung up first.
    subscriber->on<EventReferAccepted>(this, [weak](const EventReferAccepted&) {
        Log::info(logcat::session(), QStringLiteral("attendedRefer() | transfer accepted, ending this call"));
        if (auto self = weak.lock(); self && self->_status != STATUS_TERMINATED)
            guard(logcat::session(), QStringLiteral("ending a transferred call"), [&] { self->terminate(); });
    });
    subscriber->on<EventReferFailed>(this, [](const EventReferFailed& e) {
        Log::error(logcat::session(), QStringLiteral("refer failed | ") + e.status_line);
    });

    // The peer is asked to transfer once it has been put on hold: the REFER follows
    // the hold's re-INVITE, which leaves when its offer is ready. Queued before the
    // hold, in case the offer is ready at once.
    _afterReinviteSent.push_back([weak, subscriber, uri, referOptions] {
        // Runs a turn after the re-INVITE, when the call may have ended. An error is only logged
        // here, since attendedRefer has long returned; send() has dropped the subscriber by then.
        auto self = weak.lock();
        if (!self || !self->inCall()) return;
        guard(logcat::session(), QStringLiteral("attendedRefer() | sending the REFER"),
              [&] { self->_referSubscribers.send(subscriber, *uri, referOptions); });
    });
    // The result of hold() alone does not decide. If the queue's size has changed, say from 1 to
    // 0, a re-INVITE has taken the step with it and the REFER is on its way; sending it below as
    // well would make two. An unchanged size means that the last step is still the one queued
    // here.
    const std::size_t queued = _afterReinviteSent.size();
    if (!hold() && _afterReinviteSent.size() == queued) {
        // No re-INVITE will go (the call is already held, or an offer is pending).
        _afterReinviteSent.pop_back();
        _referSubscribers.send(subscriber, *uri, referOptions);
    }
    return subscriber;
}

void RTCSession::newDTMF(const std::shared_ptr<IncomingRequest>& request) {
    emit(EventNewDTMF(request));
}

void RTCSession::newInfo(const std::shared_ptr<IncomingRequest>& request) {
    emit(EventNewInfo(request));
}

std::shared_ptr<URI> RTCSession::localIdentity() const {
    UA* agent = ua();
    return agent ? agent->configuration().uriValue() : nullptr;
}

void RTCSession::_receiveRefer(const std::shared_ptr<IncomingRequest>& request) {
    // Without a notifier there is nothing to go on with. Otherwise the REFER only leads to an
    // event: no new call starts until a listener uses the accept function that the event carries.
    std::shared_ptr<ReferNotifier> notifier = acceptRefer(shared_from_this(), request);
    if (!notifier) return;
    const std::shared_ptr<URI> referTo = request->refer_to->uri();
    // The new call names who asked for it (RFC 3892): the REFER's Referred-By as sent.
    const std::optional<QString> referredBy = request->getHeader(QStringLiteral("Referred-By"));
    const std::weak_ptr<RTCSession> weak = weak_from_this();
    // Can be kept and called long after the event, so the call is held weakly and a call that has
    // ended gives false. The notifier is held strongly, because the outcome has to be reported
    // through it.
    EventCallRefer::Accept accept = [weak, notifier, referTo, referredBy](RTCSessionInitCallback initCallback,
                                                                          const CallOptions& given) {
        std::shared_ptr<RTCSession> self = weak.lock();
        if (!self || !self->inCall()) return false;
        UA* agent = self->ua();
        if (!agent) return false;
        std::shared_ptr<RTCSession> transferred = RTCSession::create(*agent);
        // Attached before connect(), so that progress or failure of the new call that comes at
        // once is reported too.
        notifier->follow(*transferred);
        CallOptions options = given;
        if (const std::optional<QString> replaces = replacesHeaderLine(*referTo))
            options.extraHeaders << *replaces;
        if (referredBy && !referredBy->trimmed().isEmpty())
            options.extraHeaders << QStringLiteral("Referred-By: ") + *referredBy;
        try {
            transferred->connect(referTo->toAor(), options, std::move(initCallback));
        } catch (const StackError& error) {
            // The referrer waits for the outcome of the new call: it hears the failure.
            Log::warning(logcat::session(), QStringLiteral("refer accept | no new call: ") + error.message());
            notifier->notify(500);
            return false;
        }
        return true;
    };
    _emitCall<EventCallRefer>(referTo->toAor(), std::move(accept));
}

void RTCSession::_receiveReplaces(const std::shared_ptr<IncomingRequest>& request) {
    logSession(QStringLiteral("receiveReplaces()"));
    // Three ways follow in turn: a listener of this event answers, the call layer gets the INVITE
    // as a new incoming call, or the caller is refused with 603. finalReplyGiven is read after the
    // event for that reason.
    emit(EventReplaces(request));
    // A listener that answered keeps its answer.
    if (request->finalReplyGiven) return;
    UA* agent = ua();
    if (agent && agent->hasListeners<EventNewRTCSession>() && _status == STATUS_CONFIRMED) {
        // The user took this call already: the new one comes as an incoming call that
        // knows which call it replaces, for the call layer to answer and end this one.
        std::shared_ptr<RTCSession> replacing = RTCSession::create(*agent);
        // Set before init_incoming, which announces the session: listeners there need to know
        // which call it replaces.
        replacing->_replaced = weak_from_this();
        if (!guard(logcat::session(), QStringLiteral("taking an INVITE with Replaces"),
                   [&] { replacing->init_incoming(request); }))
            guard(logcat::session(), QStringLiteral("refusing an INVITE"), [&] { request->reply(500); });
        return;
    }
    // Nobody takes this call over: the new caller hears a refusal at once instead of
    // waiting for an answer that never comes, and the transferee reports the transfer
    // failed.
    request->reply(603, QStringLiteral("Decline"));
}

// ---------------------------------------------------------------------------
// Media

void RTCSession::_createRTCConnection(const std::optional<QVariantMap>& pcConfig,
                                      const std::optional<QVariantMap>& rtcConstraints, Step next) {
    // next gets nothing on success and an error text otherwise. It is not called when the session
    // has ended while the connection was being made, so no caller may count on hearing from it
    // then.
    UA* agent = ua();
    RTCPeerConnectionFactory* factory = agent ? agent->callServices().peerConnections : nullptr;
    if (!factory) {
        next(QStringLiteral("no peer-connection factory"));
        return;
    }
    const QString semantics = semanticsOf(pcConfig);
    // Held strongly in the callback: an outgoing call is registered with the agent only after this
    // step, and until then nothing else may be holding it.
    std::shared_ptr<RTCSession> self = shared_from_this();
    factory->createPeerConnection(
        toRTCConfiguration(pcConfig), toPeerConnectionConstraints(rtcConstraints),
        [self, semantics, next](const RTCPeerConnectionPtr& pc, const std::optional<MediaError>& error) {
            // Ended while the connection was made: it is not kept.
            if (self->_closing) {
                if (pc) pc->close();
                return;
            }
            if (error || !pc) {
                next(error ? error->toString() : QStringLiteral("no peer connection"));
                return;
            }
            self->_connection = pc;
            // Weak in the handlers below, since the session owns the connection and the connection
            // holds the handlers; a strong pointer would close the circle.
            std::weak_ptr<RTCSession> weak = self;
            pc->oniceconnectionstatechange = [weak](IceConnectionState state) {
                auto session = weak.lock();
                if (!session) return;
                // Failed ends the call, while Disconnected may still recover and only leads to an
                // ICE restart.
                if (state == IceConnectionState::Failed) {
                    if (session->_status == STATUS_TERMINATED) return;
                    TerminateOptions options;
                    // A failed DTLS handshake is no loss of packets: the call's end
                    // says so, with the same status code.
                    const bool dtls =
                        session->_connection && session->_connection->failedLayer() == QLatin1String("DTLS");
                    options.cause = dtls ? QStringLiteral("DTLS Failure") : QStringLiteral("RTP Timeout");
                    options.status_code = 408;
                    options.reason_phrase = options.cause;
                    guard(logcat::session(), QStringLiteral("ending after ICE failed"),
                          [&] { session->terminate(options); });
                } else if (state == IceConnectionState::Disconnected) {
                    guard(logcat::session(), QStringLiteral("restarting ICE"),
                          [&] { session->_iceRestart(); });
                }
            };
            // The two plans report remote media differently: by track in unified-plan, by stream
            // in plan-b. With two tracks in one stream, ontrack runs twice and EventStream is
            // raised twice for it.
            if (semantics == QLatin1String("unified-plan")) {
                pc->ontrack = [weak](const RTCTrackEvent& event) {
                    auto session = weak.lock();
                    if (session && !event.streams.empty())
                        session->_emitCall<EventStream>(kRemote, event.streams.front());
                };
            } else if (semantics == QLatin1String("plan-b")) {
                pc->onaddstream = [weak](const MediaStreamPtr& stream) {
                    if (auto session = weak.lock()) session->_emitCall<EventStream>(kRemote, stream);
                };
            }
            logSession(QStringLiteral("emit \"peerconnection\""));
            // Comes before next, so a listener can set up the connection before media are added.
            // In an outgoing call it also comes before the init callback and the announcement, so
            // handlers for it have to be in place earlier, for instance through the options.
            self->emit(EventPeerConnection());
            next(std::nullopt);
        });
}

void RTCSession::_getLocalMedia(
    const CallOptions& options, const QVariantMap& mediaConstraints,
    std::function<void(const MediaStreamPtr&, const std::optional<MediaError>&)> next) {
    // A stream given by the caller is used as it is, without a look at the constraints. The
    // session does not mark it as its own, so it is not stopped at the end.
    if (options.mediaStream) {
        _emitCall<EventStream>(kLocal, options.mediaStream);
        next(options.mediaStream, std::nullopt);
        return;
    }
    if (!truthy(mediaConstraints.value(QStringLiteral("audio"))) &&
        !truthy(mediaConstraints.value(QStringLiteral("video")))) {
        next(nullptr, std::nullopt);
        return;
    }
    UA* agent = ua();
    UserMedia* media = agent ? agent->callServices().userMedia : nullptr;
    if (!media) {
        next(nullptr, MediaError{QStringLiteral("NotFoundError"), QStringLiteral("no user media")});
        return;
    }
    // Set before the capture begins, as the close relies on it to tell whether the stream is the
    // session's to stop.
    _localMediaStreamLocallyGenerated = true;
    std::shared_ptr<RTCSession> self = shared_from_this();
    media->getUserMedia(toMediaStreamConstraints(mediaConstraints),
                        [self, next](const MediaStreamPtr& stream, const std::optional<MediaError>& error) {
                            if (!error && stream) {
                                // Ended while the capture opened: nobody else releases it.
                                if (self->_status == STATUS_TERMINATED) {
                                    // The stream never reaches _localMediaStream, so the close
                                    // cannot stop it. next is still called, without an error; the
                                    // callers see the ended status first and go no further.
                                    stopTracks(stream);
                                    next(nullptr, std::nullopt);
                                    return;
                                }
                                self->_emitCall<EventStream>(kLocal, stream);
                            }
                            next(stream, error);
                        });
}

// True also means that there was nothing to attach. With unified-plan the tracks go in one by one,
// all tied to the same stream; with plan-b the stream goes in as a whole. Only an unknown plan
// gives false, and only when there are a stream and a connection.
bool RTCSession::_attachLocalStream(const QString& sdpSemantics) {
    if (!_localMediaStream || !_connection) return true;
    if (sdpSemantics == QLatin1String("unified-plan")) {
        for (const auto& track : _localMediaStream->getTracks())
            _connection->addTrack(track, {_localMediaStream});
        return true;
    }
    if (sdpSemantics == QLatin1String("plan-b")) {
        _connection->addStream(_localMediaStream);
        return true;
    }
    Log::error(logcat::session(), QStringLiteral("Unkown sdp semantics ") + sdpSemantics);
    return false;
}

bool RTCSession::_describing() const {
    return _descriptionRequest && !_descriptionRequest->finished;
}

// done is dropped without being called. It may hold the session strongly, as in an outgoing call,
// while the session holds the request; clearing it here breaks that circle, and callbacks still
// around find the request finished.
void RTCSession::_cancelDescriptionRequest() {
    if (!_descriptionRequest) return;
    clearTimer(_clock(), _descriptionRequest->candidateTimer);
    clearTimer(_clock(), _descriptionRequest->boundTimer);
    _descriptionRequest->finished = true;
    _descriptionRequest->done = nullptr;
    _descriptionRequest.reset();
}

// Makes an offer or answer, sets it locally and hands it to done once candidates have had time to
// join it. Waiting ends with the end of gathering or 500 ms after the first candidate, whichever
// is first; if neither comes within 10 s the request fails. A first candidate at 200 ms thus gives
// the description at about 700 ms, provided it has been set by then, and one at 9.9 s still gets
// its 500 ms.
void RTCSession::_createLocalDescription(const QString& type, const std::optional<QVariantMap>& constraints,
                                         DescriptionDone done) {
    logSession(QStringLiteral("createLocalDescription()"));
    if (!_connection) {
        done(std::nullopt, QStringLiteral("InvalidStateError: no peer connection"));
        return;
    }
    if (!_iceGatheringState) _iceGatheringState = IceGatheringState::New;
    // A new request takes over the connection's callbacks; an earlier one still
    // waiting completes only through its own timers.
    if (_descriptionRequest) {
        // The replaced request never calls its done: that is gone, and its timers, when they run,
        // find it finished.
        _descriptionRequest->done = nullptr;
        _descriptionRequest->finished = true;
    }
    auto request = std::make_shared<DescriptionRequest>();
    request->done = std::move(done);
    _descriptionRequest = request;
    std::weak_ptr<RTCSession> weak = weak_from_this();

    // Neither a first candidate nor the end of gathering within 10 s: the description
    // would never come, so the request fails.
    request->boundTimer = setTimeout(
        _clock(),
        [weak, request] {
            request->boundTimer = kNoTimer;
            auto self = weak.lock();
            if (!self || request->finished || request->candidateSeen) return;
            request->finished = true;
            // The callbacks are taken off only while they belong to this request; a newer one
            // would lose its own.
            if (self->_connection && self->_descriptionRequest == request) {
                self->_connection->onicecandidate = nullptr;
                self->_connection->onicegatheringstatechange = nullptr;
            }
            Log::error(logcat::session(),
                       QStringLiteral("no ICE candidate within 10 s, the description is given up"));
            // Moved out before the call: the request lets go of what the callback holds, and the
            // callback is free to start a new request.
            if (auto finish = std::move(request->done))
                finish(std::nullopt, QStringLiteral("ICE gathering timed out"));
        },
        10000);

    _rtcReady = false;
    const bool offer = type == QLatin1String("offer");
    const RTCOfferOptions offerOptions = toOfferOptions(constraints);

    auto fail = [weak, request](const QString& error) {
        auto self = weak.lock();
        if (!self || request->finished) return;
        request->finished = true;
        clearTimer(self->_clock(), request->boundTimer);
        clearTimer(self->_clock(), request->candidateTimer);
        if (auto finish = std::move(request->done)) finish(std::nullopt, error);
    };

    auto created = [weak, request, offer, fail](const std::optional<RTCSessionDescription>& description,
                                                const std::optional<MediaError>& error) {
        auto self = weak.lock();
        if (!self || request->finished || !self->_connection) return;
        if (error || !description) {
            const QString text = error ? error->toString() : QStringLiteral("no description");
            Log::error(logcat::session(),
                       (offer ? QStringLiteral("emit \"peerconnection:createofferfailed\" [error:")
                              : QStringLiteral("emit \"peerconnection:createanswerfailed\" [error:")) +
                           text + QLatin1Char(']'));
            if (offer)
                self->emit(EventCreateOfferFailed());
            else
                self->emit(EventCreateAnswerFialed());
            fail(text);
            return;
        }
        // Put in place before setLocalDescription, because setting the description starts the
        // gathering and the first candidates could otherwise be missed.
        self->_connection->onicecandidate = [weak, request](const RTCIceCandidate&) {
            auto session = weak.lock();
            if (!session || request->finished) return;
            session->emit(EventIceCandidate());
            // Each candidate raises the event, but only the first starts the 500 ms: candidates at
            // 200, 400 and 600 ms still give a ready description at 700 ms.
            if (request->candidateSeen) return;
            request->candidateSeen = true;
            clearTimer(session->_clock(), request->boundTimer);
            request->candidateTimer = setTimeout(
                session->_clock(),
                [weak, request] {
                    request->candidateTimer = kNoTimer;
                    if (auto s = weak.lock()) s->_descriptionReady(request);
                },
                500);
        };
        self->_connection->onicegatheringstatechange = [weak, request](IceGatheringState state) {
            auto session = weak.lock();
            if (!session || request->finished) return;
            session->_iceGatheringState = state;
            if (state == IceGatheringState::Complete) session->_descriptionReady(request);
        };
        self->_connection->setLocalDescription(
            *description, [weak, request, fail](const std::optional<MediaError>& error) {
                auto session = weak.lock();
                if (!session || request->finished) return;
                if (error) {
                    session->_rtcReady = true;
                    Log::error(logcat::session(),
                               QStringLiteral("emit \"peerconnection:setlocaldescriptionfailed\" [error:") +
                                   error->toString() + QLatin1Char(']'));
                    session->emit(EventSetLocalDescriptionFailed());
                    fail(error->toString());
                    return;
                }
                // Completes at once if gathering was ready before the description was set. That
                // can also be so for a later description on the same connection, as
                // _iceGatheringState is left at Complete by the first one and counts until
                // something changes it.
                request->localSet = true;
                if (request->readyPending || session->_iceGatheringState == IceGatheringState::Complete)
                    session->_descriptionReady(request);
            });
    };
    if (offer)
        _connection->createOffer(offerOptions, created);
    else
        _connection->createAnswer(offerOptions, created);
}

void RTCSession::_descriptionReady(std::shared_ptr<DescriptionRequest> request) {
    if (request->finished || _status == STATUS_TERMINATED) return;
    // Gathering may report its end (or the 500 ms run out) before the platform has
    // confirmed the local description: the description is read once it is set.
    if (!request->localSet) {
        request->readyPending = true;
        return;
    }
    request->finished = true;
    clearTimer(_clock(), request->candidateTimer);
    clearTimer(_clock(), request->boundTimer);
    // The connection's callbacks stay until the next request or the close replaces
    // them (this may run inside one of them); they see the request finished.
    if (_descriptionRequest == request) _descriptionRequest.reset();
    _iceGatheringState = IceGatheringState::Complete;
    _rtcReady = true;
    // Read back from the connection and not taken from createOffer or createAnswer, since the
    // connection's copy has the candidates gathered so far.
    std::optional<RTCSessionDescription> description =
        _connection ? _connection->localDescription() : std::nullopt;
    logSession(QStringLiteral("emit \"sdp\""));
    emit(EventSdp());
    if (auto finish = std::move(request->done)) {
        if (description)
            finish(description, std::nullopt);
        else
            finish(std::nullopt, QStringLiteral("no local description"));
    }
}

// Takes text sections out of the offer before the platform sees it. An offer that cannot be parsed
// or written again is passed on as it came, and the platform decides on it.
QString RTCSession::_sdpOfferToWebRTC(const QString& sdp) {
    auto parsed = sdp::SessionDescription::tryParse(sdp);
    if (!parsed) return sdp;
    parsed->removeMedia([](const sdp::Media& m) { return m.type == QLatin1String("text"); });
    try {
        return parsed->toString();
    } catch (const std::exception&) {
        return sdp;
    }
}

// next gets nothing on success and the error's text otherwise. Without a connection it is called
// at once; if the session has gone by the time the platform answers, it is not called.
void RTCSession::_setRemoteDescription(const QString& type, const QString& sdp, Step next) {
    if (!_connection) {
        next(QStringLiteral("InvalidStateError: no peer connection"));
        return;
    }
    std::weak_ptr<RTCSession> weak = weak_from_this();
    _connection->setRemoteDescription(
        RTCSessionDescription{type, sdp}, [weak, next](const std::optional<MediaError>& error) {
            if (weak.expired()) return;
            next(error ? std::optional<QString>(error->toString()) : std::nullopt);
        });
}

// ---------------------------------------------------------------------------
// Outgoing calls

void RTCSession::connect(const QString& target, const CallOptions& options,
                         RTCSessionInitCallback initCallback) {
    // Status, agent and target are checked before the session is changed, so a throw from these
    // checks leaves it as it was. The INVITE leaves only from the callback of the offer, and until
    // then the status stays at NULL unless the call is ended.
    logSession(QStringLiteral("connect()"));
    if (_status != STATUS_NULL)
        throw InvalidStateError(QStringLiteral("Invalid status: ") + QString::number(_status));
    UA* agent = ua();
    if (!agent) throw InvalidStateError(QStringLiteral("the agent has ended"));
    const std::shared_ptr<URI> targetUri = agent->normalizeTarget(target);
    if (!targetUri) throw TypeError(QStringLiteral("Invalid target: ") + target);

    _rtcOfferConstraints = options.rtcOfferConstraints;
    _rtcAnswerConstraints = options.rtcAnswerConstraints;
    if (options.data) data = *options.data;
    _sessionTimers.defaultExpires = sessionTimersExpiry(options.sessionTimersExpires);
    if (options.eventHandlers) addAllEventHandlers(*options.eventHandlers);

    _from_tag = newTag();
    OutgoingRequest::Params params;
    params.from_tag = _from_tag;
    // The contact object belongs to the agent and is shared by its calls. Its flags are set for
    // this call just before the text is made, and the session keeps only that text.
    agent->contact().anonymous = options.anonymous;
    agent->contact().outbound = true;
    _contact = agent->contact().toString();

    QStringList extraHeaders = options.extraHeaders;
    // The From header names nobody, while P-Preferred-Identity gives the real identity to the
    // network and Privacy: id asks it not to pass that on (RFC 3325).
    if (options.anonymous) {
        params.from_display_name = QStringLiteral("Anonymous");
        params.from_uri = URI::make(QStringLiteral("sip"), QStringLiteral("anonymous"),
                                    QStringLiteral("anonymous.invalid"));
        const std::shared_ptr<URI> own = agent->configuration().uriValue();
        extraHeaders << QStringLiteral("P-Preferred-Identity: ") + (own ? own->toString() : QString());
        extraHeaders << QStringLiteral("Privacy: id");
    }
    extraHeaders << QStringLiteral("Contact: ") + _contact;
    extraHeaders << QStringLiteral("Content-Type: application/sdp");
    extraHeaders << QStringLiteral("Session-Expires: ") + QString::number(_sessionTimers.defaultExpires);

    _outgoingRequest = std::make_shared<InitialOutgoingInviteRequest>(targetUri, agent, params, extraHeaders);
    // The id is the plain join of both parts, abc and xyz giving abcxyz; the key keeps them apart
    // for the agent's registry.
    _id = _outgoingRequest->call_id() + _from_tag;
    _key = SessionKey{_outgoingRequest->call_id(), _from_tag};

    // Without constraints an outgoing call asks for audio and video. An answer differs: there the
    // defaults come from the offer.
    QVariantMap mediaConstraints = options.mediaConstraints.value_or(
        QVariantMap{{QStringLiteral("audio"), true}, {QStringLiteral("video"), true}});
    std::shared_ptr<RTCSession> self = shared_from_this();
    _createRTCConnection(
        options.pcConfig, options.rtcConstraints,
        [self, options, mediaConstraints, initCallback](const std::optional<QString>& error) {
            // Direction and remote identity are set first, since the init callback and the
            // listeners of the announcement may read them. The announcement comes even before the
            // error is looked at, so that a failure is reported for a session that the agent
            // knows.
            self->_direction = QStringLiteral("outgoing");
            self->_remote_identity = self->_outgoingRequest->to();
            if (initCallback) initCallback(self);
            self->_newRTCSession();
            if (error) {
                Log::error(logcat::session(), QStringLiteral("no peer connection: ") + *error);
                self->_failed(kLocal, nullptr, 500, QStringLiteral("WebRTC Error"),
                              QStringLiteral("Can't create peer connection"));
                return;
            }
            self->_sendInitialRequest(options, mediaConstraints);
        });
}

void RTCSession::_sendInitialRequest(const CallOptions& options, const QVariantMap& mediaConstraints) {
    const QString semantics = semanticsOf(options.pcConfig);
    const std::optional<QVariantMap> offerConstraints = options.rtcOfferConstraints;
    std::shared_ptr<RTCSession> self = shared_from_this();
    _getLocalMedia(options, mediaConstraints,
                   [self, semantics, offerConstraints](const MediaStreamPtr& stream,
                                                       const std::optional<MediaError>& error) {
                       if (error) {
                           if (self->_status == STATUS_TERMINATED) return;
                           self->_failed(kLocal, nullptr, 500, QStringLiteral("User Denied Media Access"),
                                         QStringLiteral("User Denied Media Access"));
                           self->emit(EventGetUserMediaFailed());
                           Log::error(logcat::session(),
                                      QStringLiteral("getUserMedia() failed: ") + error->toString());
                           return;
                       }
                       if (self->_status == STATUS_TERMINATED) return;
                       self->_localMediaStream = stream;
                       self->_sendInitialRequestWithMedia(semantics, offerConstraints);
                   });
}

void RTCSession::_sendInitialRequestWithMedia(const QString& sdpSemantics,
                                              const std::optional<QVariantMap>& offerConstraints) {
    if (!_attachLocalStream(sdpSemantics)) {
        _failed(kLocal, nullptr, 500, QStringLiteral("WebRTC Error"),
                QStringLiteral("Unknown sdp semantics"));
        return;
    }
    _connecting();
    std::shared_ptr<RTCSession> self = shared_from_this();
    _createLocalDescription(
        QStringLiteral("offer"), offerConstraints,
        [self](const std::optional<RTCSessionDescription>& description, const std::optional<QString>& error) {
            UA* agent = self->ua();
            // A cancel while the offer was made has reported the failure already.
            if (self->_is_canceled || self->_status == STATUS_TERMINATED) return;
            if (error || !description || !agent) {
                self->_failed(kLocal, nullptr, 500, QStringLiteral("WebRTC Error"),
                              QStringLiteral("Can't create local SDP"));
                return;
            }
            self->_outgoingRequest->setBody(self->_mangleOffer(description->sdp));
            // Set before the send: _receiveInviteResponse drops responses while the status is
            // still NULL, and a response or an error may come while send() is running.
            self->_status = STATUS_INVITE_SENT;
            self->emit(EventSending(self->_outgoingRequest));

            // The INVITE's transaction holds these handlers, and through them the
            // session, until it ends: a canceled call still ACKs and BYEs a late 2xx.
            auto handlers = std::make_shared<EventManager>();
            handlers->on<EventOnRequestTimeout>(
                self.get(), [self](const EventOnRequestTimeout&) { self->onRequestTimeout(); });
            handlers->on<EventOnTransportError>(
                self.get(), [self](const EventOnTransportError&) { self->onTransportError(); });
            // After a challenge the INVITE goes again as a new request. The session has to follow
            // it, because a later cancel acts on _outgoingRequest.
            handlers->on<EventOnAuthenticated>(self.get(), [self](const EventOnAuthenticated& e) {
                if (auto resent = std::dynamic_pointer_cast<InitialOutgoingInviteRequest>(e.request))
                    self->_outgoingRequest = resent;
            });
            handlers->on<EventOnReceiveResponse>(self.get(), [self](const EventOnReceiveResponse& e) {
                if (e.response) self->_receiveInviteResponse(e.response);
            });
            RequestSender::create(*agent, self->_outgoingRequest, handlers)->send();
        });
}

// Ends a call that was answered by a second branch of a forked INVITE, or after this call was
// canceled. Each 2xx gets its ACK, repeats included, or the other side would go on repeating it;
// the BYE goes once for each To tag. A 2xx that arrives three times is thus met with three ACKs
// and one BYE.
void RTCSession::_ackAndByeOtherBranch(const std::shared_ptr<IncomingResponse>& response) {
    UA* agent = ua();
    if (!agent) return;
    try {
        // A dialog of its own, owned by nobody: it carries the ACK and the BYE and ends.
        // The established call, if any, is not touched.
        Dialog other(*agent, std::weak_ptr<DialogOwner>(), response, Dialog::Type::UAC);
        other.sendRequest(SipMethod::ACK);
        const QString tag = response->to_tag.value_or(QString());
        if (!_otherBranches.contains(tag)) {
            _otherBranches << tag;
            other.sendRequest(SipMethod::BYE);
        }
        other.terminate();
    } catch (const std::exception& error) {
        Log::debug(logcat::session(), QStringLiteral("2xx of another branch left unanswered: ") +
                                          QString::fromUtf8(error.what()));
    }
}

// The order of the tests matters. A 2xx in an established dialog is a repeat or another branch;
// then come responses to a canceled call; then the status sorts out late responses; only what is
// left moves the call on. A 183 with a To tag and a Contact, for example, gives an early dialog,
// the progress event and, with a body, early media.
void RTCSession::_receiveInviteResponse(const std::shared_ptr<IncomingResponse>& response) {
    const int code = response->status_code;
    logSession(QStringLiteral("receiveInviteResponse() ") + QString::number(code));

    if (_dialog && code >= 200 && code <= 299) {
        const Id& id = _dialog->id();
        // On the calling side the From tag is ours and the To tag the peer's. All three values
        // equal means that the peer repeats its 2xx, most likely for want of our ACK.
        if (response->call_id == id.call_id && response->from_tag.value_or(QString()) == id.local_tag &&
            response->to_tag.value_or(QString()) == id.remote_tag) {
            guard(logcat::session(), QStringLiteral("acknowledging a repeated 2xx"),
                  [&] { sendRequest(SipMethod::ACK); });
            return;
        }
        _ackAndByeOtherBranch(response);
        return;
    }

    if (_is_canceled) {
        if (code >= 100 && code <= 199) {
            // terminate() sends no CANCEL while nothing has been heard from the peer, as SIP
            // allows one only after a provisional response. The first 1xx makes up for it here,
            // once.
            if (!_cancelSent) {
                _cancelSent = true;
                guard(logcat::session(), QStringLiteral("canceling the INVITE"),
                      [&] { _outgoingRequest->cancel(_cancel_reason); });
            }
        } else if (code >= 200 && code <= 299) {
            // Every 2xx to a canceled INVITE is acknowledged and ended. The session
            // has closed by now, so the ACK and BYE go on a dialog of their own.
            if (_closing)
                _ackAndByeOtherBranch(response);
            else
                _acceptAndTerminate(response);
        }
        return;
    }

    if (_status != STATUS_INVITE_SENT && _status != STATUS_1XX_RECEIVED) return;

    // Played for 180 only, and before the To tag is looked at, so a 180 without a tag still rings.
    if (code == 180) playRingTone();

    if (code == 100) {
        _status = STATUS_1XX_RECEIVED;
        return;
    }
    if (code >= 101 && code <= 199) {
        // Without a To tag there is no dialog to build; the status stays as it was.
        if (!response->to_tag || response->to_tag->isEmpty()) {
            logSession(QStringLiteral("1xx response without To tag, ignored"));
            return;
        }
        if (response->hasHeader(QStringLiteral("contact")) &&
            !_createDialog(response, Dialog::Type::UAC, true))
            return;
        _status = STATUS_1XX_RECEIVED;
        _progress(kRemote, response, code);
        // A description in a 1xx is applied as the answer, for early media. An error in it is only
        // logged and announced; the call waits on for its final response.
        if (!response->body().isEmpty()) {
            emit(EventSdp());
            std::weak_ptr<RTCSession> weak = weak_from_this();
            _setRemoteDescription(
                QStringLiteral("answer"), response->body(), [weak](const std::optional<QString>& error) {
                    auto self = weak.lock();
                    if (!self || !error) return;
                    Log::error(logcat::session(),
                               QStringLiteral("setRemoteDescription(answer) of a 1xx failed: ") + *error);
                    self->emit(EventSetRemoteDescriptionFailed());
                });
        }
        return;
    }
    if (code >= 200 && code <= 299) {
        _receiveFinalSuccess(response);
        return;
    }
    _failed(kRemote, nullptr, code, sipErrorCause(code), response->reason_phrase);
}

// Takes the 2xx to a confirmed call: dialog, answer, session timers, ACK. The ACK is held back
// until the answer has been applied, because a bad answer is acknowledged in _acceptAndTerminate
// together with a BYE.
void RTCSession::_receiveFinalSuccess(const std::shared_ptr<IncomingResponse>& response) {
    _status = STATUS_CONFIRMED;
    if (response->body().isEmpty()) {
        // Comes before _failed, whose _close begins the teardown: the ACK and the BYE still need
        // the dialog.
        _acceptAndTerminate(response, 400, QStringLiteral("Missing SDP"));
        _failed(kRemote, nullptr, 400, QStringLiteral("Bad Media Description"),
                QStringLiteral("Missing SDP"));
        return;
    }
    if (!_createDialog(response, Dialog::Type::UAC)) return;
    emit(EventSdp());

    std::shared_ptr<RTCSession> self = shared_from_this();
    auto applyAnswer = [self, response] {
        if (self->_status == STATUS_TERMINATED) return;
        self->_setRemoteDescription(
            QStringLiteral("answer"), response->body(),
            [self, response](const std::optional<QString>& error) {
                if (self->_status == STATUS_TERMINATED) return;
                if (error) {
                    self->_acceptAndTerminate(response, 488, QStringLiteral("Not Acceptable Here"));
                    self->_failed(kRemote, nullptr, 488, QStringLiteral("Bad Media Description"),
                                  QStringLiteral("Not Acceptable Here"));
                    Log::error(logcat::session(),
                               QStringLiteral("setRemoteDescription(answer) failed: ") + *error);
                    self->emit(EventSetRemoteDescriptionFailed());
                    return;
                }
                self->_handleSessionTimersInIncomingResponse(*response);
                self->_accepted(response);
                // An ACK that cannot be sent is only logged, and the call counts as confirmed all
                // the same; a repeated 2xx gives it another try in _receiveInviteResponse.
                guard(logcat::session(), QStringLiteral("acknowledging the 2xx"),
                      [&] { self->sendRequest(SipMethod::ACK); });
                self->_confirmed();
            });
    };

    // No connection counts as Closed: applyAnswer then runs into the error of
    // _setRemoteDescription and the call ends with 488.
    const SignalingState state = _connection ? _connection->signalingState() : SignalingState::Closed;
    if (state != SignalingState::Stable && state != SignalingState::HaveLocalOffer) {
        applyAnswer();
        return;
    }
    // The answer must meet an offer of ours: a fresh one, so an early answer already
    // applied does not leave the connection stable.
    auto offerFailed = [self, response](const QString& error) {
        if (self->_status == STATUS_TERMINATED) return;
        self->_acceptAndTerminate(response, 500, error);
        self->_failed(kLocal, nullptr, 500, QStringLiteral("WebRTC Error"),
                      QStringLiteral("Can't create offer ") + error);
    };
    // This offer is not sent to the peer; it is set locally only, so that the peer's answer has an
    // offer to follow.
    _connection->createOffer(
        toOfferOptions(_rtcOfferConstraints),
        [self, applyAnswer, offerFailed](const std::optional<RTCSessionDescription>& offer,
                                         const std::optional<MediaError>& error) {
            if (self->_status == STATUS_TERMINATED || !self->_connection) return;
            if (error || !offer) return offerFailed(error ? error->toString() : QStringLiteral("no offer"));
            self->_connection->setLocalDescription(
                *offer, [self, applyAnswer, offerFailed](const std::optional<MediaError>& error) {
                    if (error) return offerFailed(error->toString());
                    applyAnswer();
                });
        });
}

// ---------------------------------------------------------------------------
// Incoming calls

void RTCSession::_replyInvite(int code, const std::optional<QString>& reason, const QStringList& extraHeaders,
                              const std::optional<QString>& body, std::function<void()> onSuccess,
                              std::function<void()> onFailure) {
    // The flag is set after the reply. If the reply throws, it stays unset and _answerFailed can
    // still send a 500; provisional codes such as 180 leave it alone.
    _incomingRequest->reply(code, reason, extraHeaders, body, std::move(onSuccess), std::move(onFailure));
    if (code >= 200) _finalResponseSent = true;
}

void RTCSession::init_incoming(const std::shared_ptr<IncomingRequest>& request,
                               RTCSessionInitCallback initCallback) {
    // Prepares an incoming call up to the 180 and then waits for answer(), terminate(), the caller
    // or a timer. The steps build on each other: our tag, the early dialog, the timers, the
    // announcement, the 180.
    logSession(QStringLiteral("init_incoming() X-Notifuuid: ") +
               request->getHeader(QStringLiteral("x-notifuuid")).value_or(QStringLiteral("none")));
    UA* agent = ua();
    if (!agent) return;
    if (!request->body().isEmpty() && request->getHeader(QStringLiteral("content-type")) !=
                                          std::optional<QString>(QStringLiteral("application/sdp"))) {
        request->reply(415);
        return;
    }
    _status = STATUS_INVITE_RECEIVED;
    _from_tag = request->from_tag.value_or(QString());
    _id = request->call_id + _from_tag;
    _key = SessionKey{request->call_id, _from_tag};
    _incomingRequest = request;
    _contact = agent->contact().toString();

    std::optional<qint64> expires;
    if (request->hasHeader(QStringLiteral("expires"))) {
        const QString text = request->getHeader(QStringLiteral("expires")).value_or(QString()).trimmed();
        bool whole =
            !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
        const qint64 seconds = whole ? text.toLongLong(&whole) : 0;
        // The milliseconds have to fit an int: 60 becomes 60000, 2147483 s is the largest value
        // taken, and 2147484, "1.5" or an empty value is logged and sets no timer. The INVITE is
        // taken all the same.
        if (whole && seconds <= std::numeric_limits<int>::max() / 1000)
            expires = seconds * 1000;
        else
            Log::debug(logcat::session(), QStringLiteral("Invalid Expires header value: ") + text +
                                              QStringLiteral(", error not a whole number of seconds"));
    }

    // Our tag has to be there before the dialog is made, since on the called side the dialog's
    // local tag is the To tag.
    request->to_tag = newTag();
    if (!_createDialog(request, Dialog::Type::UAS, true)) {
        request->reply(500, QStringLiteral("Missing Contact header field"));
        return;
    }
    // Without an offer in the INVITE our 200 carries the offer and the caller's ACK the answer;
    // answer() and _receiveAck turn on this flag.
    _late_sdp = request->body().isEmpty();
    _status = STATUS_WAITING_FOR_ANSWER;

    std::weak_ptr<RTCSession> weak = weak_from_this();
    _timers.userNoAnswerTimer = setTimeout(
        _clock(),
        [weak] {
            auto self = weak.lock();
            if (!self || self->_closing) return;
            self->_timers.userNoAnswerTimer = kNoTimer;
            guard(logcat::session(), QStringLiteral("replying 408"), [&] { self->_replyInvite(408); });
            self->_failed(kLocal, nullptr, 408, QStringLiteral("No Answer"), QStringLiteral("No Answer"));
        },
        int(std::min<qint64>(agent->configuration().no_answer_timeout, std::numeric_limits<int>::max())));
    if (expires) {
        _timers.expiresTimer = setTimeout(
            _clock(),
            [weak] {
                auto self = weak.lock();
                if (!self || self->_closing) return;
                self->_timers.expiresTimer = kNoTimer;
                // The caller's time limit concerns only a call not yet taken. answer() does not
                // clear this timer, so the status decides when it runs.
                if (self->_status != STATUS_WAITING_FOR_ANSWER) return;
                guard(logcat::session(), QStringLiteral("replying 487"), [&] { self->_replyInvite(487); });
                self->_failed(kSystem, nullptr, 487, QStringLiteral("Expires"), QStringLiteral("Timeout"));
            },
            int(*expires));
    }
    _direction = QStringLiteral("incoming");
    _remote_identity = request->from;
    if (initCallback) initCallback(weak_from_this());
    _newRTCSession();
    // A listener of the announcement may have refused the call, whose final response has then
    // gone; a 180 must not follow it.
    if (_status == STATUS_TERMINATED) return;
    _replyInvite(180, std::nullopt, {QStringLiteral("Contact: ") + _contact});
    _progress(kLocal, nullptr);
}

// Throws for an outgoing call or a wrong status; later failures go to done and to the call's
// events. The work runs through connection, media, remote offer and local answer to the 200.
void RTCSession::answer(const CallOptions& options, AnswerCallback done) {
    logSession(QStringLiteral("answer()"));
    QStringList extraHeaders = options.extraHeaders;
    _rtcAnswerConstraints = options.rtcAnswerConstraints;
    _rtcOfferConstraints = options.rtcOfferConstraints;
    if (options.data) data = *options.data;
    const QString semantics = semanticsOf(options.pcConfig);

    if (_direction != QLatin1String("incoming")) throw NotSupportedError();
    if (_status != STATUS_WAITING_FOR_ANSWER) {
        logSession(QStringLiteral("Status : ") + QString::number(_status));
        throw InvalidStateError(QStringLiteral("Invalid status: ") + QString::number(_status));
    }
    _sessionTimers.defaultExpires = sessionTimersExpiry(options.sessionTimersExpires);
    // From here a second answer() throws and the Expires timer has no effect, though the 200 is
    // still some steps away.
    _status = STATUS_ANSWERED;

    if (!_createDialog(_incomingRequest, Dialog::Type::UAS)) {
        guard(logcat::session(), QStringLiteral("replying 500"),
              [&] { _replyInvite(500, QStringLiteral("Error creating dialog")); });
        if (done) done(QStringLiteral("InvalidStateError: Can't create Confirmed Dialog"));
        return;
    }
    // The user has answered, so the media steps that follow may take longer than the no-answer
    // time.
    clearTimer(_clock(), _timers.userNoAnswerTimer);
    extraHeaders.prepend(QStringLiteral("Contact: ") + _contact);

    bool hasAudio = false, fullAudio = false, hasVideo = false, fullVideo = false;
    if (auto offer = _incomingRequest->parseSDP()) {
        for (const sdp::Media& m : offer->media) {
            // A missing direction means sendrecv in SDP. One two-way section of a kind is enough:
            // with audio sendrecv and video recvonly the defaults below become audio true and
            // video false.
            const bool full = !m.direction() || *m.direction() == sdp::Direction::SendRecv;
            if (m.type == QLatin1String("audio")) {
                hasAudio = true;
                fullAudio = fullAudio || full;
            } else if (m.type == QLatin1String("video")) {
                hasVideo = true;
                fullVideo = fullVideo || full;
            }
        }
    }
    QVariantMap mediaConstraints = options.mediaConstraints.value_or(QVariantMap{});
    const QString audioKey = QStringLiteral("audio"), videoKey = QStringLiteral("video");
    if (options.mediaStream) {
        // Here a constraint can only take tracks away, and only an explicit false does. The tracks
        // leave the caller's own stream object.
        const QVariant audio = mediaConstraints.value(audioKey), video = mediaConstraints.value(videoKey);
        if (audio.typeId() == QMetaType::Bool && !audio.toBool())
            for (const auto& track : options.mediaStream->getAudioTracks())
                options.mediaStream->removeTrack(track);
        if (video.typeId() == QMetaType::Bool && !video.toBool())
            for (const auto& track : options.mediaStream->getVideoTracks())
                options.mediaStream->removeTrack(track);
    } else if (_late_sdp) {
        // No offer to read: the answer's 200 carries our offer, so the caller's
        // constraints stand, with audio unless it said otherwise.
        if (!mediaConstraints.contains(audioKey)) mediaConstraints[audioKey] = true;
        if (!mediaConstraints.contains(videoKey)) mediaConstraints[videoKey] = false;
    } else {
        // The caller's wish stands above the default, but the offer stands above both: video true
        // against an offer without video ends up false.
        if (!mediaConstraints.contains(audioKey)) mediaConstraints[audioKey] = fullAudio;
        if (!mediaConstraints.contains(videoKey)) mediaConstraints[videoKey] = fullVideo;
        if (!hasAudio) mediaConstraints[audioKey] = false;
        if (!hasVideo) mediaConstraints[videoKey] = false;
    }

    std::shared_ptr<RTCSession> self = shared_from_this();
    _createRTCConnection(
        options.pcConfig, options.rtcConstraints,
        [self, options, mediaConstraints, extraHeaders, semantics,
         done](const std::optional<QString>& error) {
            // The call may end between two steps of the answer, so each callback begins with this
            // test.
            if (_answerEndedMeanwhile(*self, done)) return;
            if (error)
                return self->_answerFailed(QStringLiteral("Can't create peer connection: ") + *error, done);
            self->_answerWithConnection(options, mediaConstraints, extraHeaders, semantics, done);
        });
}

void RTCSession::_answerWithConnection(const CallOptions& options, QVariantMap mediaConstraints,
                                       QStringList extraHeaders, QString sdpSemantics, AnswerCallback done) {
    std::shared_ptr<RTCSession> self = shared_from_this();
    _getLocalMedia(
        options, mediaConstraints,
        [self, extraHeaders, sdpSemantics, done](const MediaStreamPtr& stream,
                                                 const std::optional<MediaError>& error) {
            if (_answerEndedMeanwhile(*self, done)) return;
            if (error) {
                // The INVITE is answered before _failed closes the session. A reply that throws is
                // kept by guard, so the failure is still reported.
                guard(logcat::session(), QStringLiteral("replying 480"), [&] { self->_replyInvite(480); });
                self->_failed(kLocal, nullptr, 480, QStringLiteral("User Denied Media Access"),
                              QStringLiteral("User Denied Media Access"));
                Log::error(logcat::session(), QStringLiteral("getUserMedia() failed: ") + error->toString());
                self->emit(EventGetUserMediaFailed());
                if (done) done(QStringLiteral("InvalidStateError: getUserMedia() failed"));
                return;
            }
            self->_localMediaStream = stream;
            if (!self->_attachLocalStream(sdpSemantics))
                return self->_answerFailed(QStringLiteral("NotReadyError"), done);
            self->_answerWithMedia(extraHeaders, done);
        });
}

void RTCSession::_answerWithMedia(QStringList extraHeaders, AnswerCallback done) {
    std::shared_ptr<RTCSession> self = shared_from_this();
    // An answer can only be made once the remote offer is set, so this part waits for
    // _setRemoteDescription. In a late-offer call it runs at once and makes an offer.
    auto describe = [self, extraHeaders, done] {
        if (_answerEndedMeanwhile(*self, done)) return;
        self->_connecting();
        const bool late = self->_late_sdp;
        self->_createLocalDescription(
            late ? QStringLiteral("offer") : QStringLiteral("answer"),
            late ? self->_rtcOfferConstraints : self->_rtcAnswerConstraints,
            [self, extraHeaders, done](const std::optional<RTCSessionDescription>& description,
                                       const std::optional<QString>& error) {
                if (_answerEndedMeanwhile(*self, done)) return;
                if (error || !description)
                    return self->_answerFailed(QStringLiteral("TypeError: _createLocalDescription() failed"),
                                               done);
                self->_answerWithDescription(*description, extraHeaders, done);
            });
    };
    if (_late_sdp) {
        describe();
        return;
    }
    emit(EventSdp());
    _setRemoteDescription(
        QStringLiteral("offer"), _sdpOfferToWebRTC(_incomingRequest->body()),
        [self, describe, done](const std::optional<QString>& error) {
            if (_answerEndedMeanwhile(*self, done)) return;
            if (error) {
                guard(logcat::session(), QStringLiteral("replying 488"), [&] { self->_replyInvite(488); });
                self->_failed(kSystem, nullptr, 488, QStringLiteral("WebRTC Error"),
                              QStringLiteral("SetRemoteDescription(offer) failed"));
                Log::error(logcat::session(),
                           QStringLiteral("setRemoteDescription(offer) failed: ") + *error);
                self->emit(EventSetRemoteDescriptionFailed());
                if (done) done(QStringLiteral("TypeError: peerconnection.setRemoteDescription() failed"));
                return;
            }
            describe();
        });
}

// Sends the 200. When it has gone out, the call waits for the ACK with two timers: one repeats the
// 200, the other gives up. done reports that the 200 was handed over, not that the ACK came.
void RTCSession::_answerWithDescription(const RTCSessionDescription& description, QStringList extraHeaders,
                                        AnswerCallback done) {
    std::weak_ptr<RTCSession> weak = weak_from_this();
    const QString body = _late_sdp ? _mangleOffer(description.sdp) : _mangleAnswer(description.sdp);
    try {
        // Called before the reply, because it is given the header list that the 200 takes along.
        _handleSessionTimersInIncomingRequest(*_incomingRequest, extraHeaders);
        _replyInvite(
            200, std::nullopt, extraHeaders, body,
            [weak, body] {
                auto self = weak.lock();
                if (!self || self->_status == STATUS_TERMINATED) return;
                self->_status = STATUS_WAITING_FOR_ACK;
                self->_setInvite2xxTimer(self->_incomingRequest, body);
                self->_setACKTimer();
                self->_accepted();
            },
            [weak] {
                if (auto self = weak.lock())
                    self->_failed(kSystem, nullptr, 500, QStringLiteral("Connection Error"),
                                  QStringLiteral("Transport Error"));
            });
    } catch (const std::exception& error) {
        if (_answerEndedMeanwhile(*this, done)) return;
        Log::error(logcat::session(),
                   QStringLiteral("Failed to answer(): ") + QString::fromUtf8(error.what()));
        _answerFailed(QString::fromUtf8(error.what()), done);
        return;
    }
    if (done) done(std::nullopt);
}

// True tells the caller to return at once; done, if there is one, has had its error by then.
bool RTCSession::_answerEndedMeanwhile(const RTCSession& session, const AnswerCallback& done) {
    if (session._status != STATUS_TERMINATED) return false;
    if (done) done(QStringLiteral("InvalidStateError: terminated"));
    return true;
}

void RTCSession::_answerFailed(const QString& error, const AnswerCallback& done) {
    if (_status != STATUS_TERMINATED) {
        // An INVITE takes one final response. If one has already gone, only the failure is
        // reported, and a call that has ended gets neither.
        if (!_finalResponseSent)
            guard(logcat::session(), QStringLiteral("replying 500"), [&] { _replyInvite(500); });
        _failed(kLocal, nullptr, 500, QStringLiteral("WebRTC Error"), error);
    }
    if (done) done(error);
}

// A 2xx to an INVITE is repeated by the session and not by the transaction, until the ACK changes
// the status. With T1 at 500 ms and T2 at 4000 ms the gaps are 500, 1000, 2000, 4000 and then 4000
// again.
void RTCSession::_setInvite2xxTimer(const std::shared_ptr<IncomingRequest>& request, const QString& body) {
    // From T1, doubling up to T2, as the transactions retransmit.
    _invite2xxInterval = t1Of(_ua.get());
    std::weak_ptr<RTCSession> weak = weak_from_this();
    auto tick = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakTick = tick;
    *tick = [weak, weakTick, request, body] {
        auto self = weak.lock();
        if (!self || self->_closing) return;
        self->_timers.invite2xxTimer = kNoTimer;
        if (self->_status != STATUS_WAITING_FOR_ACK) return;
        guard(logcat::session(), QStringLiteral("repeating the 200"), [&] {
            request->reply(200, std::nullopt, {QStringLiteral("Contact: ") + self->_contact}, body);
        });
        if (self->_invite2xxInterval < transaction_timers::T2)
            self->_invite2xxInterval = std::min(self->_invite2xxInterval * 2, transaction_timers::T2);
        if (auto next = weakTick.lock())
            self->_timers.invite2xxTimer = setTimeout(
                self->_clock(), [next] { (*next)(); }, self->_invite2xxInterval);
    };
    // Each pending timer holds the step; the step holds itself only weakly.
    _timers.invite2xxTimer = setTimeout(
        _clock(), [tick] { (*tick)(); }, _invite2xxInterval);
}

// Gives up on a caller whose ACK does not come: the repeats stop, a BYE goes and the call ends
// with 408. An ACK that came in time has cleared the timer, and the status check covers a call
// that has moved on in another way.
void RTCSession::_setACKTimer() {
    std::weak_ptr<RTCSession> weak = weak_from_this();
    _timers.ackTimer = setTimeout(
        _clock(),
        [weak] {
            auto self = weak.lock();
            if (!self || self->_closing) return;
            self->_timers.ackTimer = kNoTimer;
            if (self->_status != STATUS_WAITING_FOR_ACK) return;
            clearTimer(self->_clock(), self->_timers.invite2xxTimer);
            guard(logcat::session(), QStringLiteral("sending BYE without ACK"),
                  [&] { self->sendRequest(SipMethod::BYE); });
            self->_ended(kRemote, nullptr,
                         ErrorCause(408, QStringLiteral("No ACK"),
                                    QStringLiteral("no ACK received, terminating the session")));
        },
        transaction_timers::longTimer(t1Of(_ua.get())));
}

// ---------------------------------------------------------------------------
// Termination

bool RTCSession::_byeAfterAck(const QStringList& extraHeaders, const std::optional<QString>& body) {
    // The called side may not send a BYE before the ACK has come or the INVITE's server
    // transaction has ended (RFC 3261). False leaves the BYE to the caller of this function, as
    // there is nothing to wait for or no dialog to hand over.
    if (_direction != QLatin1String("incoming") || !_incomingRequest || !_dialog) return false;
    auto transaction =
        std::dynamic_pointer_cast<TransactionBase>(_incomingRequest->server_transaction.lock());
    if (!transaction || transaction->state() == TransactionState::TERMINATED) return false;
    // The dialog moves out of the session, so _finishClose finds none and cannot end it before the
    // BYE has gone.
    auto keeper = std::make_shared<ByeAfterAck>(std::move(_dialog), extraHeaders, body);
    keeper->watch(transaction);
    return true;
}

// Ends the call in the way its status asks for: a CANCEL before the peer's answer, a refusal of an
// INVITE not yet accepted, a BYE afterwards. It throws for an ended session and for a code outside
// the branch's range, and checks the code before it changes anything.
void RTCSession::terminate(const TerminateOptions& options) {
    logSession(QStringLiteral("terminate()"));
    const QString cause = options.cause;
    QStringList extraHeaders = options.extraHeaders;
    const std::optional<int> status_code = options.status_code;
    std::optional<QString> reason_phrase = options.reason_phrase;

    if (_status == STATUS_TERMINATED)
        throw InvalidStateError(QStringLiteral("Invalid status: ") + QString::number(_status));

    switch (_status) {
    case STATUS_NULL:
    case STATUS_INVITE_SENT:
    case STATUS_1XX_RECEIVED: {
        logSession(QStringLiteral("canceling session"));
        if (status_code && (*status_code < 200 || *status_code > 699))
            throw TypeError(QStringLiteral("Invalid status_code: ") + QString::number(*status_code));
        std::optional<QString> cancelReason;
        // Code 408 with the phrase Request Timeout gives: SIP ;cause=408 ;text="Request Timeout".
        // Without a phrase, reasonPhrase supplies one, or the text stays empty.
        if (status_code) {
            if (!reason_phrase) reason_phrase = reasonPhrase(*status_code).value_or(QString());
            cancelReason = QStringLiteral("SIP ;cause=") + QString::number(*status_code) +
                           QStringLiteral(" ;text=\"") + *reason_phrase + QLatin1Char('"');
        }
        // Marked in every case, so that a 2xx crossing the CANCEL is still
        // acknowledged and ended.
        _is_canceled = true;
        _cancel_reason = cancelReason;
        // A CANCEL may go only after a provisional response. At INVITE_SENT it waits for the first
        // 1xx in _receiveInviteResponse; at NULL no INVITE has left, and the offer's callback
        // stops on _is_canceled.
        if (_status == STATUS_1XX_RECEIVED) {
            _cancelSent = true;
            guard(logcat::session(), QStringLiteral("canceling the INVITE"),
                  [&] { _outgoingRequest->cancel(cancelReason); });
        }
        _status = STATUS_CANCELED;
        _failed(kLocal, nullptr, status_code.value_or(100), QStringLiteral("Canceled"),
                cancelReason.value_or(QStringLiteral("Canceled by local")));
        break;
    }
    case STATUS_INVITE_RECEIVED:
    case STATUS_CANCELED:
        break;
    case STATUS_WAITING_FOR_ANSWER:
    case STATUS_ANSWERED: {
        logSession(QStringLiteral("rejecting session"));
        const int code = status_code.value_or(480);
        if (code < 300 || code > 699)
            throw InvalidStateError(QStringLiteral("Invalid status_code: ") + QString::number(code));
        // There is no guard around this reply: if it throws, the error reaches the caller and the
        // call is not reported as failed.
        _replyInvite(code, reason_phrase, extraHeaders, options.body);
        _failed(kLocal, nullptr, code, QStringLiteral("Rejected"), reason_phrase);
        break;
    }
    case STATUS_WAITING_FOR_ACK:
    case STATUS_CONFIRMED: {
        logSession(QStringLiteral("terminating session"));
        if (!reason_phrase && status_code) reason_phrase = reasonPhrase(*status_code);
        if (status_code && (*status_code < 200 || *status_code > 699))
            throw InvalidStateError(QStringLiteral("Invalid status_code: ") + QString::number(*status_code));
        if (status_code) extraHeaders << byeReason(*status_code, reason_phrase.value_or(QString()));
        // If the keeper takes the dialog, the call is over for this side at once, while the peer
        // hears of it only after its ACK. Otherwise the BYE goes now.
        if (_status == STATUS_WAITING_FOR_ACK && _byeAfterAck(extraHeaders, options.body)) {
            _ended(kLocal, nullptr, ErrorCause(status_code, cause, reason_phrase));
            break;
        }
        RequestOptions bye;
        bye.extraHeaders = extraHeaders;
        bye.body = options.body;
        // A BYE that cannot be sent does not keep the call alive: the end is reported all the
        // same.
        guard(logcat::session(), QStringLiteral("sending BYE"), [&] { sendRequest(SipMethod::BYE, bye); });
        _ended(kLocal, nullptr,
               ErrorCause(status_code.value_or(200), cause,
                          reason_phrase.value_or(QStringLiteral("Terminated by local"))));
        break;
    }
    case STATUS_TERMINATED:
        break;
    }
    _isReconnecting = false;
}

// ---------------------------------------------------------------------------
// Requests in the dialog

void RTCSession::receiveRequest(const std::shared_ptr<IncomingRequest>& request) {
    // Handling a request may end the call and make listeners let go of it; the reference keeps the
    // session through the whole of it.
    std::shared_ptr<RTCSession> self = shared_from_this();
    _receiveRequest(request);
}

void RTCSession::_receiveAck(const std::shared_ptr<IncomingRequest>& request) {
    if (_status != STATUS_WAITING_FOR_ACK) return;
    // Set before the late-offer checks: terminate() then takes the call for confirmed and sends
    // its BYE at once instead of waiting for an ACK that is already here.
    _status = STATUS_CONFIRMED;
    clearTimer(_clock(), _timers.ackTimer);
    clearTimer(_clock(), _timers.invite2xxTimer);
    if (!_late_sdp) {
        if (!_is_confirmed) _confirmed();
        return;
    }
    // In a late-offer call the ACK has to bring the answer; without one the offer stays open and
    // the call ends.
    if (request->body().isEmpty()) {
        TerminateOptions options;
        options.cause = QStringLiteral("Missing SDP");
        options.status_code = 400;
        guard(logcat::session(), QStringLiteral("ending a call without SDP"), [&] { terminate(options); });
        return;
    }
    emit(EventSdp());
    std::shared_ptr<RTCSession> self = shared_from_this();
    _setRemoteDescription(
        QStringLiteral("answer"), request->body(), [self](const std::optional<QString>& error) {
            if (self->_status == STATUS_TERMINATED) return;
            if (error) {
                TerminateOptions options;
                options.cause = QStringLiteral("Bad Media Description");
                options.status_code = 488;
                guard(logcat::session(), QStringLiteral("ending a call with a bad answer"),
                      [&] { self->terminate(options); });
                Log::error(logcat::session(),
                           QStringLiteral("setRemoteDescription(answer) of the ACK failed: ") + *error);
                self->emit(EventSetRemoteDescriptionFailed());
                return;
            }
            if (!self->_is_confirmed) self->_confirmed();
        });
}

void RTCSession::_receiveRequest(const std::shared_ptr<IncomingRequest>& request) {
    // Sorts the dialog's requests by method and status. Methods not handled here get 501 and
    // handled ones at the wrong time 403, while ACK and CANCEL get no reply of their own here.
    const std::optional<SipMethod> method = request->method;
    logSession(QStringLiteral("receiveRequest() ") + request->method_text);
    auto reply = [&](int code, const std::optional<QString>& reason = std::nullopt) {
        guard(logcat::session(), QStringLiteral("replying in the dialog"),
              [&] { request->reply(code, reason); });
    };
    const QString wrongStatus = QStringLiteral("Wrong Status");
    // The helpers answer the request themselves; what they throw must not reach the
    // dialog that handed it over.
    auto handle = [&](const char* what, auto&& f) { guard(logcat::session(), QString::fromLatin1(what), f); };

    if (!method) {
        reply(501);
        return;
    }
    switch (*method) {
    case SipMethod::ACK:
        _receiveAck(request);
        return;
    case SipMethod::CANCEL:
        // A CANCEL works only until the INVITE has its final response. The 487 answers the INVITE,
        // and it goes before _failed closes the session.
        if (_status == STATUS_WAITING_FOR_ANSWER || _status == STATUS_ANSWERED) {
            _status = STATUS_CANCELED;
            guard(logcat::session(), QStringLiteral("replying 487"), [&] { _replyInvite(487); });
            _failed(kRemote, request, 487, QStringLiteral("Canceled"), std::nullopt);
        }
        return;
    case SipMethod::BYE:
        if (_status == STATUS_CONFIRMED) {
            reply(200);
            _ended(kRemote, request,
                   ErrorCause(200, QStringLiteral("Terminated"), QStringLiteral("BYE Received")));
        } else if (_status == STATUS_INVITE_RECEIVED) {
            reply(200);
            guard(logcat::session(), QStringLiteral("replying 487"),
                  [&] { _replyInvite(487, QStringLiteral("BYE Received")); });
            _ended(kRemote, request, ErrorCause(std::nullopt, QStringLiteral("Terminated"), std::nullopt));
        } else if (_status == STATUS_WAITING_FOR_ANSWER || _status == STATUS_ANSWERED) {
            // The caller gave up on the early dialog: as a CANCEL would.
            reply(200);
            _status = STATUS_CANCELED;
            guard(logcat::session(), QStringLiteral("replying 487"), [&] { _replyInvite(487); });
            _failed(kRemote, request, 487, QStringLiteral("Canceled"), std::nullopt);
        } else {
            reply(403, wrongStatus);
        }
        return;
    case SipMethod::INVITE:
        if (_status != STATUS_CONFIRMED)
            reply(403, wrongStatus);
        else if (request->hasHeader(QStringLiteral("replaces")))
            handle("receiveReplaces()", [&] { _receiveReplaces(request); });
        else
            handle("receiveReinvite()", [&] { _receiveReinvite(request); });
        return;
    case SipMethod::UPDATE:
        if (_status == STATUS_CONFIRMED)
            handle("receiveUpdate()", [&] { _receiveUpdate(request); });
        else
            reply(403, wrongStatus);
        return;
    case SipMethod::REFER:
        if (_status == STATUS_CONFIRMED)
            handle("receiveRefer()", [&] { _receiveRefer(request); });
        else
            reply(403, wrongStatus);
        return;
    case SipMethod::NOTIFY:
        if (_status == STATUS_CONFIRMED)
            handle("receiveNotify()", [&] { _referSubscribers.receiveNotify(request); });
        else
            reply(403, wrongStatus);
        return;
    case SipMethod::INFO:
        // INFO is taken in early states too, unlike UPDATE, REFER and NOTIFY, which need a
        // confirmed call. Without a Content-Type nothing says how to read its body, hence 415.
        if (_status == STATUS_1XX_RECEIVED || _status == STATUS_WAITING_FOR_ANSWER ||
            _status == STATUS_ANSWERED || _status == STATUS_WAITING_FOR_ACK || _status == STATUS_CONFIRMED) {
            if (request->hasHeader(QStringLiteral("content-type")))
                handle("receiveInfo()", [&] { receiveInfo(shared_from_this(), request); });
            else
                reply(415);
        } else {
            reply(403, wrongStatus);
        }
        return;
    default:
        reply(501);
        return;
    }
}

// ---------------------------------------------------------------------------
// The agent's side

std::shared_ptr<RTCSession> call(UA& ua, const QString& target, const CallOptions& options) {
    // If connect() throws, the session goes with the exception and the caller gets none. Otherwise
    // the agent's registry holds it from the announcement on, so the caller may drop the pointer.
    logSession(QStringLiteral("call()"));
    std::shared_ptr<RTCSession> session = RTCSession::create(ua);
    session->connect(target, options);
    return session;
}

UaSessionMaker& rtcSessionMaker() {
    // One object for all agents, made at the first use; it holds no state, and each session is
    // made for the agent passed in.
    static RTCSessionMaker maker;
    return maker;
}

// The pointers are only passed on, so their objects have to live as long as an agent may use them.
// Without a connection factory calls fail with 500, without user media a call that has to capture
// fails, and without hooks no ring tone is played and a transport error ends the call.
CallServices callServices(RTCPeerConnectionFactory* peerConnections, UserMedia* userMedia,
                          CallLayerHooks* hooks) {
    CallServices services;
    services.sessions = &rtcSessionMaker();
    services.peerConnections = peerConnections;
    services.userMedia = userMedia;
    services.hooks = hooks;
    return services;
}

} // namespace calvoro::sip
