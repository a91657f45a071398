/*
 * Checks non-INVITE transactions, client and server, and then what all kinds share: the bag, the
 * loss of the transport and timers that fire late. Clients go through send() and
 * receiveResponse(), servers through the request's reply(), and the fake clock decides when timers
 * run. A final response leaves a transaction COMPLETED and still in the bag, where it absorbs
 * repeats until a timer on a later clock turn ends it. Losing the transport ends a transaction at
 * once, and its owner is told only if it has had no outcome yet.
 */
#include "sip/transaction/transaction_fixture.h"

#include <QRegularExpression>

namespace calvoro::sip::testing {
namespace {

class NonInviteClientTest : public TransactionTest {
protected:
    std::shared_ptr<OutgoingRequest> request = outgoing(SipMethod::OPTIONS);
    // Depends on request being initialised first, so the order of these two members matters.
    std::shared_ptr<NonInviteClientTransaction> tx =
        NonInviteClientTransaction::create(agent, transport, clock, request, owner.manager);
};

TEST_F(NonInviteClientTest, SetsViaWithNewBranchAndRegisters) {
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^z9hG4bK\\d+$")).match(tx->id()).hasMatch())
        << tx->id().toStdString();
    // The Via is already on the request before send() is called, because create() writes it there
    // with the new branch.
    EXPECT_EQ(request->getHeader(QStringLiteral("via")).value_or(QString()),
              QStringLiteral("SIP/2.0/WSS abc.invalid;branch=") + tx->id());
    EXPECT_EQ(agent.bag.getTransaction(TransactionKind::NonInviteClient, tx->id()), tx);
    auto second = NonInviteClientTransaction::create(agent, transport, clock, outgoing(SipMethod::OPTIONS),
                                                     owner.manager);
    EXPECT_NE(second->id(), tx->id());
}

TEST_F(NonInviteClientTest, TimerFGivesTimeoutWithoutFinalResponse) {
    tx->send();
    ASSERT_EQ(transport.sent.size(), 1u);
    EXPECT_EQ(tx->state(), TransactionState::TRYING);
    // Unlike B for an INVITE, F keeps running after a provisional response: the 100 changes the
    // state but not the deadline.
    tx->receiveResponse(100, makeResponse(100));
    EXPECT_EQ(tx->state(), TransactionState::PROCEEDING);
    // One step short of 64 * 500 = 32000, so that the next step shows the exact moment F fires.
    clock.advance(31999);
    EXPECT_EQ(owner.timeouts, 0);
    clock.advance(1);
    EXPECT_EQ(owner.timeouts, 1);
    EXPECT_EQ(tx->state(), TransactionState::TERMINATED);
    EXPECT_EQ(agent.bag.countTransactions(), 0u);
    EXPECT_EQ(owner.responses, std::vector<int>{100});
}

TEST_F(NonInviteClientTest, FinalResponseStopsFAndKEndsOnLaterTurn) {
    struct Case {
        int code;
        int responses;
        int timeouts;
    };
    // A received 408 reaches the owner as a timeout and not as a response, hence 0 responses and 1
    // timeout for it. The 200 and the 486 are passed on as responses.
    for (const Case c : {Case{200, 1, 0}, Case{486, 1, 0}, Case{408, 0, 1}}) {
        SCOPED_TRACE(c.code);
        // Counts start from zero for each code, so the fixture's shared owner is not used here.
        OwnerEvents events;
        auto t = NonInviteClientTransaction::create(agent, transport, clock, outgoing(SipMethod::OPTIONS),
                                                    events.manager);
        t->send();
        t->receiveResponse(c.code, makeResponse(c.code));
        EXPECT_EQ(t->state(), TransactionState::COMPLETED);
        EXPECT_FALSE(clock.isPending(t->timerF()));
        EXPECT_NE(t->timerK(), kNoTimer);
        // A retransmitted final response is absorbed.
        t->receiveResponse(c.code, makeResponse(c.code));
        EXPECT_EQ(int(events.responses.size()), c.responses);
        EXPECT_EQ(events.timeouts, c.timeouts);
        // The entry must outlast the final response, or a retransmitted one would find no
        // transaction to absorb it.
        EXPECT_NE(agent.bag.getTransaction(TransactionKind::NonInviteClient, t->id()), nullptr);
        clock.runDue();
        EXPECT_EQ(t->state(), TransactionState::TERMINATED);
        EXPECT_EQ(agent.bag.getTransaction(TransactionKind::NonInviteClient, t->id()), nullptr);
        // Passes the point where F would have expired. The count must not grow, which matters most
        // for the 408 that already gave one timeout.
        clock.advance(40000);
        EXPECT_EQ(events.timeouts, c.timeouts);
    }
}

TEST_F(NonInviteClientTest, RefusedSendIsTransportError) {
    transport.connected = false;
    tx->send();
    EXPECT_EQ(owner.transportErrors, 1);
    EXPECT_EQ(tx->state(), TransactionState::TERMINATED);
    EXPECT_EQ(agent.bag.countTransactions(), 0u);
    // F must not add a timeout to a transport error already reported, so the clock goes well
    // beyond 32000.
    clock.advance(40000);
    EXPECT_EQ(owner.timeouts, 0);
}

TEST_F(NonInviteClientTest, StateChangesAreEmittedOnTheTransaction) {
    std::vector<TransactionState> seen;
    // The state is changed before the event goes out, so reading tx->state() inside the listener
    // gives the new one. TRYING is in the list because send() itself causes that change.
    tx->on<EventStateChanged>(this, [&](const EventStateChanged&) { seen.push_back(tx->state()); });
    tx->send();
    tx->receiveResponse(200, makeResponse(200));
    clock.runDue();
    EXPECT_EQ(seen, (std::vector<TransactionState>{TransactionState::TRYING, TransactionState::COMPLETED,
                                                   TransactionState::TERMINATED}));
    // tx belongs to the fixture and outlives the local seen that the listener writes to.
    tx->removeListeners(this);
    EXPECT_EQ(toString(TransactionState::CONFIRMED), QStringLiteral("TransactionState.CONFIRMED"));
}

// ---------------------------------------------------------------------------

class NonInviteServerTest : public TransactionTest {
protected:
    std::shared_ptr<IncomingRequest> request = incoming("OPTIONS", "z9hG4bKsrv1");
    std::shared_ptr<NonInviteServerTransaction> tx =
        NonInviteServerTransaction::create(agent, transport, clock, request);
};

TEST_F(NonInviteServerTest, TakesBranchAttachesAndRegisters) {
    ASSERT_TRUE(request);
    // A server transaction takes its id from the request's branch, where a client makes up its
    // own. That lets a retransmitted request be matched to it.
    EXPECT_EQ(tx->id(), QStringLiteral("z9hG4bKsrv1"));
    EXPECT_EQ(tx->state(), TransactionState::TRYING);
    EXPECT_EQ(request->server_transaction.lock().get(), static_cast<ServerTransactionHandle*>(tx.get()));
    EXPECT_TRUE(
        agent.bag.hasServerTransaction(ServerTransactionKind::NonInvite, QStringLiteral("z9hG4bKsrv1")));
    // The branch alone is not enough for a match: the same value under the INVITE kind finds
    // nothing.
    EXPECT_FALSE(
        agent.bag.hasServerTransaction(ServerTransactionKind::Invite, QStringLiteral("z9hG4bKsrv1")));
}

TEST_F(NonInviteServerTest, ProvisionalOtherThan100IsNotSent) {
    // For a non-INVITE request a provisional answer other than 100 is dropped and does not even
    // change the state.
    request->reply(180);
    EXPECT_TRUE(transport.sent.empty());
    EXPECT_EQ(tx->state(), TransactionState::TRYING);
}

TEST_F(NonInviteServerTest, FinalResponseSentAndJEndsOnLaterTurn) {
    int successes = 0;
    request->reply(100);
    EXPECT_EQ(tx->state(), TransactionState::PROCEEDING);
    // The fifth argument is the success callback. It has run by the time reply() returns, with no
    // clock turn needed.
    request->reply(200, std::nullopt, {}, std::nullopt, [&] { ++successes; });
    EXPECT_EQ(sentStatuses(), (std::vector<int>{100, 200}));
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(tx->state(), TransactionState::COMPLETED);
    // A second final response is not sent.
    request->reply(500);
    // The 500 came after a final answer, so the count stays at the 100 and the 200.
    EXPECT_EQ(transport.sent.size(), 2u);
    EXPECT_TRUE(agent.bag.hasServerTransaction(ServerTransactionKind::NonInvite, tx->id()));
    // J is due at once but waits for a later clock turn, so until here the transaction could still
    // answer a retransmission.
    clock.runDue();
    EXPECT_EQ(tx->state(), TransactionState::TERMINATED);
    EXPECT_FALSE(agent.bag.hasServerTransaction(ServerTransactionKind::NonInvite, tx->id()));
}

TEST_F(NonInviteServerTest, FailedFinalSendEndsSilentlyAndReportsFailure) {
    int failures = 0;
    transport.connected = false;
    // The empty fifth argument skips the success callback so that the sixth, for failure, can be
    // given. The send is attempted, fails and is reported once.
    request->reply(200, std::nullopt, {}, std::nullopt, {}, [&] { ++failures; });
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(tx->state(), TransactionState::TERMINATED);
    EXPECT_EQ(agent.bag.countTransactions(), 0u);
    // The agent is told once that the transaction is gone. A second onTransportError() must not
    // make it count again.
    EXPECT_EQ(agent.destroyed, 1);
    tx->onTransportError(); // a second report is ignored
    EXPECT_EQ(agent.destroyed, 1);
}

// ---------------------------------------------------------------------------

TEST_F(TransactionTest, BagKeysByKindAndBranch) {
    // A CANCEL has the same branch as the INVITE it is for, so both must fit in the bag side by
    // side. This is why the kind is part of the key.
    auto nonInvite =
        NonInviteServerTransaction::create(agent, transport, clock, incoming("CANCEL", "z9hG4bKsame"));
    auto invite = InviteServerTransaction::create(agent, transport, clock, incoming("INVITE", "z9hG4bKsame"));
    auto other = NonInviteServerTransaction::create(agent, transport, clock, incoming("BYE", "z9hG4bKother"));
    EXPECT_EQ(agent.bag.countTransactions(), 3u);
    EXPECT_EQ(agent.bag.getTransaction(TransactionKind::InviteServer, QStringLiteral("z9hG4bKsame")), invite);
    EXPECT_EQ(agent.bag.getTransaction(TransactionKind::NonInviteServer, QStringLiteral("z9hG4bKsame")),
              nonInvite);
    EXPECT_EQ(agent.bag.getTransaction(TransactionKind::InviteClient, QStringLiteral("z9hG4bKsame")),
              nullptr);
    EXPECT_EQ(TransactionBag::buildKey(TransactionKind::InviteServer, QStringLiteral("b")),
              QStringLiteral("InviteServerTransaction:b"));
    const auto all = agent.bag.getAll(TransactionKind::NonInviteServer);
    ASSERT_EQ(all.size(), 2u);
    // The order of creation is kept within a kind: the CANCEL was made before the BYE.
    EXPECT_EQ(all[0], nonInvite);
    EXPECT_EQ(all[1], other);
    const auto requests = agent.bag.serverTransactionRequests(ServerTransactionKind::NonInvite);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], other->request());

    // Removal is repeated on purpose: 3 entries less 1 leaves 2, and the second call changes
    // nothing.
    agent.bag.removeTransaction(*invite);
    agent.bag.removeTransaction(*invite); // absent: nothing
    EXPECT_EQ(agent.bag.countTransactions(), 2u);
    const auto removed = agent.bag.removeAll();
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0], nonInvite);
    EXPECT_EQ(agent.bag.countTransactions(), 0u);
}

// When the transport is lost the agent empties the bag and tells every transaction:
// client kinds report it to their owners (not an accepted INVITE), server kinds end
// silently, and each is destroyed harmlessly a second time.
TEST_F(TransactionTest, TransportLossReachesEveryTransaction) {
    // One owner for each client transaction shows which of them was told; a shared counter would
    // hide it.
    OwnerEvents nict, ict, acceptedIct, completedNict;
    auto a = NonInviteClientTransaction::create(agent, transport, clock, outgoing(SipMethod::OPTIONS),
                                                nict.manager);
    // Answered already: the loss is no second outcome.
    auto f = NonInviteClientTransaction::create(agent, transport, clock, outgoing(SipMethod::OPTIONS),
                                                completedNict.manager);
    f->send();
    f->receiveResponse(200, makeResponse(200));
    auto b =
        InviteClientTransaction::create(agent, transport, clock, outgoing(SipMethod::INVITE), ict.manager);
    auto c = InviteClientTransaction::create(agent, transport, clock, outgoing(SipMethod::INVITE),
                                             acceptedIct.manager);
    a->send();
    b->send();
    c->send();
    c->receiveResponse(200, makeResponse(200));
    auto d = NonInviteServerTransaction::create(agent, transport, clock, incoming("OPTIONS", "z9hG4bKd"));
    auto e = InviteServerTransaction::create(agent, transport, clock, incoming("INVITE", "z9hG4bKe"));
    e->request()->reply(180);
    // All six are still in the bag, including the answered OPTIONS and the accepted INVITE, whose
    // closing timers have not fired.
    ASSERT_EQ(agent.bag.countTransactions(), 6u);

    // removeAll() empties the bag and hands over shared pointers, so each transaction stays alive
    // while it ends, and its attempt to remove itself cannot disturb this loop.
    for (const auto& tx : agent.bag.removeAll())
        tx->onTransportError();

    for (const auto& tx : std::vector<std::shared_ptr<TransactionBase>>{a, b, c, d, e, f})
        EXPECT_EQ(tx->state(), TransactionState::TERMINATED);
    EXPECT_EQ(nict.transportErrors, 1);
    EXPECT_EQ(ict.transportErrors, 1);
    EXPECT_EQ(acceptedIct.transportErrors, 0);
    EXPECT_EQ(completedNict.transportErrors, 0);
    EXPECT_EQ(agent.bag.countTransactions(), 0u);
    EXPECT_EQ(clock.pendingCount(), 0u);
    const auto sentBefore = transport.sent.size();
    // Long enough for B, F, M or two provisional resends at 60000 each, had any of those timers
    // survived.
    clock.advance(120000);
    EXPECT_EQ(transport.sent.size(), sentBefore);
    EXPECT_EQ(nict.timeouts + ict.timeouts + acceptedIct.timeouts, 0);
}

// A timer already due when its transaction ended does nothing.
TEST_F(TransactionTest, TimerAfterTerminationDoesNothing) {
    auto tx = NonInviteClientTransaction::create(agent, transport, clock, outgoing(SipMethod::OPTIONS),
                                                 owner.manager);
    tx->send();
    tx->receiveResponse(200, makeResponse(200)); // K due at once
    std::vector<TransactionState> seen;
    tx->on<EventStateChanged>(this, [&](const EventStateChanged&) { seen.push_back(tx->state()); });
    // Ends the transaction while K is still waiting to run. The listener was added after the 200,
    // so the single TERMINATED it sees comes from here.
    tx->onTransportError(); // ends it before K fires
    // Taken after the transaction has ended, so any further notice to the agent, caused by K,
    // would show as a difference.
    const int destroyed = agent.destroyed;
    clock.advance(40000);
    EXPECT_EQ(seen, std::vector<TransactionState>{TransactionState::TERMINATED});
    EXPECT_EQ(agent.destroyed, destroyed);
    EXPECT_EQ(owner.timeouts, 0);
    tx->removeListeners(this);
}

// An exception in a timer's work never leaves the callback.
TEST_F(TransactionTest, ExceptionInTimerWorkIsContained) {
    auto tx = NonInviteClientTransaction::create(agent, transport, clock, outgoing(SipMethod::OPTIONS),
                                                 owner.manager);
    tx->send();
    tx->receiveResponse(200, makeResponse(200));
    // Makes the agent throw when it is told that the transaction has ended, which happens inside
    // K's callback.
    agent.throwOnDestroy = true;
    EXPECT_NO_THROW(clock.runDue());
    // The state is already TERMINATED although the agent threw, so the exception does not leave
    // the transaction half ended.
    EXPECT_EQ(tx->state(), TransactionState::TERMINATED);
    agent.throwOnDestroy = false;
    EXPECT_NO_THROW(clock.advance(40000));
}

} // namespace
} // namespace calvoro::sip::testing
