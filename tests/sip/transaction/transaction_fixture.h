/*
 * Supplies the shared set-up of the transaction tests: an agent that keeps a real TransactionBag,
 * a recorder of what a request's owner hears, and builders of SIP messages. Incoming requests are
 * built as wire text and go through the real parser, while responses are filled in by hand. A test
 * passes the fixture's agent, transport and clock to a transaction, then reads the bag, the
 * counters and the statuses left in the transport.
 */
#pragma once

#include "sip/event_manager/event_manager.h"
#include "sip/message/parser.h"
#include "sip/transaction/transaction_events.h"
#include "sip/transaction/transactions.h"
#include "support/fake_clock.h"
#include "support/fake_ua_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace calvoro::sip::testing {

// An agent that keeps a real bag and counts what it is told.
class FakeTransactionAgent : public TransactionAgent {
public:
    FakeUaContext ua;
    TransactionBag bag;
    int destroyed = 0;
    bool throwOnDestroy = false;
    int t1 = 500; // ms

    UaContext* uaContext() override { return &ua; }
    QString viaTransport() const override { return QStringLiteral("WSS"); }
    QString viaHost() const override { return QStringLiteral("abc.invalid"); }
    int t1Ms() const override { return t1; }
    void newTransaction(const std::shared_ptr<TransactionBase>& tx) override { bag.addTransaction(tx); }
    // Counts and removes before it throws, so with throwOnDestroy set the bag has already let the
    // transaction go when the failure reaches the caller.
    void destroyTransaction(TransactionBase& tx) override {
        ++destroyed;
        bag.removeTransaction(tx);
        if (throwOnDestroy) throw std::runtime_error("listener failed");
    }
};

// Records the outcomes a request's owner hears.
struct OwnerEvents {
    EventManager manager;
    std::vector<int> responses; // status codes of EventOnReceiveResponse
    int timeouts = 0;
    int transportErrors = 0;
    // The handlers capture this, so the recorder has to stay where it was built.
    OwnerEvents() {
        manager.on<EventOnReceiveResponse>(this, [this](const EventOnReceiveResponse& e) {
            // A missing response is kept as -1, so the event still shows in the list.
            responses.push_back(e.response ? e.response->status_code : -1);
        });
        manager.on<EventOnRequestTimeout>(this, [this](const EventOnRequestTimeout&) { ++timeouts; });
        manager.on<EventOnTransportError>(this, [this](const EventOnTransportError&) { ++transportErrors; });
    }
};

inline std::shared_ptr<IncomingResponse> makeResponse(int code,
                                                      const QString& toTag = QStringLiteral("remote1")) {
    auto r = std::make_shared<IncomingResponse>();
    r->status_code = code;
    r->addHeader(QStringLiteral("to"), QStringLiteral("<sip:bob@example.com>;tag=") + toTag);
    return r;
}

inline std::shared_ptr<IncomingMessage> makeResponseText(int code) {
    auto r = std::make_shared<IncomingMessage>();
    r->data = "SIP/2.0 " + QByteArray::number(code) + " X\r\n\r\n";
    return r;
}

// The method goes into both the request line and CSeq, which have to agree. TransactionBagTest
// swaps the tag, Call-ID and CSeq by replacing these exact strings, so a change of wording here
// would leave its requests all alike without an error.
inline QByteArray requestWire(const QByteArray& method, const QByteArray& branch) {
    return method +
           " sip:bob@example.com SIP/2.0\r\n"
           "Via: SIP/2.0/WSS client.invalid;branch=" +
           branch +
           "\r\n"
           "Max-Forwards: 70\r\n"
           "To: <sip:bob@example.com>\r\n"
           "From: <sip:alice@example.com>;tag=from1\r\n"
           "Call-ID: call1\r\n"
           "CSeq: 1 " +
           method +
           "\r\n"
           "Content-Length: 0\r\n\r\n";
}

class TransactionTest : public ::testing::Test {
protected:
    // Declared before the agent, so it is destroyed after the bag and the transactions still held
    // there.
    FakeClock clock;
    FakeTransactionAgent agent;
    FakeTransport transport;
    OwnerEvents owner;

    std::shared_ptr<OutgoingRequest> outgoing(SipMethod method) {
        return std::make_shared<OutgoingRequest>(method, URI::parse(QStringLiteral("sip:bob@example.com")),
                                                 &agent.ua);
    }
    // Gives null when the text does not parse or is not a request. The parser is not told the
    // transport, so it is attached here.
    std::shared_ptr<IncomingRequest> incoming(const QByteArray& method, const QByteArray& branch) {
        auto message = parseMessage(requestWire(method, branch), &agent.ua);
        auto request = std::dynamic_pointer_cast<IncomingRequest>(message);
        if (request) request->transport = &transport;
        return request;
    }
    // The prefix takes 8 characters, so "SIP/2.0 180 Ringing" gives 180; a request gives 0.
    static int statusOf(const QByteArray& wire) {
        if (!wire.startsWith("SIP/2.0 ")) return 0;
        return wire.mid(8, 3).toInt();
    }
    std::vector<int> sentStatuses() const {
        std::vector<int> out;
        for (const auto& w : transport.sent)
            out.push_back(statusOf(w));
        return out;
    }
};

} // namespace calvoro::sip::testing
