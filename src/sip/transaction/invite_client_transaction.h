/*
 * Declares the client side of an INVITE. The owner calls create and send, responses are fed to
 * receiveResponse, and cancel is reachable through the handle stored in the initial request.
 */
#pragma once

#include "sip/transaction/client_transaction.h"

#include <optional>

namespace calvoro::sip {

class InviteClientTransaction final : public ClientTransaction, public InviteClientTransactionHandle {
public:
    // Also records itself in the request's `transaction` when the request is an
    // initial INVITE.
    static std::shared_ptr<InviteClientTransaction> create(TransactionAgent& agent,
                                                           MessageTransport& transport, TimerService& timers,
                                                           std::shared_ptr<OutgoingRequest> request,
                                                           EventManager& eventHandlers);
    void send();
    void receiveResponse(int status_code, const std::shared_ptr<IncomingResponse>& response);
    // Called by receiveResponse for each rejection from 300 to 699; also starts timer D, whose end
    // removes the transaction.
    void sendACK(const std::shared_ptr<IncomingResponse>& response);
    void cancel(const std::optional<QString>& reason) override;
    void onTransportError() override;

    TimerId timerB() const { return B; }
    TimerId timerD() const { return D; }
    TimerId timerM() const { return M; }

private:
    using ClientTransaction::ClientTransaction;
    // Leaves out To, which the ACK and the CANCEL take from different messages.
    std::shared_ptr<OutgoingRequest> buildInDialogCopy(SipMethod method) const;
    // B guards CALLING, D keeps COMPLETED and M keeps ACCEPTED alive for late retransmissions.
    TimerId B = kNoTimer;
    TimerId D = kNoTimer;
    TimerId M = kNoTimer;
};

} // namespace calvoro::sip
