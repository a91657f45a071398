#pragma once

#include "sip/event_manager/error_cause.h"
#include "sip/event_manager/event_type.h"

#include <memory>
#include <optional>

// Events a call session raises for its own helpers (the REFER notifier, the DTMF
// and hold steps) rather than for the application.
namespace calvoro::sip {

class IncomingRequest;
class OutgoingRequest;

// Raised just before EventCallFailed.
class EventFailedUnderScore final : public EventType {
    CALVORO_SIP_EVENT(EventFailedUnderScore)
public:
    EventFailedUnderScore() = default;
    explicit EventFailedUnderScore(std::optional<ErrorCause> cause) : cause(std::move(cause)) {}

    std::optional<ErrorCause> cause;
};

CALVORO_SIP_EMPTY_EVENT(EventGetUserMediaFailed)
CALVORO_SIP_EMPTY_EVENT(EventPeerConnection)
CALVORO_SIP_EMPTY_EVENT(EventIceCandidate)
CALVORO_SIP_EMPTY_EVENT(EventSdp)
CALVORO_SIP_EMPTY_EVENT(EventCreateOfferFailed)
CALVORO_SIP_EMPTY_EVENT(EventCreateAnswerFialed)
CALVORO_SIP_EMPTY_EVENT(EventSetLocalDescriptionFailed)
CALVORO_SIP_EMPTY_EVENT(EventSetRemoteDescriptionFailed)
// The DTMF sender's outcome; hold, unhold and renegotiation wait for EventSucceeded.
CALVORO_SIP_EMPTY_EVENT(EventSucceeded)
CALVORO_SIP_EMPTY_EVENT(EventOnFialed)

// The initial INVITE, just before it is sent.
class EventSending final : public EventType {
    CALVORO_SIP_EVENT(EventSending)
public:
    EventSending() = default;
    explicit EventSending(std::shared_ptr<OutgoingRequest> request) : request(std::move(request)) {}

    std::shared_ptr<OutgoingRequest> request;
};

CALVORO_SIP_REQUEST_EVENT(EventReinvite)
CALVORO_SIP_REQUEST_EVENT(EventUpdate)
CALVORO_SIP_REQUEST_EVENT(EventReplaces)
CALVORO_SIP_REQUEST_EVENT(EventNewDTMF)
CALVORO_SIP_REQUEST_EVENT(EventNewInfo)

} // namespace calvoro::sip
