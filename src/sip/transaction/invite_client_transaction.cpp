/*
 * Runs an outgoing INVITE from CALLING to TERMINATED. create announces the transaction to the
 * agent, then send starts timer B and writes the request. receiveResponse moves the state by
 * status class: 1xx to PROCEEDING, 2xx to ACCEPTED under timer M, and 300 to 699 to COMPLETED
 * under timer D, with the ACK sent from here. The owner learns of responses, timeout and transport
 * errors through its event manager.
 */
#include "sip/transaction/invite_client_transaction.h"

#include "sip/grammar/sip_method.h"

namespace calvoro::sip {

namespace t = transaction_timers;

std::shared_ptr<InviteClientTransaction>
InviteClientTransaction::create(TransactionAgent& agent, MessageTransport& transport, TimerService& timers,
                                std::shared_ptr<OutgoingRequest> request, EventManager& eventHandlers) {
    std::shared_ptr<InviteClientTransaction> tx(new InviteClientTransaction(
        TransactionKind::InviteClient, agent, transport, timers, std::move(request), eventHandlers, true));
    // The cast gives null for a re-INVITE or any other request type, which then gets no link back
    // to its transaction.
    if (auto* initial = dynamic_cast<InitialOutgoingInviteRequest*>(tx->_request.get()))
        initial->transaction = tx;
    agent.newTransaction(tx);
    return tx;
}

void InviteClientTransaction::send() {
    stateChanged(TransactionState::CALLING);
    // B limits the wait for a first response. It is not stopped when one arrives, so the state
    // check in the callback makes a late expiry harmless.
    startTimer(B, longTimer(), "B", [this] {
        if (_state != TransactionState::CALLING) return;
        stateChanged(TransactionState::TERMINATED);
        destroy();
        // The timeout is emitted last, so a handler finds the transaction already terminated.
        _eventHandlers.emit(EventOnRequestTimeout());
    });
    if (!sendRequest()) onTransportError();
}

void InviteClientTransaction::receiveResponse(int status_code,
                                              const std::shared_ptr<IncomingResponse>& response) {
    if (finished()) return;
    const bool open = _state == TransactionState::CALLING || _state == TransactionState::PROCEEDING;
    if (status_code >= 100 && status_code <= 199) {
        // A 180 in CALLING moves to PROCEEDING and a following 183 stays there; both are emitted.
        // A 1xx after a final response is dropped.
        if (_state == TransactionState::CALLING)
            stateChanged(TransactionState::PROCEEDING);
        else if (_state != TransactionState::PROCEEDING)
            return;
        _eventHandlers.emit(EventOnReceiveResponse(response));
    } else if (status_code >= 200 && status_code <= 299) {
        // Only the first 2xx changes the state and starts M. Until M ends, further 2xx responses
        // (retransmissions, or answers from other forks) are still emitted, because the ACK for a
        // 2xx is not sent here.
        if (open) {
            stateChanged(TransactionState::ACCEPTED);
            startTimer(M, longTimer(), "M", [this] {
                if (_state != TransactionState::ACCEPTED) return;
                clearTimer(_timers, B);
                stateChanged(TransactionState::TERMINATED);
                destroy();
            });
        } else if (_state != TransactionState::ACCEPTED) {
            return;
        }
        _eventHandlers.emit(EventOnReceiveResponse(response));
    } else if (status_code >= 300 && status_code <= 699) {
        if (open) {
            stateChanged(TransactionState::COMPLETED);
            sendACK(response);
            _eventHandlers.emit(EventOnReceiveResponse(response));
        } else if (_state == TransactionState::COMPLETED) {
            // A repeated rejection means the ACK may have been lost, so it is sent again, but the
            // owner is not told twice.
            sendACK(response);
        }
    }
}

// Copies the Request-URI, Call-ID, CSeq number, From, Via and Route set of the INVITE. The Via
// keeps the same branch, which is how the server ties the ACK or CANCEL to the INVITE it belongs
// to; a fresh one would match nothing.
std::shared_ptr<OutgoingRequest> InviteClientTransaction::buildInDialogCopy(SipMethod method) const {
    OutgoingRequest::Params params;
    const QStringList routes = _request->getHeaders(QStringLiteral("route"));
    if (!routes.isEmpty()) params.route_set = routes;
    params.call_id = _request->call_id();
    params.cseq = _request->cseq();
    auto copy = std::make_shared<OutgoingRequest>(method, _request->ruri(), _agent.uaContext(), params);
    copy->setHeader(QStringLiteral("from"), _request->getHeader(QStringLiteral("from")).value_or(QString()));
    copy->setHeader(QStringLiteral("via"), _request->getHeader(QStringLiteral("via")).value_or(QString()));
    return copy;
}

void InviteClientTransaction::sendACK(const std::shared_ptr<IncomingResponse>& response) {
    auto ack = buildInDialogCopy(SipMethod::ACK);
    // To comes from the response, as it carries the tag the remote side added; the INVITE's own To
    // may lack it.
    ack->setHeader(QStringLiteral("to"),
                   response ? response->getHeader(QStringLiteral("to")).value_or(QString()) : QString());
    startTimer(D, t::TIMER_D, "D", [this] {
        clearTimer(_timers, B);
        stateChanged(TransactionState::TERMINATED);
        destroy();
    });
    _transport.sendWire(ack->toBytes()); // the ACK is not retransmitted: its result does not matter
}

void InviteClientTransaction::cancel(const std::optional<QString>& reason) {
    // A CANCEL may go out only after a provisional response, so in CALLING the call does nothing,
    // and the caller has to try again once a 1xx has arrived. After a final response there is
    // nothing left to cancel.
    if (finished() || _state != TransactionState::PROCEEDING) return;
    auto cancelRequest = buildInDialogCopy(SipMethod::CANCEL);
    // Unlike in the ACK, To is the INVITE's own, since a CANCEL must repeat it unchanged.
    cancelRequest->setHeader(QStringLiteral("to"),
                             _request->getHeader(QStringLiteral("to")).value_or(QString()));
    if (reason) cancelRequest->setHeader(QStringLiteral("reason"), *reason);
    _transport.sendWire(cancelRequest->toBytes());
}

void InviteClientTransaction::onTransportError() {
    clearTimer(_timers, B);
    clearTimer(_timers, D);
    clearTimer(_timers, M);
    // Once the transaction is gone its owner has heard of it already (timeout,
    // final response or an earlier transport error).
    const bool report = !finished() && _state != TransactionState::ACCEPTED;
    if (report) logDebug(QStringLiteral("transport error occurred, deleting transaction ") + _id);
    stateChanged(TransactionState::TERMINATED);
    destroy();
    if (report) _eventHandlers.emit(EventOnTransportError());
}

} // namespace calvoro::sip
