#pragma once

#include "base/timer_service.h"
#include "base/weak_ref.h"
#include "sip/dialog/dialog.h"
#include "sip/dialog/dialog_owner.h"
#include "sip/event_manager/error_cause.h"
#include "sip/event_manager/event_manager.h"
#include "sip/grammar/sip_method.h"
#include "sip/media/media_stream.h"
#include "sip/media/peer_connection.h"
#include "sip/rtc_session/call_events.h"
#include "sip/rtc_session/call_options.h"
#include "sip/rtc_session/dtmf.h"
#include "sip/rtc_session/info.h"
#include "sip/rtc_session/local_origin.h"
#include "sip/rtc_session/mid_call_session.h"
#include "sip/rtc_session/refer_subscriber.h"
#include "sip/rtc_session/session_timers.h"
#include "sip/ua/ua_session.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace calvoro::sip {

class IncomingMessage;
class IncomingRequest;
class IncomingResponse;
class InitialOutgoingInviteRequest;
class NameAddrHeader;
class OutgoingRequest;
class UA;

// One INVITE session of the agent: a call with its dialogs, its timers and its peer
// connection. Outgoing calls start with connect() (through call() below), incoming
// ones with init_incoming() when the agent hands over a new INVITE. The session
// reports what happens as events on itself (call_events.h, session_events.h) and
// ends through terminate() or the far side; _failed and _ended report the end once
// and close the session: the peer connection, a stream it opened, its timers, its
// dialogs and its entry in the agent's registry.
//
// Ownership: the agent's registry holds the session from its announcement until the
// last closing step, which runs on a later turn, so the session stays alive across
// its own end events; the application's call holds it as a handle (weak_ptr). The
// peer connection's callbacks, the timers and the dialogs reach it weakly; only the
// steps in flight (the INVITE's transaction, a pending platform result) hold it, and
// let go when they end, so nothing forms a cycle.
class RTCSession final : public EventManager,
                         public UaSession,
                         public DialogOwner,
                         public MidCallSession,
                         public std::enable_shared_from_this<RTCSession> {
public:
    enum Status {
        STATUS_NULL = 0,
        STATUS_INVITE_SENT = 1,
        STATUS_1XX_RECEIVED = 2,
        STATUS_INVITE_RECEIVED = 3,
        STATUS_WAITING_FOR_ANSWER = 4,
        STATUS_ANSWERED = 5,
        STATUS_WAITING_FOR_ACK = 6,
        STATUS_CANCELED = 7,
        STATUS_TERMINATED = 8,
        STATUS_CONFIRMED = 9,
    };

    // The options of terminate().
    struct TerminateOptions {
        std::optional<int> status_code;
        std::optional<QString> reason_phrase;
        QString cause = QStringLiteral("Terminated");
        QStringList extraHeaders;
        std::optional<QString> body;
    };
    // The options of an in-dialog request.
    using RequestOptions = DialogRequestOptions;
    // The end of answer(): none when the 200 went out, else the error's text
    // ("TypeError: _createLocalDescription() failed", "InvalidStateError: terminated").
    using AnswerCallback = std::function<void(const std::optional<QString>& error)>;

    // A session of `ua` in status NULL. `ua` must be live.
    static std::shared_ptr<RTCSession> create(UA& ua);
    ~RTCSession() override;
    RTCSession(const RTCSession&) = delete;
    RTCSession& operator=(const RTCSession&) = delete;

    // --- read by others -----------------------------------------------------------
    // The INVITE's Call-ID followed directly by its From tag (events and logs).
    const QString& id() const { return _id; }
    // The key of the session in the agent's registry.
    const SessionKey& key() const { return _key; }
    Status status() const { return _status; }
    const QString& direction() const { return _direction; }
    const std::shared_ptr<NameAddrHeader>& remote_identity() const { return _remote_identity; }
    QVariantMap data;
    bool isReconnecting() const { return _isReconnecting; }
    // The confirmed dialog, or null.
    Dialog* dialog() const { return _dialog.get(); }
    std::size_t earlyDialogCount() const { return _earlyDialogs.size(); }
    const RTCPeerConnectionPtr& connection() const { return _connection; }
    const MediaStreamPtr& localMediaStream() const { return _localMediaStream; }
    const SIPTimers& timers() const { return _timers; }
    // The INVITE: the received one (incoming) or the one sent (outgoing, the last one
    // sent again with credentials).
    std::shared_ptr<IncomingRequest> incomingRequest() const { return _incomingRequest; }
    std::shared_ptr<InitialOutgoingInviteRequest> outgoingRequest() const { return _outgoingRequest; }
    // For an incoming call that came with Replaces: the confirmed call it takes over,
    // while that one lives.
    std::shared_ptr<RTCSession> replacedSession() const { return _replaced.lock(); }
    // Whether _close has run to its end.
    bool closed() const { return _closed; }

    // --- outgoing calls -------------------------------------------------------------
    // Places the call. Throws InvalidStateError when the status is not NULL and
    // TypeError "Invalid target: " + target when the target does not normalise; nothing
    // is sent then. The rest runs later; its failures end the session with events.
    void connect(const QString& target, const CallOptions& options = {},
                 RTCSessionInitCallback initCallback = {});

    // --- incoming calls -------------------------------------------------------------
    // Takes a new INVITE: 415 for a body that is not exactly "application/sdp"; else
    // the early dialog, the timers, the announcement and the 180.
    void init_incoming(const std::shared_ptr<IncomingRequest>& request,
                       RTCSessionInitCallback initCallback = {});
    // Answers the ringing call. Throws NotSupportedError for an outgoing session and
    // InvalidStateError unless WAITING_FOR_ANSWER; the rest runs later and reports to
    // `done`.
    void answer(const CallOptions& options = {}, AnswerCallback done = {});

    // Ends the session as its status calls for: CANCEL, a rejection or a BYE. Throws
    // InvalidStateError when TERMINATED (or for a status code its branch refuses) and
    // TypeError for a cancel code outside 200..699.
    void terminate(const TerminateOptions& options);
    // UaSession: terminate() without options.
    void terminate() override { terminate(TerminateOptions{}); }
    bool ended() const override { return _status == STATUS_CANCELED || _status == STATUS_TERMINATED; }

    // A request in the confirmed dialog. Throws InvalidStateError without one.
    std::shared_ptr<OutgoingRequest> sendRequest(SipMethod method,
                                                 const RequestOptions& options = {}) override;

    // --- mid-call ---------------------------------------------------------------------
    // Queues DTMF tones, sent one by one as INFO requests. Throws InvalidStateError
    // unless the call is up and TypeError for tones outside 0-9, A-D, R, #, * and ",";
    // nothing is queued then.
    void sendDTMF(const QString& tones, const DtmfOptions& options = {});
    // Sends one INFO of the given type; throws as Info::send does.
    std::shared_ptr<Info> sendInfo(const QString& contentType, const QString& body,
                                   const Info::SendOptions& options = {});
    // Blind transfer: asks the peer to call `target`. None when the call is not up;
    // throws TypeError "Invalid target: " + target when it does not normalise.
    std::shared_ptr<ReferSubscriber> refer(const QString& target, const ReferOptions& options = {});
    // Attended transfer: holds this call, then asks its peer to call the peer of
    // `other` with a Replaces of that call's dialog. None when this call is not up.
    std::shared_ptr<ReferSubscriber> attendedRefer(RTCSession& other, const ReferOptions& options = {});
    // The REFER subscriptions this call has open.
    const ReferSubscribers& referSubscribers() const { return _referSubscribers; }

    // Hold and resume by re-INVITE: true when the re-INVITE is on its way, false when
    // the call's state does not allow it (nothing is sent then).
    bool hold();
    bool unhold();
    // Switch the local tracks off and on; events only on a change.
    void mute(bool audio = true, bool video = true);
    void unmute(bool audio = true, bool video = true);
    struct HoldState {
        bool local = false;
        bool remote = false;
    };
    HoldState isOnHold() const { return {_localHold, _remoteHold}; }
    struct MuteState {
        bool audio = false;
        bool video = false;
    };
    MuteState isMuted() const { return {_audioMuted, _videoMuted}; }
    // The options of renegotiate(): any useUpdate value, even false, selects UPDATE.
    struct RenegotiateOptions {
        std::optional<QVariantMap> rtcOfferConstraints;
        std::optional<bool> useUpdate;
        QStringList extraHeaders;
    };
    // Sends a new offer; false when the state does not allow one.
    bool renegotiate(const RenegotiateOptions& options = {});

    // The requests of the session's dialogs, and those the agent routes here (CANCEL).
    void receiveRequest(const std::shared_ptr<IncomingRequest>& request) override;
    bool isEnded() const override { return ended(); }

    // Reactions to the failures of the session's requests.
    void onRequestTimeout() override;
    void onTransportError() override;
    void onDialogError() override;
    // Marks the session as waiting for its transport to come back (60 s).
    void tryReconnect();

private:
    explicit RTCSession(UA& ua);

    // --- MidCallSession ---------------------------------------------------------------
    int sessionStatus() const override { return _status; }
    void newDTMF(const std::shared_ptr<IncomingRequest>& request) override;
    void newInfo(const std::shared_ptr<IncomingRequest>& request) override;
    QString contactValue() const override { return _contact; }
    std::shared_ptr<URI> localIdentity() const override;

    struct DescriptionRequest;
    using DescriptionDone = std::function<void(const std::optional<RTCSessionDescription>& description,
                                               const std::optional<QString>& error)>;
    using Step = std::function<void(const std::optional<QString>& error)>;

    UA* ua() const { return _ua.get(); }
    TimerService& _clock() const { return *_timerService; }

    // --- shared steps -----------------------------------------------------------------
    bool _createDialog(const std::shared_ptr<IncomingMessage>& message, Dialog::Type type,
                       bool early = false);
    void _terminateAfterFailure(int code, const QString& phrase, const char* what);
    void _acceptAndTerminate(const std::shared_ptr<IncomingResponse>& response,
                             std::optional<int> status_code = std::nullopt,
                             const std::optional<QString>& reason_phrase = std::nullopt);
    void _newRTCSession();
    void _connecting();
    void _progress(const QString& originator, const std::shared_ptr<IncomingResponse>& response,
                   std::optional<int> status_code = std::nullopt);
    void _accepted(const std::shared_ptr<IncomingResponse>& response = nullptr);
    void _confirmed();
    void _failed(const QString& originator, const std::shared_ptr<IncomingRequest>& request,
                 std::optional<int> status_code, const QString& cause,
                 const std::optional<QString>& reason_phrase);
    void _ended(const QString& originator, const std::shared_ptr<IncomingRequest>& request,
                const ErrorCause& cause);
    void _close();
    void _finishClose();
    void playRingTone();
    template <class E, class... Args> void _emitCall(Args&&... args);

    // --- media ------------------------------------------------------------------------
    void _createRTCConnection(const std::optional<QVariantMap>& pcConfig,
                              const std::optional<QVariantMap>& rtcConstraints, Step next);
    void _getLocalMedia(const CallOptions& options, const QVariantMap& mediaConstraints,
                        std::function<void(const MediaStreamPtr&, const std::optional<MediaError>&)> next);
    // Adds the stream's tracks (unified plan) or the stream (plan B); false for other
    // semantics.
    bool _attachLocalStream(const QString& sdpSemantics);
    void _createLocalDescription(const QString& type, const std::optional<QVariantMap>& constraints,
                                 DescriptionDone done);
    void _descriptionReady(std::shared_ptr<DescriptionRequest> request);
    // A local description is being made and has neither come nor failed yet.
    bool _describing() const;
    void _cancelDescriptionRequest();
    static QString _sdpOfferToWebRTC(const QString& sdp);
    void _setRemoteDescription(const QString& type, const QString& sdp, Step next);

    // --- outgoing ---------------------------------------------------------------------
    void _sendInitialRequest(const CallOptions& options, const QVariantMap& mediaConstraints);
    void _sendInitialRequestWithMedia(const QString& sdpSemantics,
                                      const std::optional<QVariantMap>& offerConstraints);
    void _receiveInviteResponse(const std::shared_ptr<IncomingResponse>& response);
    void _receiveFinalSuccess(const std::shared_ptr<IncomingResponse>& response);
    void _ackAndByeOtherBranch(const std::shared_ptr<IncomingResponse>& response);

    // --- incoming ---------------------------------------------------------------------
    void _answerWithConnection(const CallOptions& options, QVariantMap mediaConstraints,
                               QStringList extraHeaders, QString sdpSemantics, AnswerCallback done);
    void _answerWithMedia(QStringList extraHeaders, AnswerCallback done);
    void _answerWithDescription(const RTCSessionDescription& description, QStringList extraHeaders,
                                AnswerCallback done);
    // A step of answer() failed after ANSWERED in a way no branch reports: a 500 unless a
    // final response went out, and the session fails ("local", 500, "WebRTC Error").
    void _answerFailed(const QString& error, const AnswerCallback& done);
    void _replyInvite(int code, const std::optional<QString>& reason = std::nullopt,
                      const QStringList& extraHeaders = {}, const std::optional<QString>& body = std::nullopt,
                      std::function<void()> onSuccess = {}, std::function<void()> onFailure = {});
    // Repeats the 200 to `request` (the INVITE or a re-INVITE) until its ACK comes.
    void _setInvite2xxTimer(const std::shared_ptr<IncomingRequest>& request, const QString& body);
    void _setACKTimer();
    // A step of answer() finds the session ended meanwhile: `done` hears it, true.
    static bool _answerEndedMeanwhile(const RTCSession& session, const AnswerCallback& done);
    void _receiveRequest(const std::shared_ptr<IncomingRequest>& request);
    void _receiveAck(const std::shared_ptr<IncomingRequest>& request);
    void _receiveRefer(const std::shared_ptr<IncomingRequest>& request);
    // An INVITE with Replaces aimed at this confirmed call: EventReplaces, then a new
    // incoming session that knows it replaces this one; 603 when no one takes calls.
    void _receiveReplaces(const std::shared_ptr<IncomingRequest>& request);
    // terminate() while waiting for the ACK of an incoming call: the dialog goes to a
    // keeper that sends the BYE at the ACK or when the INVITE's transaction ends.
    bool _byeAfterAck(const QStringList& extraHeaders, const std::optional<QString>& body);

    // --- re-INVITE, UPDATE, hold and session timers (rtc_session_reinvite.cpp) ---------
    // An offer this side sends in the dialog. onFailed runs once for an error response
    // (not 408 or 481, which end the call), an answer that cannot be applied, or an
    // offer that could not be made.
    struct InDialogOffer {
        QStringList extraHeaders;
        std::optional<QVariantMap> rtcOfferConstraints;
        std::function<void()> onFailed;
        bool sdpOffer = true; // UPDATE only: false refreshes without a body
    };
    bool _isReadyToReOffer() const;
    void _iceRestart();
    void _setLocalMediaStatus();
    void _toggleMuteAudio(bool mute);
    void _toggleMuteVideo(bool mute);
    void _onhold(const QString& originator);
    void _onunhold();
    // Each description we send goes through one of these two: our offer, with the
    // directions of both holds, and our answer to the peer's offer, with the direction
    // of a hold of ours; both with our origin line.
    QString _mangleOffer(const QString& sdp);
    QString _mangleAnswer(const QString& sdp);
    void _sendReinvite(InDialogOffer offer);
    void _sendUpdate(InDialogOffer offer);
    void _sendOffer(SipMethod method, InDialogOffer offer);
    void _sendOfferRequest(SipMethod method, const InDialogOffer& offer, const std::optional<QString>& body);
    void _offerAnswered(const std::shared_ptr<IncomingResponse>& response, bool expectsAnswer,
                        const std::shared_ptr<bool>& answered, const std::function<void()>& onFailed);
    bool _refuseCrossingOffer(const std::shared_ptr<IncomingRequest>& request);
    void _receiveReinvite(const std::shared_ptr<IncomingRequest>& request);
    void _receiveUpdate(const std::shared_ptr<IncomingRequest>& request);
    void _processInDialogSdpOffer(const std::shared_ptr<IncomingRequest>& request, DescriptionDone done);
    void _sendAnswer(const std::shared_ptr<IncomingRequest>& request, const QString& sdp);
    QStringList _inDialogReplyHeaders(const IncomingRequest& request);
    QString _sessionExpiresLine() const;
    // Reads the message's Session-Expires into the agreed interval (the default when
    // absent or under 60); the refresher it names, else `refresher`.
    QString _takeSessionExpires(const IncomingMessage& message, const QString& refresher);
    void _handleSessionTimersInIncomingRequest(const IncomingRequest& request, QStringList& extraHeaders);
    void _handleSessionTimersInIncomingResponse(const IncomingResponse& response);
    void _runSessionTimer();
    void _refreshSession();
    void _scheduleRefresh(int ms);
    // The interval passed with no refresh: the session ends with a BYE.
    void _sessionTimerExpired();

    WeakRef<UA> _ua;
    TimerService* _timerService;
    QString _id;
    SessionKey _key;
    Status _status = STATUS_NULL;
    std::unique_ptr<Dialog> _dialog;
    std::map<Id, std::unique_ptr<Dialog>> _earlyDialogs;
    // To tags of the 2xx this session acknowledged and ended on dialogs of their own
    // (other branches, or a 2xx after a cancel): a repeat gets only its ACK.
    QStringList _otherBranches;
    QString _contact;
    QString _from_tag;
    QString _to_tag;
    RTCPeerConnectionPtr _connection;
    std::shared_ptr<IncomingRequest> _incomingRequest;
    std::shared_ptr<InitialOutgoingInviteRequest> _outgoingRequest;
    bool _is_canceled = false;
    bool _cancelSent = false;
    std::optional<QString> _cancel_reason;
    bool _is_confirmed = false;
    bool _late_sdp = false;
    std::optional<QVariantMap> _rtcOfferConstraints;
    std::optional<QVariantMap> _rtcAnswerConstraints;
    MediaStreamPtr _localMediaStream;
    bool _localMediaStreamLocallyGenerated = false;
    std::weak_ptr<RTCSession> _replaced;
    bool _rtcReady = true;
    SIPTimers _timers;
    int _invite2xxInterval = 500;
    QString _direction;
    std::shared_ptr<NameAddrHeader> _remote_identity;
    RFC4028Timers _sessionTimers;
    std::optional<IceGatheringState> _iceGatheringState;
    std::shared_ptr<DescriptionRequest> _descriptionRequest;
    bool _isReconnecting = false;
    TimerId _reconnectTimer = kNoTimer;
    // Whether a final response to the incoming INVITE went out.
    bool _finalResponseSent = false;
    // The end has been reported (EventCallFailed or EventCallEnded): never twice.
    bool _endReported = false;
    bool _closing = false;
    bool _closed = false;
    // Made by the first sendDTMF; released with the session's other timers.
    std::unique_ptr<DtmfQueue> _dtmfQueue;
    ReferSubscribers _referSubscribers;
    // Steps that wait for the next re-INVITE to be on the wire (an attended
    // transfer's REFER after its hold).
    std::vector<std::function<void()>> _afterReinviteSent;
    bool _localHold = false;
    bool _remoteHold = false;
    LocalOrigin _origin{LocalOrigin::newSessionId()};
    bool _audioMuted = false;
    bool _videoMuted = false;
    ListenerScope _listeners{this};
};

// Places a call from `ua`: a new session, connect(target, options), and the session.
// Errors of connect's first checks reach the caller.
std::shared_ptr<RTCSession> call(UA& ua, const QString& target, const CallOptions& options = {});

// The call layer's session maker, for CallServices::sessions.
UaSessionMaker& rtcSessionMaker();
// The services an agent needs for calls, with the maker above.
CallServices callServices(RTCPeerConnectionFactory* peerConnections, UserMedia* userMedia,
                          CallLayerHooks* hooks);

} // namespace calvoro::sip
