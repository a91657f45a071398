#pragma once

#include "sip/transaction/transaction_base.h"

#include <memory>

namespace calvoro::sip {

// ---------------------------------------------------------------------------
// Server transactions. They end silently on a transport error: the owner learns of a
// failed response through onFailure.

class ServerTransaction : public TransactionBase, public ServerTransactionHandle {
public:
    const std::shared_ptr<IncomingRequest>& request() const { return _request; }
    const std::shared_ptr<IncomingMessage>& lastResponse() const { return _lastResponse; }
    // Sends last_response again (a retransmitted request); a refused send is a
    // transport error.
    void resendLastResponse();

protected:
    ServerTransaction(TransactionKind kind, TransactionAgent& agent, MessageTransport& transport,
                      TimerService& timers, std::shared_ptr<IncomingRequest> request);
    void attach(); // request.server_transaction = this; register with the agent
    bool sendResponse(const std::shared_ptr<IncomingMessage>& response);

    std::shared_ptr<IncomingRequest> _request;
    std::shared_ptr<IncomingMessage> _lastResponse = std::make_shared<IncomingMessage>();
    bool _transportError = false;
};

} // namespace calvoro::sip
