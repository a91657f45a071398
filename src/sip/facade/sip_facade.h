#pragma once

#include "sip/facade/call_state.h"
#include "sip/facade/ua_settings.h"
#include "sip/media/media_stream.h"
#include "sip/media/peer_connection.h"
#include "sip/rtc_session/call_options.h"
#include "sip/rtc_session/rtc_session.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The two small interfaces through which the application drives calls: the facade
// and a call. SIPUAHelper and Call implement them; the application's call layer can
// test against scripted ones.
namespace calvoro::sip {

class ReferSubscriber;

// One call as the application sees it.
class SipCall {
public:
    virtual ~SipCall() = default;

    // The call's identifier: an incoming INVITE's X-Notifuuid (else its Call-ID), as
    // written; none for an outgoing call until the application sets its own.
    virtual const std::optional<QString>& id() const = 0;
    virtual void setId(const std::optional<QString>& id) = 0;
    // The call session; none once it is gone.
    virtual std::shared_ptr<RTCSession> session() const = 0;
    // The last state notified for the call.
    virtual const CallState& state() const = 0;
    virtual void setState(const CallState& state) = 0;
    // When the call was confirmed (the application sets it).
    virtual const std::optional<QDateTime>& startTime() const = 0;
    virtual void setStartTime(const std::optional<QDateTime>& time) = 0;
    // The other call of a supervised transfer.
    virtual std::shared_ptr<SipCall> callToTransfer() const = 0;
    virtual void setCallToTransfer(const std::shared_ptr<SipCall>& call) = 0;

    // "INCOMING" or "OUTGOING"; "" without a session or direction.
    virtual QString direction() const = 0;
    // The user of the remote identity's URI; "" when there is none.
    virtual QString remote_identity() const = 0;
    // The remote identity's display name; "" when there is none.
    virtual QString remote_display_name() const = 0;
    // Whether the session knows its remote identity yet.
    virtual bool hasRemoteIdentity() const = 0;
    // Writes the remote identity's display name (a name the peer did not send); does
    // nothing without a remote identity.
    virtual void setRemoteDisplayName(const QString& name) = 0;
    // The session's own identifier; "" while there is no session or it has none yet.
    virtual QString sessionId() const = 0;
    // The session's peer connection; none before it exists.
    virtual RTCPeerConnectionPtr peerConnection() const = 0;

    // Puts `stream` (when given) into `options` under mediaStream and answers; the
    // outcome arrives as call states.
    virtual void answer(CallOptions& options, const MediaStreamPtr& stream) = 0;
    // CANCEL, rejection or BYE, as the session's state calls for. Throws
    // InvalidStateError when the session has ended.
    virtual void hangup(const RTCSession::TerminateOptions& options) = 0;
    // Whether the session went on hold (it refuses while not confirmed, or when held already).
    virtual bool hold() = 0;
    virtual void unhold() = 0;
    virtual void mute(bool audio, bool video) = 0;
    virtual void unmute(bool audio, bool video) = 0;
    virtual void sendDTMF(const QString& tones) = 0;
    // Blind transfer. The REFER's subscriber, on which the caller hears the REFER's
    // refusal (EventReferRequestFailed) and the transfer's outcome (EventRefer*);
    // when the transfer is accepted the call ends. Throws the session's errors.
    virtual std::shared_ptr<ReferSubscriber> refer(const QString& target) = 0;
    // Attended transfer: holds this call and asks its peer to replace `other`.
    virtual std::shared_ptr<ReferSubscriber> attendedRefer(SipCall& other) = 0;

    // The one-second call timer: calls back with the seconds since the call's start,
    // except while held. A second start keeps the first timer.
    virtual void startTimer(std::function<void(int seconds)> callback) = 0;
    virtual void cancelTimer() = 0;
    virtual bool hasTimer() const = 0;
    // Whole seconds since startTime; 0 without one.
    virtual qint64 getNumberOfElapsedSeconds() const = 0;
};

// The facade's listener. Every notification is delivered synchronously, in the
// order listeners were added; each listener runs in a guard of its own.
class SipUaHelperListener {
public:
    virtual ~SipUaHelperListener() = default;
    // The call's state already holds `state`.
    virtual void callStateChanged(const std::shared_ptr<SipCall>& call, const CallState& state) = 0;
    virtual void registrationStateChanged(const RegistrationState& state) = 0;
    // The transport is connecting, connected or disconnected (ask connected()).
    virtual void connectionStateChanged() = 0;
    virtual void onNewMessage(const SIPMessageRequest& message) = 0;
    virtual void onNewNotify(const Notify& notify) = 0;
};

// What `call` takes besides the target.
struct CallRequest {
    bool voiceonly = false;
    MediaStreamPtr mediaStream;
    QStringList headers;
    // The call this one is placed to transfer (the second leg of a supervised transfer).
    std::shared_ptr<SipCall> callToTransfer;
};

class SipFacade {
public:
    virtual ~SipFacade() = default;

    // Stops a running agent (without waiting for it) and starts a new one. None when
    // the agent was started; else the error, which the listeners also hear as
    // REGISTRATION_FAILED, and nothing connects.
    virtual std::optional<QString> start(const UaSettings& settings) = 0;
    // Stops the agent: `done` runs once its last requests are written and its
    // transport has closed (at once without an agent).
    virtual void stop(std::function<void()> done = {}) = 0;
    // The agent's transport is connected.
    virtual bool connected() const = 0;
    // Places a call; false (and a logged error) without a connected agent or when the
    // session refuses the target.
    virtual bool call(const QString& target, const CallRequest& request = {}) = 0;
    // The options of a call placed or answered.
    virtual CallOptions buildCallOptions(bool voiceonly = false) = 0;
    // An insertion-ordered set: adding a listener twice changes nothing.
    virtual void addSipUaHelperListener(SipUaHelperListener* listener) = 0;
    virtual void removeSipUaHelperListener(SipUaHelperListener* listener) = 0;
};

} // namespace calvoro::sip
