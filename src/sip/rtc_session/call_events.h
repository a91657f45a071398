#pragma once

#include "sip/event_manager/error_cause.h"
#include "sip/event_manager/event_type.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace calvoro::sip {

class RTCSession;
class IncomingRequest;
class IncomingResponse;
class MediaStream;
class CallOptions;

// The base of the call events. The session is handed out as a handle that says
// when the session is gone; its id (the INVITE's Call-ID followed by its From tag,
// the key of the facade's calls) is kept with the event, so it can still be read
// when the session has ended. Both are empty for the DTMF sender's EventCallFailed.
class CallEvent : public EventType {
    CALVORO_SIP_EVENT(CallEvent)
public:
    CallEvent() = default;
    CallEvent(std::weak_ptr<RTCSession> session, QString id)
        : session(std::move(session)), _id(std::move(id)) {}

    std::weak_ptr<RTCSession> session;
    const QString& id() const { return _id; }

private:
    QString _id;
};

// A new call session, incoming or outgoing, made by the agent.
class EventNewRTCSession final : public CallEvent {
    CALVORO_SIP_EVENT(EventNewRTCSession)
public:
    using CallEvent::CallEvent;
};

class EventCallConnecting final : public CallEvent {
    CALVORO_SIP_EVENT(EventCallConnecting)
public:
    using CallEvent::CallEvent;
};

// A provisional response arrived, or the session rings. The cause holds only the
// status code (none for a locally generated progress).
class EventCallProgress final : public CallEvent {
    CALVORO_SIP_EVENT(EventCallProgress)
public:
    EventCallProgress() = default;
    EventCallProgress(std::weak_ptr<RTCSession> session, QString id, QString originator,
                      std::shared_ptr<IncomingResponse> response = {}, std::optional<ErrorCause> cause = {})
        : CallEvent(std::move(session), std::move(id)), originator(std::move(originator)),
          response(std::move(response)), cause(std::move(cause)) {}

    QString originator; // "local", "remote" or "system"
    std::shared_ptr<IncomingResponse> response;
    std::optional<ErrorCause> cause;
};

// The call was answered; no response when the local side answered.
class EventCallAccepted final : public CallEvent {
    CALVORO_SIP_EVENT(EventCallAccepted)
public:
    EventCallAccepted() = default;
    EventCallAccepted(std::weak_ptr<RTCSession> session, QString id,
                      std::shared_ptr<IncomingResponse> response = {})
        : CallEvent(std::move(session), std::move(id)), response(std::move(response)) {}

    std::shared_ptr<IncomingResponse> response;
};

class EventCallConfirmed final : public CallEvent {
    CALVORO_SIP_EVENT(EventCallConfirmed)
public:
    using CallEvent::CallEvent;
};

// What ended or failed a call: who decided, why, and the request that did it.
class CallOutcomeEvent : public CallEvent {
public:
    CallOutcomeEvent() = default;
    CallOutcomeEvent(std::weak_ptr<RTCSession> session, QString id, QString originator = {},
                     std::optional<ErrorCause> cause = {}, std::shared_ptr<IncomingRequest> request = {})
        : CallEvent(std::move(session), std::move(id)), originator(std::move(originator)),
          cause(std::move(cause)), request(std::move(request)) {}

    QString originator;
    std::optional<ErrorCause> cause;
    std::shared_ptr<IncomingRequest> request;
};

// An established call ended; request is the BYE that ended it, if any.
class EventCallEnded final : public CallOutcomeEvent {
    CALVORO_SIP_EVENT(EventCallEnded)
public:
    using CallOutcomeEvent::CallOutcomeEvent;
};

// A call failed before it was established; request is the CANCEL, if any.
class EventCallFailed final : public CallOutcomeEvent {
    CALVORO_SIP_EVENT(EventCallFailed)
public:
    using CallOutcomeEvent::CallOutcomeEvent;
};

class EventCallHold final : public CallEvent {
    CALVORO_SIP_EVENT(EventCallHold)
public:
    EventCallHold() = default;
    EventCallHold(std::weak_ptr<RTCSession> session, QString id, QString originator)
        : CallEvent(std::move(session), std::move(id)), originator(std::move(originator)) {}

    QString originator;
};

class EventCallUnhold final : public CallEvent {
    CALVORO_SIP_EVENT(EventCallUnhold)
public:
    using CallEvent::CallEvent;
};

// The media a mute or unmute concerns.
class CallMuteEvent : public CallEvent {
public:
    CallMuteEvent() = default;
    CallMuteEvent(std::weak_ptr<RTCSession> session, QString id, bool audio, bool video)
        : CallEvent(std::move(session), std::move(id)), audio(audio), video(video) {}

    bool audio = false;
    bool video = false;
};

// The session's audio-muted and video-muted states after the change.
class EventCallMuted final : public CallMuteEvent {
    CALVORO_SIP_EVENT(EventCallMuted)
public:
    using CallMuteEvent::CallMuteEvent;
};

// True for each medium that is now not muted.
class EventCallUnmuted final : public CallMuteEvent {
    CALVORO_SIP_EVENT(EventCallUnmuted)
public:
    using CallMuteEvent::CallMuteEvent;
};

// Called with the new session before it is announced.
using RTCSessionInitCallback = std::function<void(const std::weak_ptr<RTCSession>&)>;

// A REFER was accepted with 202. accept places the new call with the given call
// options and returns whether it did.
class EventCallRefer final : public CallEvent {
    CALVORO_SIP_EVENT(EventCallRefer)
public:
    using Accept = std::function<bool(RTCSessionInitCallback initCallback, const CallOptions& options)>;

    EventCallRefer() = default;
    EventCallRefer(std::weak_ptr<RTCSession> session, QString id, QString aor, Accept accept)
        : CallEvent(std::move(session), std::move(id)), aor(std::move(aor)), accept(std::move(accept)) {}

    QString aor; // address of record of the Refer-To URI
    Accept accept;
};

// A local or remote media stream became available.
class EventStream final : public CallEvent {
    CALVORO_SIP_EVENT(EventStream)
public:
    EventStream() = default;
    EventStream(std::weak_ptr<RTCSession> session, QString id, QString originator,
                std::shared_ptr<MediaStream> stream)
        : CallEvent(std::move(session), std::move(id)), originator(std::move(originator)),
          stream(std::move(stream)) {}

    QString originator; // "local" or "remote"
    std::shared_ptr<MediaStream> stream;
};

} // namespace calvoro::sip
