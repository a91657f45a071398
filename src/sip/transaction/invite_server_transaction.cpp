/*
 * Answers a received INVITE and keeps its state until the answer is settled. receiveResponse sends
 * each response and moves from PROCEEDING to ACCEPTED on a 2xx or to COMPLETED on a rejection,
 * which receiveAck then turns into CONFIRMED. Timers L and H remove the transaction in the end,
 * and a failed send does so at once through onTransportError.
 */
#include "sip/transaction/invite_server_transaction.h"

namespace calvoro::sip {

namespace t = transaction_timers;

std::shared_ptr<InviteServerTransaction>
InviteServerTransaction::create(TransactionAgent& agent, MessageTransport& transport, TimerService& timers,
                                std::shared_ptr<IncomingRequest> request) {
    std::shared_ptr<InviteServerTransaction> tx(new InviteServerTransaction(
        TransactionKind::InviteServer, agent, transport, timers, std::move(request)));
    // Set before the 100 is sent, because receiveResponse ignores a 1xx in any other state.
    tx->_state = TransactionState::PROCEEDING;
    tx->attach();
    tx->_request->reply(100);
    return tx;
}

void InviteServerTransaction::stopProvisionalResend() {
    clearTimer(_timers, _resendProvisional);
}

void InviteServerTransaction::receiveResponse(int status_code,
                                              const std::shared_ptr<IncomingMessage>& response,
                                              std::function<void()> onSuccess,
                                              std::function<void()> onFailure) {
    if (finished()) return;
    if (status_code >= 100 && status_code <= 199) {
        if (_state != TransactionState::PROCEEDING) return;
        _lastResponse = response;
        if (!sendResponse(response)) {
            onTransportError();
            return;
        }
        // A 100 starts no repetition, but a 180 does. A later 183 finds the interval running and
        // just replaces _lastResponse.
        if (status_code > 100 && _resendProvisional == kNoTimer) {
            // A weak pointer, so the repeating timer does not keep the transaction alive by
            // itself.
            std::weak_ptr<TransactionBase> weak = shared_from_this();
            _resendProvisional = setInterval(
                _timers,
                [weak] {
                    auto self = std::static_pointer_cast<InviteServerTransaction>(weak.lock());
                    if (self) self->resendLastResponse();
                },
                t::PROVISIONAL_RESPONSE_INTERVAL);
        }
        return;
    }
    if (status_code >= 200 && status_code <= 299) {
        if (_state == TransactionState::PROCEEDING) {
            stateChanged(TransactionState::ACCEPTED);
            _lastResponse = response;
            startTimer(L, longTimer(), "L", [this] {
                if (_state != TransactionState::ACCEPTED) return;
                stateChanged(TransactionState::TERMINATED);
                destroy();
            });
            stopProvisionalResend();
        }
        // A 2xx passed in again while ACCEPTED is sent once more without restarting L. After a
        // rejection or termination it is dropped, and neither callback runs.
        if (_state != TransactionState::ACCEPTED) return;
        if (sendResponse(response)) {
            if (onSuccess) onSuccess();
        } else {
            // The transaction is terminated before onFailure runs, so the callback sees its final
            // state.
            onTransportError();
            if (onFailure) onFailure();
        }
        return;
    }
    if (status_code >= 300 && status_code <= 699) {
        if (_state != TransactionState::PROCEEDING) return;
        stopProvisionalResend();
        if (!sendResponse(response)) {
            onTransportError();
            if (onFailure) onFailure();
            return;
        }
        // The state changes only once the rejection was written, whereas a 2xx enters ACCEPTED
        // before its send.
        stateChanged(TransactionState::COMPLETED);
        // H limits the wait for the ACK and has no state check, so it also ends a transaction that
        // is already CONFIRMED or past it.
        startTimer(H, longTimer(), "H", [this] {
            stateChanged(TransactionState::TERMINATED);
            destroy();
        });
        if (onSuccess) onSuccess();
    }
}

void InviteServerTransaction::receiveAck() {
    if (finished() || _state != TransactionState::COMPLETED) return;
    _state = TransactionState::CONFIRMED;
    // I only ends the state; H still removes the transaction from the bag.
    TimerId* slot = &I;
    std::shared_ptr<TransactionBase> self = shared_from_this();
    I = setTimeout(
        _timers,
        [self, slot, this] {
            *slot = kNoTimer;
            if (finished()) return;
            stateChanged(TransactionState::TERMINATED);
        },
        t::TIMER_I);
    _timerFields.push_back(&I);
}

void InviteServerTransaction::onTransportError() {
    // Further errors return here, so the cleanup runs once even if several sends fail.
    if (_transportError) return;
    _transportError = true;
    logDebug(QStringLiteral("transport error occurred, deleting transaction ") + _id);
    stopProvisionalResend();
    clearTimer(_timers, L);
    clearTimer(_timers, H);
    clearTimer(_timers, I);
    stateChanged(TransactionState::TERMINATED);
    destroy();
}

} // namespace calvoro::sip
