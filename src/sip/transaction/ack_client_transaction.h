/*
 * Declares the client transaction for a separately sent ACK, where the owner calls create and then
 * send, and can hear back just one event, a transport error, since no response handling is
 * declared.
 */
#pragma once

#include "sip/transaction/client_transaction.h"

namespace calvoro::sip {

class AckClientTransaction final : public ClientTransaction {
public:
    static std::shared_ptr<AckClientTransaction> create(TransactionAgent& agent, MessageTransport& transport,
                                                        TimerService& timers,
                                                        std::shared_ptr<OutgoingRequest> request,
                                                        EventManager& eventHandlers);
    void send();
    void onTransportError() override;

private:
    using ClientTransaction::ClientTransaction;
};

} // namespace calvoro::sip
