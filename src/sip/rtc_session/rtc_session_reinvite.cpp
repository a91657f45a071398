/*
 * Runs the SDP offer/answer exchanges of a call that is already set up, together with the timers
 * that keep it alive. Local actions first pass _isReadyToReOffer, then set their flags; _sendOffer
 * creates a description asynchronously, _mangleOffer writes the hold state into it, and
 * _offerAnswered applies the 2xx. Offers from the peer go through _processInDialogSdpOffer, which
 * applies them, updates the remote hold and hands a finished answer back to the re-INVITE or
 * UPDATE handler. The hold and mute flags are shared by both paths and decide which tracks are
 * enabled. Session timers restart after a successful exchange, and callbacks hold weak pointers
 * because the session may be gone when they run.
 */
#include "sip/rtc_session/rtc_session.h"

#include "base/guard.h"
#include "base/log.h"
#include "sip/message/sip_message.h"
#include "sip/rtc_session/hold_sdp.h"
#include "sip/rtc_session/session_events.h"
#include "sip/sdp/sdp.h"

#include <algorithm>
#include <limits>

// Hold, mute and renegotiation of a confirmed call (re-INVITE and UPDATE), the
// offers and refreshes of the peer, and the session timers.

namespace calvoro::sip {

namespace {

using sdp::Direction;

void logReinvite(const QString& text) {
    Log::debug(logcat::session(), text);
}

const QString kLocalOrigin = QStringLiteral("local");
const QString kRemoteOrigin = QStringLiteral("remote");
const QString kApplicationSdp = QStringLiteral("application/sdp");

bool isAudioOrVideo(const sdp::Media& section) {
    return section.type == QLatin1String("audio") || section.type == QLatin1String("video");
}

// The whole header value is compared, so one with a parameter after the type does not count as SDP
// and the request gets 415.
bool isSdp(const IncomingRequest& request) {
    return request.getHeader(QStringLiteral("content-type")) == std::optional<QString>(kApplicationSdp);
}

// A timer's length in ms for `seconds` times `factor` / 1000, within a timer's range.
int timerMs(int seconds, qint64 factor) {
    // The product is formed in 64 bits before it is capped, so a huge interval from the peer
    // cannot wrap into a negative delay. 90 seconds give 45000 ms with factor 500 and 99000 ms
    // with factor 1100.
    return int(std::min<qint64>(qint64(seconds) * factor, std::numeric_limits<int>::max()));
}

// What a failed hold, unhold or renegotiation does: the call ends with 500 and the phrase.
std::function<void()> endsCallWith(std::weak_ptr<RTCSession> weak, const QString& phrase) {
    // The handler may run long after the request was made, so it holds the session weakly and does
    // nothing when the call has already ended.
    return [weak, phrase] {
        auto self = weak.lock();
        if (!self || self->status() == RTCSession::STATUS_TERMINATED) return;
        RTCSession::TerminateOptions options;
        options.cause = QStringLiteral("WebRTC Error");
        options.status_code = 500;
        options.reason_phrase = phrase;
        guard(logcat::session(), QStringLiteral("ending after a failed re-offer"),
              [&] { self->terminate(options); });
    };
}

void replyTo(const std::shared_ptr<IncomingRequest>& request, int code, const QStringList& extraHeaders = {},
             const std::optional<QString>& body = std::nullopt) {
    // The result of guard is dropped here: callers are not told about a reply that could not be
    // sent and carry on as if it had been.
    guard(logcat::session(), QStringLiteral("replying in the dialog"),
          [&] { request->reply(code, std::nullopt, extraHeaders, body); });
}

} // namespace

// Only audio and video sections change. With a local hold, sendrecv becomes sendonly and recvonly
// becomes inactive; with a remote hold, sendrecv becomes recvonly and recvonly becomes inactive;
// with both, the section becomes inactive whatever it was. Sections already sendonly or inactive
// keep their direction under a single hold. Text that cannot be parsed or written back is returned
// unchanged.
QString holdDirections(const QString& text, bool localHold, bool remoteHold) {
    if (!localHold && !remoteHold) return text;
    auto parsed = sdp::SessionDescription::tryParse(text);
    if (!parsed) return text;
    for (sdp::Media& section : parsed->media) {
        if (!isAudioOrVideo(section)) continue;
        // A section that states no direction counts as sendrecv, the default of SDP, so a hold
        // still gets written into it.
        const Direction now = section.direction().value_or(Direction::SendRecv);
        std::optional<Direction> next;
        if (localHold && remoteHold)
            next = Direction::Inactive;
        else if (now == Direction::SendRecv)
            next = localHold ? Direction::SendOnly : Direction::RecvOnly;
        else if (now == Direction::RecvOnly)
            next = Direction::Inactive;
        if (next) section.setDirection(*next);
    }
    try {
        return parsed->toString();
    } catch (const std::exception&) {
        return text;
    }
}

// A hold needs every audio and video section to be sendonly or inactive, and at least one such
// section to exist. Audio sendonly with video inactive is a hold; audio sendonly with video
// recvonly is not, and neither is an offer with only other kinds of media.
bool offerHolds(const sdp::SessionDescription& offer) {
    bool hold = false;
    for (const sdp::Media& section : offer.media) {
        if (!isAudioOrVideo(section)) continue;
        const Direction direction = offer.effectiveDirection(section);
        if (direction != Direction::SendOnly && direction != Direction::Inactive) return false;
        hold = true;
    }
    return hold;
}

// ---------------------------------------------------------------------------
// Hold, mute and renegotiation

bool RTCSession::hold() {
    logReinvite(QStringLiteral("hold()"));
    // A second hold() while already holding returns false and sends nothing; unhold() has the
    // opposite condition, so the two alternate.
    if ((_status != STATUS_WAITING_FOR_ACK && _status != STATUS_CONFIRMED) || _localHold) return false;
    if (!_isReadyToReOffer()) return false;
    // The flag is set only after the readiness check, so a refused hold leaves the state alone. It
    // must precede _onhold, which switches the tracks from it, and the offer, whose directions
    // _mangleOffer derives from it later.
    _localHold = true;
    _onhold(kLocalOrigin);
    InDialogOffer offer;
    offer.onFailed = endsCallWith(weak_from_this(), QStringLiteral("Hold Failed"));
    _sendReinvite(std::move(offer));
    return true;
}

// Clears the local hold and offers again without it. The tracks come back on only as far as the
// mute flags and a hold by the peer allow. A true result means the offer was started; if it fails
// later, the call ends.
bool RTCSession::unhold() {
    logReinvite(QStringLiteral("unhold()"));
    if ((_status != STATUS_WAITING_FOR_ACK && _status != STATUS_CONFIRMED) || !_localHold) return false;
    if (!_isReadyToReOffer()) return false;
    _localHold = false;
    _onunhold();
    InDialogOffer offer;
    offer.onFailed = endsCallWith(weak_from_this(), QStringLiteral("Unhold Failed"));
    _sendReinvite(std::move(offer));
    return true;
}

// Each argument selects a kind to mute, and false leaves that kind as it is rather than unmuting
// it. Nothing is sent to the peer: only the local tracks are disabled. Muting what is already
// muted emits no event.
void RTCSession::mute(bool audio, bool video) {
    logReinvite(QStringLiteral("mute()"));
    bool changed = false;
    if (audio && !_audioMuted) {
        _audioMuted = true;
        _toggleMuteAudio(true);
        changed = true;
    }
    if (video && !_videoMuted) {
        _videoMuted = true;
        _toggleMuteVideo(true);
        changed = true;
    }
    if (!changed) return;
    _setLocalMediaStatus();
    // The event carries the resulting state of both kinds, not just what changed: mute(false,
    // true) with audio already muted reports true for both.
    emit(EventCallMuted(weak_from_this(), _id, _audioMuted, _videoMuted));
}

void RTCSession::unmute(bool audio, bool video) {
    logReinvite(QStringLiteral("unmute()"));
    bool changed = false;
    // While this side holds, the flag clears but the tracks stay off until unhold.
    if (audio && _audioMuted) {
        _audioMuted = false;
        if (!_localHold) {
            _toggleMuteAudio(false);
            changed = true;
        }
    }
    if (video && _videoMuted) {
        _videoMuted = false;
        if (!_localHold) {
            _toggleMuteVideo(false);
            changed = true;
        }
    }
    if (!changed) return;
    // The toggles above look only at the local hold. Recomputing from all the flags turns the
    // tracks off again when the peer is holding.
    _setLocalMediaStatus();
    // The flags are inverted because this event reports what is unmuted: audio unmuted while video
    // stays muted gives true, false.
    emit(EventCallUnmuted(weak_from_this(), _id, !_audioMuted, !_videoMuted));
}

// Returns true once the new offer is under way; its outcome comes later, and a failure then ends
// the call through onFailed. Constraints given in the options serve this offer only, otherwise
// those of the session apply.
bool RTCSession::renegotiate(const RenegotiateOptions& options) {
    logReinvite(QStringLiteral("renegotiate()"));
    if (_status != STATUS_WAITING_FOR_ACK && _status != STATUS_CONFIRMED) return false;
    if (!_isReadyToReOffer()) return false;
    InDialogOffer offer;
    offer.extraHeaders = options.extraHeaders;
    offer.rtcOfferConstraints =
        options.rtcOfferConstraints ? options.rtcOfferConstraints : _rtcOfferConstraints;
    offer.onFailed = endsCallWith(weak_from_this(), QStringLiteral("Media Renegotiation Failed"));
    _setLocalMediaStatus();
    // Any useUpdate value, even false, selects UPDATE.
    if (options.useUpdate)
        _sendUpdate(std::move(offer));
    else
        _sendReinvite(std::move(offer));
    return true;
}

// Gate for hold, unhold, renegotiation and the refresh by re-INVITE. Callers ask before changing
// any state, so a false result leaves the session as it was.
bool RTCSession::_isReadyToReOffer() const {
    if (!_rtcReady) {
        logReinvite(QStringLiteral("_isReadyToReOffer() | internal WebRTC status not ready"));
        return false;
    }
    // A placed call is confirmed (its status says so) before the answer of its 2xx is
    // applied and the ACK sent: an offer then would reach the peer before that ACK.
    if (!_dialog || (_direction == QLatin1String("outgoing") && !_is_confirmed)) {
        logReinvite(QStringLiteral("_isReadyToReOffer() | session not established yet"));
        return false;
    }
    // Our offer in a 200 waits for its answer in the ACK: an offer too.
    if (_dialog->uac_pending() || _dialog->uas_pending() ||
        (_late_sdp && _status == STATUS_WAITING_FOR_ACK)) {
        logReinvite(
            QStringLiteral("_isReadyToReOffer() | there is another INVITE/UPDATE transaction in progress"));
        return false;
    }
    return true;
}

// The platform cannot restart ICE: the flag only asks for it, and the re-INVITE keeps
// the current credentials.
void RTCSession::_iceRestart() {
    QVariantMap constraints = _rtcOfferConstraints.value_or(QVariantMap{
        {QStringLiteral("mandatory"), QVariantMap{}}, {QStringLiteral("optional"), QVariantList{}}});
    // The nested map comes out of the QVariant as a copy, so it has to be put back after the
    // change or the flag would be lost.
    QVariantMap mandatory = constraints.value(QStringLiteral("mandatory")).toMap();
    mandatory[QStringLiteral("IceRestart")] = true;
    constraints[QStringLiteral("mandatory")] = mandatory;
    // The session's own map keeps the flag for every later offer.
    if (_rtcOfferConstraints) _rtcOfferConstraints = constraints;
    RenegotiateOptions options;
    options.rtcOfferConstraints = constraints;
    renegotiate(options);
}

// Derives the tracks' state afresh from the four flags, so it can be repeated freely but must run
// after the flags are updated. A kind is live only when neither side holds and it is not muted:
// after an unhold with audio muted, video comes on and audio stays off.
void RTCSession::_setLocalMediaStatus() {
    const bool enabled = !_localHold && !_remoteHold;
    _toggleMuteAudio(!(enabled && !_audioMuted));
    _toggleMuteVideo(!(enabled && !_videoMuted));
}

// Without a local stream nothing happens here, but the mute flag kept by the caller remains, and a
// later _setLocalMediaStatus applies it.
void RTCSession::_toggleMuteAudio(bool mute) {
    if (!_localMediaStream) return;
    for (const auto& track : _localMediaStream->getAudioTracks())
        track->setEnabled(!mute);
}

void RTCSession::_toggleMuteVideo(bool mute) {
    if (!_localMediaStream) return;
    for (const auto& track : _localMediaStream->getVideoTracks())
        track->setEnabled(!mute);
}

// Expects the hold flag of the side named by originator to be set already; hold() passes the local
// origin, an accepted offer from the peer the remote one.
void RTCSession::_onhold(const QString& originator) {
    logReinvite(QStringLiteral("onhold() ") + originator);
    _setLocalMediaStatus();
    emit(EventCallHold(weak_from_this(), _id, originator));
}

// Serves the end of either side's hold, and the event does not say whose. If the other side still
// holds, the event is emitted but the tracks stay disabled.
void RTCSession::_onunhold() {
    logReinvite(QStringLiteral("onunhold()"));
    _setLocalMediaStatus();
    emit(EventCallUnhold(weak_from_this(), _id));
}

// Every offer repeats the holds in force, including one made for a refresh or a renegotiation,
// because a plain sendrecv would resume the media. A sendrecv section goes out as sendonly under
// our hold alone and as inactive when both sides hold.
QString RTCSession::_mangleOffer(const QString& sdp) {
    return _origin.stamp(holdDirections(sdp, _localHold, _remoteHold), true);
}

// The peer's offer already carries its own hold, which the answer follows; only ours
// is added.
QString RTCSession::_mangleAnswer(const QString& sdp) {
    // When the peer offers sendonly, the answer is already recvonly; our own hold turns that into
    // inactive, and without it the answer stays as made.
    return _origin.stamp(holdDirections(sdp, _localHold, false), false);
}

// ---------------------------------------------------------------------------
// Our offers: re-INVITE and UPDATE

void RTCSession::_sendReinvite(InDialogOffer offer) {
    logReinvite(QStringLiteral("sendReinvite()"));
    offer.extraHeaders << QStringLiteral("Contact: ") + _contact;
    offer.extraHeaders << QStringLiteral("Content-Type: application/sdp");
    // The header is added only once a session timer has been started, since before that there is
    // no agreed interval to repeat.
    if (_sessionTimers.running) offer.extraHeaders << _sessionExpiresLine();
    _sendOffer(SipMethod::INVITE, std::move(offer));
}

// With sdpOffer unset the request goes out at once with no body and no Content-Type, which makes
// it a pure session refresh. Otherwise it takes the same asynchronous path as a re-INVITE.
void RTCSession::_sendUpdate(InDialogOffer offer) {
    logReinvite(QStringLiteral("sendUpdate()"));
    offer.extraHeaders << QStringLiteral("Contact: ") + _contact;
    if (_sessionTimers.running) offer.extraHeaders << _sessionExpiresLine();
    if (!offer.sdpOffer) {
        _sendOfferRequest(SipMethod::UPDATE, offer, std::nullopt);
        return;
    }
    offer.extraHeaders << QStringLiteral("Content-Type: application/sdp");
    _sendOffer(SipMethod::UPDATE, std::move(offer));
}

// Returns before anything is sent: the request leaves from the callback once the description
// exists. A failure to create it reaches the caller only through onFailed.
void RTCSession::_sendOffer(SipMethod method, InDialogOffer offer) {
    if (_status == STATUS_TERMINATED) return;
    const std::optional<QVariantMap> constraints =
        offer.rtcOfferConstraints ? offer.rtcOfferConstraints : _rtcOfferConstraints;
    std::weak_ptr<RTCSession> weak = weak_from_this();
    _createLocalDescription(QStringLiteral("offer"), constraints,
                            [weak, method, offer](const std::optional<RTCSessionDescription>& description,
                                                  const std::optional<QString>& error) {
                                auto self = weak.lock();
                                if (!self || self->_status == STATUS_TERMINATED) return;
                                if (error || !description) {
                                    Log::error(logcat::session(),
                                               QStringLiteral("no offer for the dialog: ") +
                                                   error.value_or(QString()));
                                    if (offer.onFailed) offer.onFailed();
                                    return;
                                }
                                // The directions are written when the offer is ready, not when it
                                // was asked for, so they reflect the hold flags as they stand at
                                // sending.
                                const QString body = self->_mangleOffer(description->sdp);
                                self->emit(EventSdp());
                                self->_sendOfferRequest(method, offer, body);
                            });
}

// The presence of a body decides whether the 2xx must bring an answer. onFailed runs when the peer
// refuses, when the send itself fails, or when the answer is missing or cannot be applied.
void RTCSession::_sendOfferRequest(SipMethod method, const InDialogOffer& offer,
                                   const std::optional<QString>& body) {
    std::weak_ptr<RTCSession> weak = weak_from_this();
    const std::function<void()> onFailed = offer.onFailed;
    const bool expectsAnswer = body.has_value();
    const bool invite = method == SipMethod::INVITE;
    // Shared by every 2xx of the request: the answer is applied once.
    auto answered = std::make_shared<bool>(false);
    RequestOptions options;
    options.extraHeaders = offer.extraHeaders;
    options.body = body;
    options.eventHandlers = inDialogOutcome(
        weak,
        [weak, invite, expectsAnswer, answered, onFailed](const std::shared_ptr<IncomingResponse>& response) {
            auto self = weak.lock();
            if (!self || self->_status == STATUS_TERMINATED) return;
            // Each 2xx to an INVITE needs its own ACK, repeated ones included, so this comes
            // before the check for a second answer in _offerAnswered. UPDATE has no ACK.
            if (invite) {
                self->_isReconnecting = false;
                guard(logcat::session(), QStringLiteral("acknowledging a re-INVITE's 2xx"),
                      [&] { self->sendRequest(SipMethod::ACK); });
            }
            self->_offerAnswered(response, expectsAnswer, answered, onFailed);
        },
        [weak, onFailed](const std::shared_ptr<IncomingResponse>& response) {
            auto self = weak.lock();
            if (!self || self->_status == STATUS_TERMINATED) return;
            logReinvite(QStringLiteral("in-dialog offer refused: ") + QString::number(response->status_code));
            if (onFailed) onFailed();
        });
    if (!guard(logcat::session(), QStringLiteral("sending an in-dialog offer"),
               [&] { sendRequest(method, options); }) &&
        onFailed)
        onFailed();
}

// Finishes an exchange on its first 2xx: applies the answer if one is due, then restarts the
// session timers. When the answer fails, the timers are not restarted and the earlier expiry keeps
// running.
void RTCSession::_offerAnswered(const std::shared_ptr<IncomingResponse>& response, bool expectsAnswer,
                                const std::shared_ptr<bool>& answered,
                                const std::function<void()>& onFailed) {
    // A repeated 2xx: its ACK only.
    if (*answered) return;
    *answered = true;
    if (!expectsAnswer) {
        _handleSessionTimersInIncomingResponse(*response);
        return;
    }
    // A success without the answer our offer needs is treated like a refusal, so a hold ends the
    // call while a refresh merely tries again.
    if (response->body().isEmpty()) {
        Log::error(logcat::session(), QStringLiteral("2xx to an in-dialog offer without an answer"));
        if (onFailed) onFailed();
        return;
    }
    std::weak_ptr<RTCSession> weak = weak_from_this();
    _setRemoteDescription(QStringLiteral("answer"), response->body(),
                          [weak, response, onFailed](const std::optional<QString>& error) {
                              auto self = weak.lock();
                              if (!self || self->_status == STATUS_TERMINATED) return;
                              if (error) {
                                  Log::error(logcat::session(),
                                             QStringLiteral("setRemoteDescription(answer) failed: ") +
                                                 *error);
                                  self->emit(EventSetRemoteDescriptionFailed());
                                  if (onFailed) onFailed();
                                  return;
                              }
                              self->_handleSessionTimersInIncomingResponse(*response);
                          });
}

// ---------------------------------------------------------------------------
// The peer's requests: re-INVITE and UPDATE

// Our own offer is still being made (a hold, a renegotiation): the peer's crosses it,
// as one would cross an offer already sent, and making a description for the peer's
// would drop ours.
bool RTCSession::_refuseCrossingOffer(const std::shared_ptr<IncomingRequest>& request) {
    if (!_describing()) return false;
    logReinvite(QStringLiteral("an offer of ours is being made, 491"));
    // 491 tells the peer that a request is pending, so it can offer again later. The true result
    // means the request has been answered and the caller must stop.
    replyTo(request, 491);
    return true;
}

// A re-INVITE without a body asks this side for an offer, one with SDP asks for an answer. Both
// paths end in _sendAnswer. The crossing check comes first because either path needs a new local
// description.
void RTCSession::_receiveReinvite(const std::shared_ptr<IncomingRequest>& request) {
    logReinvite(QStringLiteral("receiveReinvite()"));
    if (_refuseCrossingOffer(request)) return;
    emit(EventReinvite(request));
    // A handler of the event may have ended the call, in which case nothing more is done with the
    // request.
    if (_status == STATUS_TERMINATED) return;
    // Cleared for each re-INVITE, since an earlier one may have left it set. It tells _sendAnswer
    // whether the body is an offer or an answer, and makes _isReadyToReOffer wait for the ACK.
    _late_sdp = false;
    std::weak_ptr<RTCSession> weak = weak_from_this();

    if (request->body().isEmpty()) {
        // Our offer goes in the 200, the answer comes in the ACK.
        _late_sdp = true;
        _createLocalDescription(QStringLiteral("offer"), _rtcOfferConstraints,
                                [weak, request](const std::optional<RTCSessionDescription>& description,
                                                const std::optional<QString>& error) {
                                    auto self = weak.lock();
                                    if (!self || self->_status == STATUS_TERMINATED) return;
                                    if (error || !description) {
                                        replyTo(request, 500);
                                        return;
                                    }
                                    // The description here is an offer; _late_sdp makes
                                    // _sendAnswer stamp it as one.
                                    self->_sendAnswer(request, description->sdp);
                                });
        return;
    }
    if (!isSdp(*request)) {
        logReinvite(QStringLiteral("invalid Content-Type"));
        replyTo(request, 415);
        return;
    }
    _processInDialogSdpOffer(request, [weak, request](const std::optional<RTCSessionDescription>& description,
                                                      const std::optional<QString>& error) {
        auto self = weak.lock();
        if (!self || self->_status == STATUS_TERMINATED) return;
        // No reply is sent from here: _processInDialogSdpOffer has already answered 488 or 500
        // when it reports an error, and a second final response must not follow.
        if (error || !description) {
            logReinvite(QStringLiteral("Got anerror on re-INVITE: ") + error.value_or(QString()));
            return;
        }
        self->_sendAnswer(request, description->sdp);
    });
}

// Sends the 200 of a re-INVITE with either our answer or our late offer. Collecting the headers
// also restarts the session timers, so this runs once per request.
void RTCSession::_sendAnswer(const std::shared_ptr<IncomingRequest>& request, const QString& sdp) {
    const QStringList extraHeaders = _inDialogReplyHeaders(*request);
    const QString body = _late_sdp ? _mangleOffer(sdp) : _mangleAnswer(sdp);
    std::weak_ptr<RTCSession> weak = weak_from_this();
    guard(logcat::session(), QStringLiteral("replying 200 to a re-INVITE"), [&] {
        request->reply(200, std::nullopt, extraHeaders, body, [weak, request, body] {
            auto self = weak.lock();
            if (!self || self->_status == STATUS_TERMINATED) return;
            // The call returns to waiting for an ACK as it did when first answered, with the
            // timers for the 200 and for the missing ACK started together with the status.
            self->_status = STATUS_WAITING_FOR_ACK;
            self->_setInvite2xxTimer(request, body);
            self->_setACKTimer();
        });
    });
}

// An UPDATE without a body is only a session refresh and gets its 200 at once. One with SDP is
// negotiated like a re-INVITE, but its 200 completes the exchange, so the status does not change
// and no ACK timer is set.
void RTCSession::_receiveUpdate(const std::shared_ptr<IncomingRequest>& request) {
    logReinvite(QStringLiteral("receiveUpdate()"));
    emit(EventUpdate(request));
    if (_status == STATUS_TERMINATED) return;

    if (request->body().isEmpty()) {
        replyTo(request, 200, _inDialogReplyHeaders(*request));
        return;
    }
    if (!isSdp(*request)) {
        logReinvite(QStringLiteral("invalid Content-Type"));
        replyTo(request, 415);
        return;
    }
    // Checked only after the empty body, unlike in _receiveReinvite: a refresh without SDP needs
    // no description and can be answered while an offer of ours is being made.
    if (_refuseCrossingOffer(request)) return;
    std::weak_ptr<RTCSession> weak = weak_from_this();
    _processInDialogSdpOffer(request, [weak, request](const std::optional<RTCSessionDescription>& description,
                                                      const std::optional<QString>& error) {
        auto self = weak.lock();
        if (!self || self->_status == STATUS_TERMINATED) return;
        if (error || !description) {
            logReinvite(QStringLiteral("Got error on UPDATE: ") + error.value_or(QString()));
            return;
        }
        replyTo(request, 200, self->_inDialogReplyHeaders(*request), self->_mangleAnswer(description->sdp));
    });
}

// Applies the peer's offer, follows its hold, then creates the answer, in that order. On success
// the caller sends the 200; on a failed step this method replies 488 or 500 itself before calling
// done with an error. If the session object no longer exists, done is not called.
void RTCSession::_processInDialogSdpOffer(const std::shared_ptr<IncomingRequest>& request,
                                          DescriptionDone done) {
    logReinvite(QStringLiteral("processInDialogSdpOffer()"));
    const std::shared_ptr<sdp::SessionDescription> offer = request->parseSDP();
    // Read from the request itself, before the body is adapted for WebRTC. An offer that yields no
    // parsed description counts as not holding.
    const bool hold = offer && offerHolds(*offer);
    const QString cleaned = _sdpOfferToWebRTC(request->body());
    emit(EventSdp());
    const QString terminated = QStringLiteral("InvalidStateError: terminated");
    // A handler of the event may have ended the call; done then gets an error and no reply is sent
    // from here.
    if (_status == STATUS_TERMINATED) {
        done(std::nullopt, terminated);
        return;
    }
    std::weak_ptr<RTCSession> weak = weak_from_this();
    _setRemoteDescription(
        QStringLiteral("offer"), cleaned,
        [weak, request, hold, done, terminated](const std::optional<QString>& error) {
            auto self = weak.lock();
            if (!self) return;
            if (error) {
                replyTo(request, 488);
                Log::error(logcat::session(),
                           QStringLiteral("emit \"peerconnection:setremotedescriptionfailed\" [error:") +
                               *error + QLatin1Char(']'));
                self->emit(EventSetRemoteDescriptionFailed());
                done(std::nullopt, QStringLiteral("peerconnection.setRemoteDescription() failed"));
                return;
            }
            if (self->_status == STATUS_TERMINATED) {
                done(std::nullopt, terminated);
                return;
            }
            // Waits until the offer has been accepted, so a rejected one leaves the hold state
            // alone. Acting only on a change keeps a repeated hold offer, such as a refresh, from
            // emitting the event again.
            if (self->_remoteHold && !hold) {
                self->_remoteHold = false;
                self->_onunhold();
            } else if (!self->_remoteHold && hold) {
                self->_remoteHold = true;
                self->_onhold(kRemoteOrigin);
            }
            self->_createLocalDescription(
                QStringLiteral("answer"), self->_rtcAnswerConstraints,
                [request, done](const std::optional<RTCSessionDescription>& description,
                                const std::optional<QString>& error) {
                    if (error || !description) {
                        replyTo(request, 500);
                        done(std::nullopt, QStringLiteral("_createLocalDescription() failed"));
                        return;
                    }
                    done(description, std::nullopt);
                });
        });
}

// ---------------------------------------------------------------------------
// Session timers

QStringList RTCSession::_inDialogReplyHeaders(const IncomingRequest& request) {
    // More than a builder of headers: it takes over the interval requested by the peer and
    // restarts the session timers, so call it only when a 200 is about to be sent.
    QStringList extraHeaders{QStringLiteral("Contact: ") + _contact};
    _handleSessionTimersInIncomingRequest(request, extraHeaders);
    return extraHeaders;
}

// The roles belong to the request being sent, where this side is the uac. With an interval of 90
// and this side refreshing, the line reads "Session-Expires: 90;refresher=uac"; with the peer
// refreshing it ends in uas.
QString RTCSession::_sessionExpiresLine() const {
    return QStringLiteral("Session-Expires: ") + QString::number(_sessionTimers.currentExpires) +
           QStringLiteral(";refresher=") +
           (_sessionTimers.refresher ? QStringLiteral("uac") : QStringLiteral("uas"));
}

// Stores the interval and returns who refreshes, using the argument when the message does not say.
// "90;refresher=uas" gives 90 and uas. An interval of 45 is below the minimum of 60, so the
// default interval applies and the refresher named with it is ignored too.
QString RTCSession::_takeSessionExpires(const IncomingMessage& message, const QString& refresher) {
    // A shorter interval is raised to ours rather than refused with 422.
    if (message.session_expires && *message.session_expires >= 60) {
        _sessionTimers.currentExpires =
            int(std::min<qint64>(*message.session_expires, std::numeric_limits<int>::max()));
        if (message.session_expires_refresher) return *message.session_expires_refresher;
    } else {
        _sessionTimers.currentExpires = _sessionTimers.defaultExpires;
    }
    return refresher;
}

// In a reply this side is the uas, so "uas" means that we refresh, the reverse of the reading in a
// response to our own request. A peer that names no refresher leaves the task to us.
void RTCSession::_handleSessionTimersInIncomingRequest(const IncomingRequest& request,
                                                       QStringList& extraHeaders) {
    const QString refresher = _takeSessionExpires(request, QStringLiteral("uas"));
    extraHeaders << QStringLiteral("Session-Expires: ") + QString::number(_sessionTimers.currentExpires) +
                        QStringLiteral(";refresher=") + refresher;
    _sessionTimers.refresher = refresher == QLatin1String("uas");
    _runSessionTimer();
}

// The response answers our own request, so "uac" is this side, and it is also the choice when the
// peer names nobody.
void RTCSession::_handleSessionTimersInIncomingResponse(const IncomingResponse& response) {
    _sessionTimers.refresher = _takeSessionExpires(response, QStringLiteral("uac")) == QLatin1String("uac");
    _runSessionTimer();
}

// Starts a fresh interval and drops both timers of the previous one; the single retry becomes
// available again. With 90 seconds, the refreshing side sends at 45 and gives up at 90, while the
// other side waits until 99.
void RTCSession::_runSessionTimer() {
    _sessionTimers.running = true;
    _sessionTimers.retried = false;
    clearTimer(_clock(), _sessionTimers.timer);
    clearTimer(_clock(), _sessionTimers.expiry);
    std::weak_ptr<RTCSession> weak = weak_from_this();
    const auto expired = [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The emptied id also tells a refresh that fails afterwards that the interval is over, so
        // it schedules no retry.
        self->_sessionTimers.expiry = kNoTimer;
        clearTimer(self->_clock(), self->_sessionTimers.timer);
        if (self->_status == STATUS_TERMINATED) return;
        self->_sessionTimerExpired();
    };
    if (_sessionTimers.refresher) {
        _scheduleRefresh(timerMs(_sessionTimers.currentExpires, 500));
        // Whatever becomes of the refreshes, the peer ends the session at the end of
        // the interval: so does this side.
        _sessionTimers.expiry = setTimeout(_clock(), expired, timerMs(_sessionTimers.currentExpires, 1000));
        return;
    }
    // The side that waits allows a tenth more than the interval, leaving room for a refresh that
    // arrives near its end.
    _sessionTimers.expiry = setTimeout(_clock(), expired, timerMs(_sessionTimers.currentExpires, 1100));
}

// The regular refresh and its retry share one timer, so the pending one is cleared before its id
// is overwritten.
void RTCSession::_scheduleRefresh(int ms) {
    clearTimer(_clock(), _sessionTimers.timer);
    std::weak_ptr<RTCSession> weak = weak_from_this();
    _sessionTimers.timer = setTimeout(
        _clock(),
        [weak] {
            auto self = weak.lock();
            if (!self) return;
            // The id is reset before the refresh, because a refresh that fails at once schedules
            // its retry within the same call; resetting afterwards would lose the id of that new
            // timer.
            self->_sessionTimers.timer = kNoTimer;
            if (self->_status == STATUS_TERMINATED) return;
            self->_refreshSession();
        },
        ms);
}

void RTCSession::_sessionTimerExpired() {
    Log::error(logcat::session(), QStringLiteral("Session timer expired, terminating the session"));
    TerminateOptions options;
    options.cause = QStringLiteral("Request Timeout");
    options.status_code = 408;
    options.reason_phrase = QStringLiteral("Session Timer Expired");
    guard(logcat::session(), QStringLiteral("ending at the session timer"), [&] { terminate(options); });
}

// Sends the refresh as an UPDATE without SDP or as a re-INVITE with a full offer, depending on
// refreshMethod. Success restarts the timers through the response; unlike a failed hold, a failure
// does not end the call by itself.
void RTCSession::_refreshSession() {
    logReinvite(QStringLiteral("runSessionTimer() | sending session refresh request"));
    std::weak_ptr<RTCSession> weak = weak_from_this();
    InDialogOffer offer;
    // A refused refresh keeps the call until the end of the interval; it is tried once
    // more halfway there (the peer may have been restarting).
    offer.onFailed = [weak] {
        auto self = weak.lock();
        if (!self || self->_status == STATUS_TERMINATED || self->_sessionTimers.retried ||
            self->_sessionTimers.expiry == kNoTimer)
            return;
        // Set before scheduling, so a second failure does nothing and the expiry timer decides.
        // With 90 seconds, a refresh refused right away at 45 is repeated 22.5 seconds later, at
        // 67.5.
        self->_sessionTimers.retried = true;
        self->_scheduleRefresh(timerMs(self->_sessionTimers.currentExpires, 250));
    };
    // This form carries no offer, so it cannot cross one and needs no readiness check.
    if (_sessionTimers.refreshMethod == SipMethod::UPDATE) {
        offer.sdpOffer = false;
        _sendUpdate(std::move(offer));
        return;
    }
    // A new offer now would take over a description still being made, or cross one:
    // tried again a little later, within the same interval.
    if (!_isReadyToReOffer()) {
        // Not being ready counts as a failed attempt although nothing was sent, so it uses up the
        // one retry of this interval.
        if (offer.onFailed) offer.onFailed();
        return;
    }
    _sendReinvite(std::move(offer));
}

} // namespace calvoro::sip
