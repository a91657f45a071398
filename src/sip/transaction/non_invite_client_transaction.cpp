/*
 * Runs the client side of one non-INVITE request, from sending it to its removal from the agent.
 * create() registers the transaction with the agent, and send() must follow to start timer F and
 * write the request. Responses enter through receiveResponse(); the outcome is emitted on the
 * event manager given by the caller, while state changes are emitted on the transaction itself.
 * Timeout, transport loss and timer K each end in TERMINATED followed by destroy().
 */
#include "sip/transaction/non_invite_client_transaction.h"

namespace calvoro::sip {

namespace t = transaction_timers;

std::shared_ptr<NonInviteClientTransaction>
NonInviteClientTransaction::create(TransactionAgent& agent, MessageTransport& transport, TimerService& timers,
                                   std::shared_ptr<OutgoingRequest> request, EventManager& eventHandlers) {
    std::shared_ptr<NonInviteClientTransaction> tx(
        new NonInviteClientTransaction(TransactionKind::NonInviteClient, agent, transport, timers,
                                       std::move(request), eventHandlers, false));
    agent.newTransaction(tx);
    return tx;
}

void NonInviteClientTransaction::send() {
    stateChanged(TransactionState::TRYING);
    // F starts before the write, so a refused send finds it running and onTransportError() clears
    // it. With a T1 of 500 ms it fires after 64 * 500 = 32000 ms.
    startTimer(F, longTimer(), "F", [this] {
        stateChanged(TransactionState::TERMINATED);
        destroy();
        _eventHandlers.emit(EventOnRequestTimeout());
    });
    if (!sendRequest()) onTransportError();
}

void NonInviteClientTransaction::receiveResponse(int status_code,
                                                 const std::shared_ptr<IncomingResponse>& response) {
    if (finished()) return;
    const bool open = _state == TransactionState::TRYING || _state == TransactionState::PROCEEDING;
    if (!open) return;
    if (status_code < 200) {
        stateChanged(TransactionState::PROCEEDING);
        _eventHandlers.emit(EventOnReceiveResponse(response));
        return;
    }
    // COMPLETED is set before the listener runs, so a transport loss raised from there is not
    // reported as a second outcome.
    stateChanged(TransactionState::COMPLETED);
    clearTimer(_timers, F);
    if (status_code == 408)
        _eventHandlers.emit(EventOnRequestTimeout());
    else
        _eventHandlers.emit(EventOnReceiveResponse(response));
    if (finished()) return; // a listener ended the transaction already
    startTimer(K, t::TIMER_K, "", [this] {
        stateChanged(TransactionState::TERMINATED);
        destroy();
    });
}

void NonInviteClientTransaction::onTransportError() {
    logDebug(QStringLiteral("transport error occurred, deleting transaction ") + _id);
    // After the final response the owner has its outcome; a loss while the
    // transaction only absorbs retransmissions is not a second one.
    const bool report = _state != TransactionState::COMPLETED;
    clearTimer(_timers, F);
    clearTimer(_timers, K);
    stateChanged(TransactionState::TERMINATED);
    destroy();
    if (report) _eventHandlers.emit(EventOnTransportError());
}

} // namespace calvoro::sip
