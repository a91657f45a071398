#pragma once

#include "base/timer_service.h"
#include "sip/facade/sip_facade.h"

#include <memory>
#include <optional>

namespace calvoro::sip {

// The application's handle of one call session. It holds the session weakly (the
// agent owns it), so every operation on a call whose session is gone throws
// InvalidStateError instead of reaching freed memory.
class Call final : public SipCall, public std::enable_shared_from_this<Call> {
public:
    // `timers` must outlive the call's timer (the call clears it when it goes).
    Call(TimerService& timers, std::optional<QString> id, std::weak_ptr<RTCSession> session, CallState state);
    ~Call() override;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    const std::optional<QString>& id() const override { return _id; }
    void setId(const std::optional<QString>& id) override { _id = id; }
    std::shared_ptr<RTCSession> session() const override { return _session.lock(); }
    // The handle itself, for a look-up that must work after the session is gone.
    const std::weak_ptr<RTCSession>& sessionHandle() const { return _session; }
    const CallState& state() const override { return _state; }
    void setState(const CallState& state) override { _state = state; }
    const std::optional<QDateTime>& startTime() const override { return _startTime; }
    void setStartTime(const std::optional<QDateTime>& time) override { _startTime = time; }
    std::shared_ptr<SipCall> callToTransfer() const override { return _callToTransfer; }
    void setCallToTransfer(const std::shared_ptr<SipCall>& call) override { _callToTransfer = call; }

    QString direction() const override;
    QString remote_identity() const override;
    QString remote_display_name() const override;
    bool hasRemoteIdentity() const override;
    void setRemoteDisplayName(const QString& name) override;
    QString sessionId() const override;
    RTCPeerConnectionPtr peerConnection() const override;

    void answer(CallOptions& options, const MediaStreamPtr& stream) override;
    void hangup(const RTCSession::TerminateOptions& options = {}) override;
    bool hold() override;
    void unhold() override;
    void mute(bool audio = true, bool video = false) override;
    void unmute(bool audio = true, bool video = false) override;
    void sendDTMF(const QString& tones) override;
    std::shared_ptr<ReferSubscriber> refer(const QString& target) override;
    std::shared_ptr<ReferSubscriber> attendedRefer(SipCall& other) override;

    void startTimer(std::function<void(int seconds)> callback) override;
    void cancelTimer() override;
    bool hasTimer() const override { return _timer != kNoTimer; }
    qint64 getNumberOfElapsedSeconds() const override;

private:
    // The session, or InvalidStateError when it is gone.
    std::shared_ptr<RTCSession> _live(const char* operation) const;
    // When the transfer is accepted, this call's session ends.
    void _endOnAccepted(const std::shared_ptr<ReferSubscriber>& subscriber);
    void _tick();

    TimerService& _timers;
    std::optional<QString> _id;
    std::weak_ptr<RTCSession> _session;
    CallState _state;
    std::optional<QDateTime> _startTime;
    std::shared_ptr<SipCall> _callToTransfer;
    TimerId _timer = kNoTimer;
    std::function<void(int)> _timerCallback;
    qint64 _timerBase = 0;
    qint64 _ticks = 0;
};

} // namespace calvoro::sip
