/*
 * Answers one received non-INVITE request and keeps the latest response for retransmissions.
 * create() starts in TRYING and registers the transaction; receiveResponse() then takes a 100 to
 * PROCEEDING or a final response to COMPLETED, and timer J ends it. A send that fails goes through
 * onTransportError(), which terminates and removes the transaction at once.
 */
#include "sip/transaction/non_invite_server_transaction.h"

namespace calvoro::sip {

namespace t = transaction_timers;

std::shared_ptr<NonInviteServerTransaction>
NonInviteServerTransaction::create(TransactionAgent& agent, MessageTransport& transport, TimerService& timers,
                                   std::shared_ptr<IncomingRequest> request) {
    std::shared_ptr<NonInviteServerTransaction> tx(new NonInviteServerTransaction(
        TransactionKind::NonInviteServer, agent, transport, timers, std::move(request)));
    // Set directly, so no EventStateChanged is emitted; attach() needs the shared_ptr that now
    // owns the object.
    tx->_state = TransactionState::TRYING;
    tx->attach();
    return tx;
}

void NonInviteServerTransaction::receiveResponse(int status_code,
                                                 const std::shared_ptr<IncomingMessage>& response,
                                                 std::function<void()> onSuccess,
                                                 std::function<void()> onFailure) {
    // On failure the transaction is torn down first, so onFailure already finds it in TERMINATED.
    auto reportSent = [&](bool sent) {
        if (sent) {
            if (onSuccess) onSuccess();
        } else {
            onTransportError();
            if (onFailure) onFailure();
        }
    };
    if (finished()) return;
    if (status_code == 100) {
        if (_state == TransactionState::TRYING) {
            stateChanged(TransactionState::PROCEEDING);
            // Kept so that a retransmitted request gets the 100 again, not an empty text.
            _lastResponse = response;
            if (!sendResponse(response)) onTransportError();
        } else if (_state == TransactionState::PROCEEDING) {
            _lastResponse = response;
            reportSent(sendResponse(response));
        }
        return;
    }
    if (status_code < 200) return; // other provisional responses are not sent for a non-INVITE request
    if (_state != TransactionState::TRYING && _state != TransactionState::PROCEEDING) return;
    // COMPLETED is entered before the send, so a second final response fails the state check above
    // and is not sent.
    stateChanged(TransactionState::COMPLETED);
    _lastResponse = response;
    startTimer(J, t::TIMER_J, "J", [this] {
        stateChanged(TransactionState::TERMINATED);
        destroy();
    });
    reportSent(sendResponse(response));
}

void NonInviteServerTransaction::onTransportError() {
    // receiveResponse() and resendLastResponse() can both get here; the flag lets just the first
    // call run.
    if (_transportError) return;
    _transportError = true;
    logDebug(QStringLiteral("transport error occurred, deleting transaction ") + _id);
    clearTimer(_timers, J);
    stateChanged(TransactionState::TERMINATED);
    destroy();
}

} // namespace calvoro::sip
