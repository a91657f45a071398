#pragma once

#include "sip/event_manager/error_cause.h"
#include "sip/media/media_stream.h"
#include "sip/ua/config.h"

#include <QString>

#include <memory>
#include <optional>

// The records a facade listener receives: call and registration states, incoming
// MESSAGE and out-of-dialog NOTIFY. Plain values, made for one notification each.
namespace calvoro::sip {

class EventCallRefer;
class IncomingRequest;
class Message;

enum class CallStateEnum {
    NONE,
    CALL_INITIATION,
    CONNECTING,
    PROGRESS,
    ACCEPTED,
    CONFIRMED,
    HOLD,
    UNHOLD,
    MUTED,
    UNMUTED,
    STREAM,
    ENDED,
    FAILED,
    REFER,
};

enum class RegistrationStateEnum { NONE, REGISTERED, UNREGISTERED, REGISTRATION_FAILED };

// The value's name alone ("CONFIRMED"), as the application stores it.
QString nameOf(CallStateEnum state);
QString nameOf(RegistrationStateEnum state);
QString nameOf(DtmfMode mode);
// The name read back; none for a text that names no value.
std::optional<CallStateEnum> callStateFromName(const QString& name);
// The text forms: the type, a dot and the name ("CallStateEnum.CONFIRMED").
QString toString(CallStateEnum state);
QString toString(RegistrationStateEnum state);
QString toString(DtmfMode mode);

// What a listener hears at one step of a call. Only the fields that belong to the
// state are set.
struct CallState {
    CallStateEnum state = CallStateEnum::NONE;
    std::optional<ErrorCause> cause;
    std::optional<QString> originator; // "local", "remote" or "system"
    std::optional<bool> audio;
    std::optional<bool> video;
    MediaStreamPtr stream;
    // The transfer the peer asked for (REFER only).
    std::shared_ptr<const EventCallRefer> refer;

    CallState() = default;
    explicit CallState(CallStateEnum state) : state(state) {}

    // "CallState(state: CallStateEnum.X, originator: .., audio: .., video: ..,
    // stream: MediaStream(id) | null, cause: .., refer: ..)", null for what is unset.
    QString toString() const;
};

// Registered, unregistered or failed, with the agent's cause (the start's own
// failure has a cause too).
struct RegistrationState {
    RegistrationStateEnum state = RegistrationStateEnum::NONE;
    std::optional<ErrorCause> cause;

    QString toString() const;
};

// An incoming out-of-dialog MESSAGE; the agent answers it 200 itself.
struct SIPMessageRequest {
    std::shared_ptr<IncomingRequest> request;
    std::shared_ptr<Message> message;
};

// An incoming out-of-dialog NOTIFY; the agent answers it itself.
struct Notify {
    std::shared_ptr<IncomingRequest> request;
};

} // namespace calvoro::sip
