/*
 * Holds what server transactions share: taking the id from the request's Via branch, linking
 * request and transaction, and sending or repeating a response.
 */
#include "sip/transaction/server_transaction.h"

namespace calvoro::sip {

ServerTransaction::ServerTransaction(TransactionKind kind, TransactionAgent& agent,
                                     MessageTransport& transport, TimerService& timers,
                                     std::shared_ptr<IncomingRequest> request)
    : TransactionBase(kind, agent, transport, timers), _request(std::move(request)) {
    _id = _request->via_branch.value_or(QString());
}

// shared_from_this() needs an existing shared_ptr owner, so this cannot run in the constructor.
void ServerTransaction::attach() {
    auto self = std::dynamic_pointer_cast<ServerTransaction>(shared_from_this());
    _request->server_transaction = std::static_pointer_cast<ServerTransactionHandle>(self);
    _agent.newTransaction(self);
}

// A null response counts as a failed send, which the callers turn into a transport error.
bool ServerTransaction::sendResponse(const std::shared_ptr<IncomingMessage>& response) {
    return response && _transport.sendWire(response->data);
}

void ServerTransaction::resendLastResponse() {
    // Nothing answered yet: the retransmission is absorbed silently.
    if (finished() || !_lastResponse || _lastResponse->data.isEmpty()) return;
    if (!sendResponse(_lastResponse)) onTransportError();
}

} // namespace calvoro::sip
