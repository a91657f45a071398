#pragma once

#include "base/timer_service.h"
#include "sip/facade/sip_facade.h"
#include "sip/rtc_session/call_layer_hooks.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace calvoro::sip {
class UA;
} // namespace calvoro::sip

namespace calvoro::testing {

// A call the test scripts: what it reports (id, session id, direction, remote
// identity) is set by the test, and every operation is recorded in `operations`
// ("answer", "hangup 603", "hold", "unhold", "mute 1 0", "unmute 1 0", "dtmf 5",
// "refer 1002", "attendedRefer <other id>", "cancelTimer").
class ScriptedSipCall final : public sip::SipCall {
public:
    std::optional<QString> callId;
    QString sessionIdText;
    QString directionText; // "INCOMING", "OUTGOING" or ""
    // None: the session knows no remote identity.
    std::optional<std::optional<QString>> remoteIdentity;
    QString remoteUser;
    sip::CallState lastState;
    std::optional<QDateTime> start;
    std::shared_ptr<sip::SipCall> transferCall;
    sip::RTCPeerConnectionPtr peer;
    // hangup (and the other session operations) throw InvalidStateError: the session ended.
    bool ended = false;
    bool timerRunning = false;
    // hold reports that the session did not go on hold (it was not confirmed).
    bool holdRefused = false;
    std::function<void(int)> timerCallback;
    QStringList operations;
    sip::MediaStreamPtr answeredWith;
    // refer throws TypeError "Invalid target: " for these targets, as the session does
    // for a target that does not normalise.
    QStringList invalidTargets;
    // The subscriber of each REFER asked (refer and attendedRefer), which the test fires
    // (EventReferRequestFailed, EventReferAccepted, EventReferFailed...).
    std::vector<std::shared_ptr<sip::ReferSubscriber>> refers;

    const std::optional<QString>& id() const override { return callId; }
    void setId(const std::optional<QString>& id) override { callId = id; }
    std::shared_ptr<sip::RTCSession> session() const override { return nullptr; }
    const sip::CallState& state() const override { return lastState; }
    void setState(const sip::CallState& state) override { lastState = state; }
    const std::optional<QDateTime>& startTime() const override { return start; }
    void setStartTime(const std::optional<QDateTime>& time) override { start = time; }
    std::shared_ptr<sip::SipCall> callToTransfer() const override { return transferCall; }
    void setCallToTransfer(const std::shared_ptr<sip::SipCall>& call) override { transferCall = call; }

    QString direction() const override { return directionText; }
    QString remote_identity() const override { return remoteUser; }
    QString remote_display_name() const override;
    bool hasRemoteIdentity() const override { return remoteIdentity.has_value(); }
    void setRemoteDisplayName(const QString& name) override;
    QString sessionId() const override { return sessionIdText; }
    sip::RTCPeerConnectionPtr peerConnection() const override { return peer; }

    void answer(sip::CallOptions& options, const sip::MediaStreamPtr& stream) override;
    void hangup(const sip::RTCSession::TerminateOptions& options) override;
    bool hold() override;
    void unhold() override;
    void mute(bool audio, bool video) override;
    void unmute(bool audio, bool video) override;
    void sendDTMF(const QString& tones) override;
    std::shared_ptr<sip::ReferSubscriber> refer(const QString& target) override;
    std::shared_ptr<sip::ReferSubscriber> attendedRefer(sip::SipCall& other) override;

    void startTimer(std::function<void(int seconds)> callback) override;
    void cancelTimer() override;
    bool hasTimer() const override { return timerRunning; }
    qint64 getNumberOfElapsedSeconds() const override { return 0; }

private:
    void _live(const char* operation) const;
};

// A facade the test scripts: it makes calls, reports their states, registrations,
// NOTIFY and MESSAGE to the listeners in the order they were added (as the real one
// does), and records every operation asked of it. `stop` completes at once, when the
// test says, or never.
class ScriptedSipFacade final : public sip::SipFacade {
public:
    enum class StopMode { Immediately, Later, Never };

    explicit ScriptedSipFacade(TimerService& timers);
    ~ScriptedSipFacade() override;

    // --- SipFacade ------------------------------------------------------------------
    std::optional<QString> start(const sip::UaSettings& settings) override;
    void stop(std::function<void()> done = {}) override;
    bool connected() const override { return isConnected; }
    bool call(const QString& target, const sip::CallRequest& request = {}) override;
    sip::CallOptions buildCallOptions(bool voiceonly = false) override;
    void addSipUaHelperListener(sip::SipUaHelperListener* listener) override;
    void removeSipUaHelperListener(sip::SipUaHelperListener* listener) override;

    // --- the script -------------------------------------------------------------------
    // A new call with an id, a session id and a remote display name (none: the peer
    // sent none; the identity exists either way).
    static std::shared_ptr<ScriptedSipCall> incomingCall(const QString& id,
                                                         const std::optional<QString>& displayName = {});
    // An outgoing call: no id yet, a session id, an identity without display name.
    static std::shared_ptr<ScriptedSipCall> outgoingCall(const std::optional<QString>& displayName = {});
    // Sets the call's state and tells each listener; `cause` is the status code.
    void report(const std::shared_ptr<sip::SipCall>& call, sip::CallStateEnum state,
                std::optional<int> statusCode = std::nullopt);
    void report(const std::shared_ptr<sip::SipCall>& call, const sip::CallState& state);
    void reportRegistration(sip::RegistrationStateEnum state);
    // A NOTIFY with these Event header and body (none leaves the header or body out).
    void reportNotify(const std::optional<QString>& event, const std::optional<QString>& body);
    // A NOTIFY whose request is missing (no header map).
    void reportEmptyNotify();
    // A MESSAGE whose Message object has an empty data map.
    void reportMessage(const QString& body = QStringLiteral("hello"));
    // Completes a stop held by StopMode::Later; false when none is pending.
    bool completeStop();

    // --- read back ------------------------------------------------------------------
    StopMode stopMode = StopMode::Immediately;
    bool isConnected = true;
    // What call() answers.
    bool callResult = true;
    std::vector<sip::UaSettings> starts;
    int stops = 0;
    QStringList operations; // "start", "stop", "call <target>"
    std::vector<sip::CallRequest> callRequests;
    std::vector<sip::SipUaHelperListener*> listeners;
    // The hooks the factory gave this facade (the call layer's).
    sip::CallLayerHooks* hooks = nullptr;

private:
    void _fanOut(const std::function<void(sip::SipUaHelperListener&)>& f);

    TimerService& _timers;
    std::vector<std::function<void()>> _pendingStops;
    std::unique_ptr<sip::UA> _messageUa;
};

} // namespace calvoro::testing
