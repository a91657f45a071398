#pragma once

#include "sip/transaction/transaction_base.h"

#include <memory>
#include <vector>

namespace calvoro::sip {

// ---------------------------------------------------------------------------
// Client transactions. Outcomes are emitted on the owner's event manager, which must
// outlive the transaction.

class ClientTransaction : public TransactionBase {
public:
    const std::shared_ptr<OutgoingRequest>& request() const { return _request; }
    // Keeps an object alive as long as the transaction: a sender hands over the event
    // manager that the transaction reports to, so that it outlives every report.
    void keepAlive(std::shared_ptr<void> object) { _keptAlive.push_back(std::move(object)); }

protected:
    ClientTransaction(TransactionKind kind, TransactionAgent& agent, MessageTransport& transport,
                      TimerService& timers, std::shared_ptr<OutgoingRequest> request,
                      EventManager& eventHandlers, bool bigBranch);
    bool sendRequest(); // the request's wire text through the transport

    std::shared_ptr<OutgoingRequest> _request;
    EventManager& _eventHandlers;
    std::vector<std::shared_ptr<void>> _keptAlive;
};

} // namespace calvoro::sip
