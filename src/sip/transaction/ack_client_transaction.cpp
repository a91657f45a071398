/*
 * Sends an ACK as a client transaction of its own. create builds it with a long branch and makes
 * no newTransaction call, send writes it once without a timer or state change, and a failed write
 * becomes EventOnTransportError for the owner.
 */
#include "sip/transaction/ack_client_transaction.h"

namespace calvoro::sip {

std::shared_ptr<AckClientTransaction>
AckClientTransaction::create(TransactionAgent& agent, MessageTransport& transport, TimerService& timers,
                             std::shared_ptr<OutgoingRequest> request, EventManager& eventHandlers) {
    return std::shared_ptr<AckClientTransaction>(new AckClientTransaction(
        TransactionKind::AckClient, agent, transport, timers, std::move(request), eventHandlers, true));
}

void AckClientTransaction::send() {
    if (!sendRequest()) onTransportError();
}

void AckClientTransaction::onTransportError() {
    logDebug(QStringLiteral("transport error occurred for transaction ") + _id);
    _eventHandlers.emit(EventOnTransportError());
}

} // namespace calvoro::sip
