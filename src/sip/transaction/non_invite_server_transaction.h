/*
 * Server transaction for a request other than INVITE: create() makes and registers it, and its
 * responses go out through receiveResponse().
 */
#pragma once

#include "sip/transaction/server_transaction.h"

#include <functional>

namespace calvoro::sip {

class NonInviteServerTransaction final : public ServerTransaction {
public:
    static std::shared_ptr<NonInviteServerTransaction> create(TransactionAgent& agent,
                                                              MessageTransport& transport,
                                                              TimerService& timers,
                                                              std::shared_ptr<IncomingRequest> request);
    void receiveResponse(int status_code, const std::shared_ptr<IncomingMessage>& response,
                         std::function<void()> onSuccess, std::function<void()> onFailure) override;
    void onTransportError() override;

    TimerId timerJ() const { return J; }

private:
    using ServerTransaction::ServerTransaction;
    // Started with the final response; when it fires, the transaction is terminated and removed. A
    // transport error clears it earlier.
    TimerId J = kNoTimer;
};

} // namespace calvoro::sip
