#pragma once

#include "sip/event_manager/event_manager.h"
#include "sip/rtc_session/mid_call_session.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace calvoro::sip {

class IncomingRequest;

// An INFO of the call that carries no DTMF tone: sent with any content type, or
// received and announced as EventNewInfo. A sent one raises its outcome on itself
// and on the given handlers, as a DTMF tone does: EventSucceeded for a 2xx,
// EventCallFailed ("remote") for an error response, after which the call goes on;
// a time-out, a transport or a dialog error goes to the session.
class Info final : public EventManager, public std::enable_shared_from_this<Info> {
public:
    explicit Info(std::weak_ptr<MidCallSession> session);

    struct SendOptions {
        QStringList extraHeaders;
        std::shared_ptr<EventManager> eventHandlers;
    };
    // Throws InvalidStateError "Invalid status: " + status unless the call is up, and
    // TypeError "Invalid contentType" for an empty type or one with a line break.
    void send(const QString& contentType, const QString& body, const SendOptions& options);
    // A received INFO: answered 200, then the session raises EventNewInfo.
    void init_incoming(const std::shared_ptr<IncomingRequest>& request);

    const std::shared_ptr<IncomingRequest>& request() const { return _request; }

private:
    std::weak_ptr<MidCallSession> _session;
    std::shared_ptr<IncomingRequest> _request;
    std::shared_ptr<EventManager> _eventHandlers;
};

// RTCSession.sendInfo: an Info that sends one INFO; returns it.
std::shared_ptr<Info> sendInfo(const std::shared_ptr<MidCallSession>& session, const QString& contentType,
                               const QString& body, const Info::SendOptions& options = {});

// A received INFO that has a Content-Type (the session answers 415 to one without):
// "application/dtmf-relay" goes to a DTMF, anything else to an Info.
void receiveInfo(const std::shared_ptr<MidCallSession>& session,
                 const std::shared_ptr<IncomingRequest>& request);

} // namespace calvoro::sip
