#pragma once

#include "sip/dialog/dialog.h"
#include "sip/event_manager/event_manager.h"
#include "sip/grammar/sip_method.h"

#include <QString>

#include <functional>
#include <memory>

namespace calvoro::sip {

class IncomingRequest;
class IncomingResponse;
class OutgoingRequest;
class URI;

// What the mid-call helpers (DTMF, INFO, REFER and the NOTIFY of a transfer) need of
// their call session. RTCSession implements it; the helpers hold it weakly, since a
// transfer's notifier and a tone queue's late steps may outlive the call.
class MidCallSession {
public:
    // The status values the helpers look at, numbered as RTCSession numbers them.
    static constexpr int kStatusWaitingForAck = 6;
    static constexpr int kStatusTerminated = 8;
    static constexpr int kStatusConfirmed = 9;

    virtual ~MidCallSession() = default;

    // The session's status (RTCSession::Status as a number).
    virtual int sessionStatus() const = 0;
    // Sends a request in the confirmed dialog; throws InvalidStateError without one.
    virtual std::shared_ptr<OutgoingRequest> sendRequest(SipMethod method,
                                                         const DialogRequestOptions& options) = 0;
    // The session's reactions to a request that timed out, met a transport error, or
    // got 408 or 481.
    virtual void onRequestTimeout() = 0;
    virtual void onTransportError() = 0;
    virtual void onDialogError() = 0;
    // Raise EventNewDTMF (no request for a tone being sent) and EventNewInfo.
    virtual void newDTMF(const std::shared_ptr<IncomingRequest>& request) = 0;
    virtual void newInfo(const std::shared_ptr<IncomingRequest>& request) = 0;
    // The value of the session's Contact header line.
    virtual QString contactValue() const = 0;
    // The agent's own address (its configured uri); null once the agent has ended.
    virtual std::shared_ptr<URI> localIdentity() const = 0;

    // Whether the call is up: waiting for the ACK of a 2xx, or confirmed.
    bool inCall() const {
        const int status = sessionStatus();
        return status == kStatusWaitingForAck || status == kStatusConfirmed;
    }
    bool terminated() const { return sessionStatus() == kStatusTerminated; }

protected:
    MidCallSession() = default;
    MidCallSession(const MidCallSession&) = default;
    MidCallSession& operator=(const MidCallSession&) = default;
};

// Throws InvalidStateError "Invalid status: " + the status unless the call is up.
void requireInCall(const MidCallSession& session);

// The outcome handlers of an INFO (or another request whose failure to get an answer
// acts on the call): a 2xx calls onSuccess, an error response onError (the call goes
// on); a time-out, a transport error or a dialog error goes to the session, when it
// still exists. The callbacks may capture what must live until the outcome.
std::shared_ptr<EventManager>
inDialogOutcome(std::weak_ptr<MidCallSession> session,
                std::function<void(const std::shared_ptr<IncomingResponse>&)> onSuccess,
                std::function<void(const std::shared_ptr<IncomingResponse>&)> onError);

// The outcome of an INFO sent by `sender` (a DTMF tone or an Info), as
// inDialogOutcome: EventSucceeded for a 2xx, EventCallFailed ("remote", the
// response's code and phrase) for an error response, raised on `sender` and then
// on `also` (when given). The handlers hold `sender` until the outcome.
std::shared_ptr<EventManager> infoOutcome(std::weak_ptr<MidCallSession> session,
                                          std::shared_ptr<EventManager> sender,
                                          std::shared_ptr<EventManager> also);

} // namespace calvoro::sip
