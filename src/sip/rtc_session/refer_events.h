#pragma once

#include "sip/event_manager/event_type.h"

#include <QString>

#include <memory>

// Events of the REFER subscriber: the progress of a transfer this side asked for.
namespace calvoro::sip {

class IncomingRequest;

// The NOTIFY whose sipfrag status is 100, another 1xx, or a 2xx.
CALVORO_SIP_REQUEST_EVENT(EventReferTrying)
CALVORO_SIP_REQUEST_EVENT(EventReferProgress)
CALVORO_SIP_REQUEST_EVENT(EventReferAccepted)

// The NOTIFY of a failed transfer and its trimmed sipfrag status line.
class EventReferFailed final : public EventType {
    CALVORO_SIP_EVENT(EventReferFailed)
public:
    EventReferFailed() = default;
    EventReferFailed(std::shared_ptr<IncomingRequest> request, QString status_line)
        : request(std::move(request)), status_line(std::move(status_line)) {}

    std::shared_ptr<IncomingRequest> request;
    QString status_line;
};

// The REFER itself got a 2xx, or failed.
CALVORO_SIP_EMPTY_EVENT(EventReferRequestSucceeded)
CALVORO_SIP_EMPTY_EVENT(EventReferRequestFailed)

} // namespace calvoro::sip
