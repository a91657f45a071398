#pragma once

#include "sip/event_manager/event_manager.h"
#include "sip/grammar/sip_method.h"

#include <functional>
#include <memory>

namespace calvoro::sip {

class UA;
class OutgoingRequest;
class IncomingResponse;
class ClientTransaction;
class DigestAuthentication;

// One step of a request's end, as its sender hears it. A request ends with one final
// step (a final response, a time-out, a transport error); provisional responses and a
// retry with credentials may come before it, and an INVITE's 2xx may come again (a
// retransmission, another fork) while its transaction absorbs them.
struct RequestOutcome {
    enum class Kind {
        Provisional,    // a 1xx response; more follows
        Authenticated,  // sent again with credentials and the next CSeq; more follows
        Response,       // the final response
        Timeout,        // no final response in time (a 408 included)
        TransportError, // the request could not be sent, or the connection went
    };
    Kind kind;
    std::shared_ptr<IncomingResponse> response; // Provisional and Response
    std::shared_ptr<OutgoingRequest> request;   // Authenticated: the request sent again

    bool final() const { return kind != Kind::Provisional && kind != Kind::Authenticated; }
};

// The one handler a sender's caller writes for every step of the request's end.
using RequestCompletion = std::function<void(const RequestOutcome&)>;

// Sends one request through a new client transaction and reports the outcome on the
// caller's event manager: every response (provisional ones included) as
// EventOnReceiveResponse, EventOnRequestTimeout, EventOnTransportError, and
// EventOnAuthenticated before a retry with credentials. A 401 or 407 digest
// challenge is answered here (at most twice: the first challenge, and one later
// stale one) and the response that a retry consumed never reaches the caller.
//
// Held by shared_ptr: each transaction keeps its sender alive until it ends, so a
// caller may drop the sender right after send().
class RequestSender : public std::enable_shared_from_this<RequestSender> {
public:
    // When the agent is closed by its user, reports EventOnTransportError at once;
    // a later send() then transmits nothing while the agent stays closed.
    static std::shared_ptr<RequestSender> create(UA& ua, std::shared_ptr<OutgoingRequest> request,
                                                 std::shared_ptr<EventManager> eventHandlers);

    // The usual way to send a request and hear how it ended: sends it at once and hands
    // every step to `completion`. The listeners belong to `scope`'s owner and go with
    // it, so the completion never runs after its owner has ended.
    static std::shared_ptr<RequestSender> send(UA& ua, std::shared_ptr<OutgoingRequest> request,
                                               ListenerScope& scope, RequestCompletion completion);
    // An event manager that turns the sender's four events into `completion` calls.
    static std::shared_ptr<EventManager> completionHandlers(ListenerScope& scope,
                                                            RequestCompletion completion);
    ~RequestSender();

    void send();

    const std::shared_ptr<OutgoingRequest>& request() const { return _request; }
    std::shared_ptr<ClientTransaction> clientTransaction() const { return _clientTransaction.lock(); }
    bool challenged() const { return _challenged; }
    bool staled() const { return _staled; }

private:
    RequestSender(UA& ua, std::shared_ptr<OutgoingRequest> request,
                  std::shared_ptr<EventManager> eventHandlers);
    void _receiveResponse(const std::shared_ptr<IncomingResponse>& response);
    // True when the challenge was answered and the request sent again.
    bool _answerChallenge(const std::shared_ptr<IncomingResponse>& response);

    UA& _ua;
    std::shared_ptr<EventManager> _eventHandlers;
    SipMethod _method;
    std::shared_ptr<OutgoingRequest> _request;
    std::unique_ptr<DigestAuthentication> _auth;
    bool _challenged = false;
    bool _staled = false;
    // Weak: the transaction keeps the sender alive, not the other way round.
    std::weak_ptr<ClientTransaction> _clientTransaction;
    bool _closedAtCreation = false;
};

} // namespace calvoro::sip
