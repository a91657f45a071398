/*
 * Gives an outgoing request its transaction id and Via header, and writes it to the transport for
 * the derived classes.
 */
#include "sip/transaction/client_transaction.h"

#include "base/random.h"

namespace calvoro::sip {

ClientTransaction::ClientTransaction(TransactionKind kind, TransactionAgent& agent,
                                     MessageTransport& transport, TimerService& timers,
                                     std::shared_ptr<OutgoingRequest> request, EventManager& eventHandlers,
                                     bool bigBranch)
    : TransactionBase(kind, agent, transport, timers), _request(std::move(request)),
      _eventHandlers(eventHandlers) {
    const qint64 random = randomInt31();
    // The product needs qint64: the largest 31-bit value, 2147483647, becomes 21474836470000000. A
    // random value of 5 gives "z9hG4bK50000000" with bigBranch, else "z9hG4bK5".
    _id = QStringLiteral("z9hG4bK") + QString::number(bigBranch ? random * 10000000 : random);
    // The branch is the id itself, so a response's Via leads back to this transaction.
    _request->setHeader(QStringLiteral("via"), QStringLiteral("SIP/2.0/") + _agent.viaTransport() +
                                                   QLatin1Char(' ') + _agent.viaHost() +
                                                   QStringLiteral(";branch=") + _id);
}

bool ClientTransaction::sendRequest() {
    return _transport.sendWire(_request->toBytes());
}

} // namespace calvoro::sip
