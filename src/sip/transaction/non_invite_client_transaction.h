/*
 * Client transaction for a request other than INVITE: after create(), send() starts it and
 * receiveResponse() or onTransportError() moves it towards its end.
 */
#pragma once

#include "sip/transaction/client_transaction.h"

namespace calvoro::sip {

class NonInviteClientTransaction final : public ClientTransaction {
public:
    // Builds the transaction, sets the request's Via and registers with the agent.
    static std::shared_ptr<NonInviteClientTransaction>
    create(TransactionAgent& agent, MessageTransport& transport, TimerService& timers,
           std::shared_ptr<OutgoingRequest> request, EventManager& eventHandlers);
    void send();
    void receiveResponse(int status_code, const std::shared_ptr<IncomingResponse>& response);
    void onTransportError() override;

    TimerId timerF() const { return F; }
    TimerId timerK() const { return K; }

private:
    using ClientTransaction::ClientTransaction;
    // F bounds the wait for a final response; K runs after one and then removes the transaction.
    TimerId F = kNoTimer;
    TimerId K = kNoTimer;
};

} // namespace calvoro::sip
