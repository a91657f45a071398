#pragma once

#include "sip/event_manager/event_type.h"

#include <memory>

// Outcomes of a request, emitted on the manager its sender was handed, and the
// transactions' own events.
namespace calvoro::sip {

class IncomingResponse;
class OutgoingRequest;

CALVORO_SIP_RESPONSE_EVENT(EventOnReceiveResponse)
CALVORO_SIP_RESPONSE_EVENT(EventOnSuccessResponse)
CALVORO_SIP_RESPONSE_EVENT(EventOnErrorResponse)

CALVORO_SIP_EMPTY_EVENT(EventOnRequestTimeout)
CALVORO_SIP_EMPTY_EVENT(EventOnTransportError)
CALVORO_SIP_EMPTY_EVENT(EventOnDialogError)

// The request sent again with credentials after a digest challenge.
class EventOnAuthenticated final : public EventType {
    CALVORO_SIP_EVENT(EventOnAuthenticated)
public:
    EventOnAuthenticated() = default;
    explicit EventOnAuthenticated(std::shared_ptr<OutgoingRequest> request) : request(std::move(request)) {}

    std::shared_ptr<OutgoingRequest> request;
};

// On the transaction itself, at every change of its state.
CALVORO_SIP_EMPTY_EVENT(EventStateChanged)
// On the agent, when a transaction is registered or removed.
CALVORO_SIP_EMPTY_EVENT(EventNewTransaction)
CALVORO_SIP_EMPTY_EVENT(EventTransactionDestroyed)

} // namespace calvoro::sip
