#pragma once

#include "sip/event_manager/error_cause.h"
#include "sip/event_manager/event_type.h"

#include <QString>

#include <memory>
#include <optional>

// Events of the user agent: messages and requests outside calls, registration and
// the transport's connection.
namespace calvoro::sip {

class IncomingRequest;
class Message;

// An incoming MESSAGE with the handler the agent made for it.
class EventNewMessage final : public EventType {
    CALVORO_SIP_EVENT(EventNewMessage)
public:
    EventNewMessage() = default;
    EventNewMessage(std::shared_ptr<IncomingRequest> request, QString originator,
                    std::weak_ptr<Message> message)
        : request(std::move(request)), originator(std::move(originator)), message(std::move(message)) {}

    std::shared_ptr<IncomingRequest> request;
    QString originator;
    std::weak_ptr<Message> message;
};

CALVORO_SIP_REQUEST_EVENT(EventNewOptions)
CALVORO_SIP_REQUEST_EVENT(EventOnNewSubscribe)
// A NOTIFY outside a dialog.
CALVORO_SIP_REQUEST_EVENT(EventSipEvent)
// Made by the facade from an EventSipEvent carrying a NOTIFY, for its listeners.
CALVORO_SIP_REQUEST_EVENT(EventNotify)

CALVORO_SIP_CAUSE_EVENT(EventRegistered)
CALVORO_SIP_CAUSE_EVENT(EventUnregister)
CALVORO_SIP_CAUSE_EVENT(EventRegistrationFailed)
// Before a refresh; the registrator raises it only when someone listens.
CALVORO_SIP_EMPTY_EVENT(EventRegistrationExpiring)

CALVORO_SIP_EMPTY_EVENT(EventSocketConnecting)
CALVORO_SIP_EMPTY_EVENT(EventSocketConnected)
CALVORO_SIP_CAUSE_EVENT(EventSocketDisconnected)

} // namespace calvoro::sip
