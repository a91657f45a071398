/*
 * Declares the server side of an INVITE: create registers it, the answers go through
 * receiveResponse, and checkTransaction feeds it repeated INVITEs and the ACK of a rejection.
 */
#pragma once

#include "sip/transaction/server_transaction.h"

#include <functional>

namespace calvoro::sip {

class InviteServerTransaction final : public ServerTransaction {
public:
    // Registers, then answers 100 Trying at once.
    static std::shared_ptr<InviteServerTransaction> create(TransactionAgent& agent,
                                                           MessageTransport& transport, TimerService& timers,
                                                           std::shared_ptr<IncomingRequest> request);
    // onSuccess or onFailure, either of which may be empty, tells how sending a final response
    // went. A 1xx calls neither, nor does a response the current state does not accept.
    void receiveResponse(int status_code, const std::shared_ptr<IncomingMessage>& response,
                         std::function<void()> onSuccess, std::function<void()> onFailure) override;
    void onTransportError() override;
    // The ACK of a rejection arrived: CONFIRMED (without an event) and timer I.
    void receiveAck();

    TimerId timerL() const { return L; }
    TimerId timerH() const { return H; }
    TimerId timerI() const { return I; }
    TimerId resendProvisionalTimer() const { return _resendProvisional; }

private:
    using ServerTransaction::ServerTransaction;
    void stopProvisionalResend();
    TimerId L = kNoTimer;
    TimerId H = kNoTimer;
    TimerId I = kNoTimer;
    TimerId _resendProvisional = kNoTimer;
};

} // namespace calvoro::sip
