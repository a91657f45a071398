/*
 * Puts INVITE transactions, client and server, through their states on a fake transport and clock,
 * checking after each step the state, the messages sent, the owner's callbacks and the agent's
 * bag. Client tests call send() and feed answers to receiveResponse(). Server tests answer through
 * the request's reply(), which works on the transaction attached when that was created, so
 * creation comes first. Moving the clock is what fires timers. The later tests pass incoming
 * requests to checkTransaction, where true means the request was dealt with and false leaves it to
 * the caller.
 */
#include "sip/transaction/transaction_fixture.h"

#include "base/log.h"

#include <functional>
#include <string>

namespace calvoro::sip::testing {
namespace {

class InviteClientTest : public TransactionTest {
protected:
    std::shared_ptr<InitialOutgoingInviteRequest> request = std::make_shared<InitialOutgoingInviteRequest>(
        URI::parse(QStringLiteral("sip:bob@example.com")), &agent.ua);
    // Must stay declared after request: members are initialised in declaration order, and this
    // initialiser passes request on.
    std::shared_ptr<InviteClientTransaction> tx =
        InviteClientTransaction::create(agent, transport, clock, request, owner.manager);

    // An empty array stands for "nothing sent", because calling back() on an empty container is
    // undefined.
    QByteArray lastSent() const { return transport.sent.empty() ? QByteArray() : transport.sent.back(); }
};

TEST_F(InviteClientTest, RecordsItselfOnTheInitialInvite) {
    // The request refers to its transaction weakly, hence lock(). The cast picks the handle base,
    // so both sides compare as the same pointer type.
    EXPECT_EQ(request->transaction.lock().get(), static_cast<InviteClientTransactionHandle*>(tx.get()));
    EXPECT_EQ(agent.bag.getTransaction(TransactionKind::InviteClient, tx->id()), tx);
}

TEST_F(InviteClientTest, TimerBOnlyWhileCalling) {
    tx->send();
    EXPECT_EQ(tx->state(), TransactionState::CALLING);
    // B runs for 64 * T1: with T1 at 500 ms that is 64 * 500 = 32000.
    clock.advance(32000);
    EXPECT_EQ(owner.timeouts, 1);
    EXPECT_EQ(tx->state(), TransactionState::TERMINATED);
    EXPECT_EQ(agent.bag.countTransactions(), 0u);

    // A separate owner is needed here because the fixture's one has already counted a timeout from
    // the first half.
    OwnerEvents ringing;
    auto t = InviteClientTransaction::create(agent, transport, clock, outgoing(SipMethod::INVITE),
                                             ringing.manager);
    t->send();
    // The 180 moves the transaction out of CALLING, after which B's expiry must not end it. It
    // then waits in PROCEEDING with no timeout, still in the bag.
    t->receiveResponse(180, makeResponse(180));
    clock.advance(32000);
    EXPECT_EQ(ringing.timeouts, 0);
    EXPECT_EQ(t->state(), TransactionState::PROCEEDING);
    EXPECT_NE(agent.bag.getTransaction(TransactionKind::InviteClient, t->id()), nullptr);
}

TEST_F(InviteClientTest, RejectionIsAcknowledgedAndDEndsOnLaterTurn) {
    tx->send();
    // The transaction builds and sends the ACK for a rejection itself, so the transport now holds
    // the INVITE and the ACK. The ACK repeats the INVITE's branch, Call-ID and CSeq number, and
    // takes its To tag from the response.
    tx->receiveResponse(486, makeResponse(486, QStringLiteral("rt")));
    EXPECT_EQ(tx->state(), TransactionState::COMPLETED);
    ASSERT_EQ(transport.sent.size(), 2u);
    const QString ack = QString::fromUtf8(lastSent());
    EXPECT_TRUE(ack.startsWith(QStringLiteral("ACK sip:bob@example.com SIP/2.0\r\n"))) << ack.toStdString();
    EXPECT_TRUE(ack.contains(QStringLiteral(";branch=") + tx->id()));
    EXPECT_TRUE(ack.contains(QStringLiteral("tag=rt")));
    EXPECT_TRUE(ack.contains(QStringLiteral("Call-ID: ") + request->call_id()));
    EXPECT_TRUE(
        ack.contains(QStringLiteral("CSeq: ") + QString::number(request->cseq()) + QStringLiteral(" ACK")));
    // A retransmitted rejection is acknowledged again but not reported again.
    tx->receiveResponse(486, makeResponse(486, QStringLiteral("rt")));
    // INVITE, first ACK, repeated ACK.
    EXPECT_EQ(transport.sent.size(), 3u);
    EXPECT_EQ(owner.responses, std::vector<int>{486});
    // The transaction has to stay in the bag while COMPLETED, or a repeated 486 would find nothing
    // to acknowledge it.
    EXPECT_NE(agent.bag.countTransactions(), 0u);
    // D is already due but runs on a later clock turn, not inside receiveResponse(), so the checks
    // above still see COMPLETED.
    clock.runDue();
    EXPECT_EQ(tx->state(), TransactionState::TERMINATED);
    EXPECT_EQ(agent.bag.countTransactions(), 0u);
    // Goes beyond the 32000 at which B would have fired, showing that the rejection left no
    // timeout behind.
    clock.advance(40000);
    EXPECT_EQ(owner.timeouts, 0);
}

TEST_F(InviteClientTest, AcceptedPassesRetransmitted2xxAndMEnds) {
    tx->send();
    tx->receiveResponse(100, makeResponse(100));
    tx->receiveResponse(200, makeResponse(200));
    EXPECT_EQ(tx->state(), TransactionState::ACCEPTED);
    tx->receiveResponse(200, makeResponse(200));
    tx->receiveResponse(180, makeResponse(180)); // late provisional: dropped
    tx->receiveResponse(486, makeResponse(486)); // a final after a 2xx: dropped
    // Five responses went in and three come out: the 100, the first 200 and its retransmission.
    // Repeated 2xx responses must reach the owner, since the transaction does not acknowledge
    // them.
    EXPECT_EQ(owner.responses, (std::vector<int>{100, 200, 200}));
    EXPECT_EQ(transport.sent.size(), 1u); // no ACK from the transaction for a 2xx
    // Stopping at 31999 and then adding 1 pins M to exactly 32000. A single jump would also accept
    // a shorter timer.
    clock.advance(31999);
    EXPECT_EQ(tx->state(), TransactionState::ACCEPTED);
    clock.advance(1);
    EXPECT_EQ(tx->state(), TransactionState::TERMINATED);
    EXPECT_EQ(agent.bag.countTransactions(), 0u);
    // M's expiry is the normal end of an accepted INVITE, so the owner hears of no timeout, unlike
    // with B.
    EXPECT_EQ(owner.timeouts, 0);
}

TEST_F(InviteClientTest, CancelOnlyWhileProceeding) {
    tx->send();
    // Cancelling before a provisional response puts nothing on the wire, so the count stays at the
    // INVITE alone.
    request->cancel(QStringLiteral("SIP;cause=487"));
    EXPECT_EQ(transport.sent.size(), 1u); // still CALLING
    tx->receiveResponse(180, makeResponse(180));
    request->cancel(QStringLiteral("SIP;cause=487;text=\"x\""));
    ASSERT_EQ(transport.sent.size(), 2u);
    const QString cancel = QString::fromUtf8(lastSent());
    EXPECT_TRUE(cancel.startsWith(QStringLiteral("CANCEL sip:bob@example.com SIP/2.0\r\n")));
    // The CANCEL carries the INVITE's own branch, because that is how the server finds the
    // transaction to cancel. The CSeq line keeps its form but names CANCEL as the method.
    EXPECT_TRUE(cancel.contains(QStringLiteral(";branch=") + tx->id()));
    EXPECT_TRUE(cancel.contains(QStringLiteral("Reason: SIP;cause=487")));
    EXPECT_TRUE(cancel.contains(QStringLiteral(" CANCEL\r\n")));
    // The 487 is a final response, so it draws an ACK and leaves PROCEEDING. The cancel that
    // follows therefore sends nothing: INVITE, CANCEL and ACK make 3.
    tx->receiveResponse(487, makeResponse(487));
    request->cancel(std::nullopt);
    EXPECT_EQ(transport.sent.size(), 3u); // the ACK; no second CANCEL
}

TEST_F(InviteClientTest, TransportErrorReportedUnlessAccepted) {
    transport.connected = false;
    // The transport refuses the INVITE, which ends the transaction within send(). No timer may be
    // left pending, or B could report a second failure later.
    tx->send();
    EXPECT_EQ(owner.transportErrors, 1);
    EXPECT_EQ(tx->state(), TransactionState::TERMINATED);
    EXPECT_EQ(clock.pendingCount(), 0u);
    tx->onTransportError(); // again: nothing more reported
    EXPECT_EQ(owner.transportErrors, 1);
}

// An ACK gets no response, so its transaction is never put in the bag and starts no timer. It
// still generates a branch of its own, and a refused send still reaches the owner.
TEST_F(TransactionTest, AckTransactionOnlySends) {
    auto ack = AckClientTransaction::create(agent, transport, clock, outgoing(SipMethod::ACK), owner.manager);
    ack->send();
    EXPECT_EQ(transport.sent.size(), 1u);
    EXPECT_EQ(agent.bag.countTransactions(), 0u);
    EXPECT_TRUE(ack->id().startsWith(QStringLiteral("z9hG4bK")));
    transport.connected = false;
    ack->send();
    EXPECT_EQ(owner.transportErrors, 1);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

// ---------------------------------------------------------------------------

class InviteServerTest : public TransactionTest {
protected:
    std::shared_ptr<IncomingRequest> request = incoming("INVITE", "z9hG4bKinv");
    // Creating the transaction already sends the 100, so each test in this group starts with one
    // message on the transport. It must follow request, which its initialiser uses.
    std::shared_ptr<InviteServerTransaction> tx =
        InviteServerTransaction::create(agent, transport, clock, request);
};

TEST_F(InviteServerTest, Sends100AtOnceAndResendsProvisionalUntilFinal) {
    EXPECT_EQ(tx->state(), TransactionState::PROCEEDING);
    EXPECT_EQ(sentStatuses(), std::vector<int>{100});
    clock.advance(60000);
    EXPECT_EQ(transport.sent.size(), 1u); // the 100 alone is not resent
    request->reply(180);
    // Each advance of 60000 fires one resend of the 180. Two advances after the original make
    // three in the expected list.
    clock.advance(60000);
    clock.advance(60000);
    EXPECT_EQ(sentStatuses(), (std::vector<int>{100, 180, 180, 180}));
    request->reply(200);
    // A final answer has to clear the resend timer, otherwise a 180 could follow the 200 onto the
    // wire.
    EXPECT_EQ(tx->resendProvisionalTimer(), kNoTimer);
    clock.advance(1000);
    EXPECT_EQ(sentStatuses(), (std::vector<int>{100, 180, 180, 180, 200}));
}

TEST_F(InviteServerTest, TwoHundredResentWhileAcceptedAndLEnds) {
    int successes = 0;
    // The fifth argument of reply() is called when the response has been sent; the sixth, used in
    // a later test, is for a failed send.
    request->reply(200, std::nullopt, {}, std::nullopt, [&] { ++successes; });
    EXPECT_EQ(tx->state(), TransactionState::ACCEPTED);
    // Another 200 while ACCEPTED is really sent again and reports success again, whereas a
    // different final answer is dropped.
    request->reply(200, std::nullopt, {}, std::nullopt, [&] { ++successes; });
    EXPECT_EQ(successes, 2);
    request->reply(486); // nothing once accepted
    EXPECT_EQ(sentStatuses(), (std::vector<int>{100, 200, 200}));
    clock.advance(32000);
    EXPECT_EQ(tx->state(), TransactionState::TERMINATED);
    EXPECT_EQ(agent.bag.countTransactions(), 0u);
}

TEST_F(InviteServerTest, RejectionStartsHWhichEndsWhateverTheState) {
    // Starts the provisional resend timer, so that the check for kNoTimer below has something to
    // prove.
    request->reply(180);
    request->reply(486);
    EXPECT_EQ(tx->state(), TransactionState::COMPLETED);
    EXPECT_EQ(tx->resendProvisionalTimer(), kNoTimer);
    EXPECT_EQ(statusOf(tx->lastResponse()->data), 180); // kept for a retransmitted INVITE
    // No ACK ever arrives here. H alone takes the transaction out of the bag, at exactly 32000.
    clock.advance(31999);
    EXPECT_EQ(agent.bag.countTransactions(), 1u);
    clock.advance(1);
    EXPECT_EQ(tx->state(), TransactionState::TERMINATED);
    EXPECT_EQ(agent.bag.countTransactions(), 0u);
}

TEST_F(InviteServerTest, FailedSendEndsSilentlyWithFailure) {
    int failures = 0;
    request->reply(180);
    transport.connected = false;
    // The failure comes from the transaction's own resend and not from a reply() call, so no
    // callback is there to be told. The transaction ends and leaves no timer pending.
    clock.advance(60000); // the resend fails
    EXPECT_EQ(tx->state(), TransactionState::TERMINATED);
    EXPECT_EQ(clock.pendingCount(), 0u);
    request->reply(486, std::nullopt, {}, std::nullopt, {}, [&] { ++failures; });
    EXPECT_EQ(failures, 0); // already gone: nothing is attempted
    EXPECT_EQ(agent.bag.countTransactions(), 0u);
}

// ---------------------------------------------------------------------------
// The long timers follow the agent's T1

// Each long timer, started on an agent with a lowered T1: the transaction stays in
// the bag until 64 * T1 and leaves it then (B and F also tell the owner of the
// timeout). A timer on the fixed 32 s, or on another multiple, stays or goes at the
// wrong time.
TEST_F(TransactionTest, LongTimersRunSixtyFourTimesTheAgentsT1) {
    // start creates a transaction, drives it to the state in which the named timer runs, and
    // returns it through the common base. timeouts is how many the owner should have counted once
    // that timer has fired.
    struct Case {
        const char* timer;
        std::function<std::shared_ptr<TransactionBase>(FakeTransactionAgent&, FakeTransport&, FakeClock&,
                                                       OwnerEvents&)>
            start;
        int timeouts;
    };
    // Takes the agent as a parameter because these cases run on their own agent with a changed T1,
    // not on the fixture's.
    const auto request = [](FakeTransactionAgent& a, SipMethod method) {
        return std::make_shared<OutgoingRequest>(method, URI::parse(QStringLiteral("sip:bob@example.com")),
                                                 &a.ua);
    };
    const auto serverInvite = [](FakeTransactionAgent& a, FakeTransport& wire, FakeClock& c, int reply) {
        auto invite = std::dynamic_pointer_cast<IncomingRequest>(
            parseMessage(requestWire("INVITE", "z9hG4bKlong"), &a.ua));
        invite->transport = &wire;
        // The transaction has to exist before reply(), which acts through it. A 200 then leads to
        // L and a 486 to H.
        auto tx = InviteServerTransaction::create(a, wire, c, invite);
        invite->reply(reply);
        return tx;
    };
    const Case cases[] = {
        {"B",
         [&](FakeTransactionAgent& a, FakeTransport& wire, FakeClock& c, OwnerEvents& o) {
             auto tx = InviteClientTransaction::create(a, wire, c, request(a, SipMethod::INVITE), o.manager);
             tx->send();
             return tx;
         },
         1},
        {"M",
         [&](FakeTransactionAgent& a, FakeTransport& wire, FakeClock& c, OwnerEvents& o) {
             auto tx = InviteClientTransaction::create(a, wire, c, request(a, SipMethod::INVITE), o.manager);
             tx->send();
             // The 200 leaves CALLING behind and starts M, so the expected timeout count is 0
             // although B was running first.
             tx->receiveResponse(200, makeResponse(200));
             return tx;
         },
         0},
        {"L",
         [&](FakeTransactionAgent& a, FakeTransport& wire, FakeClock& c, OwnerEvents&) {
             return serverInvite(a, wire, c, 200);
         },
         0},
        {"H",
         [&](FakeTransactionAgent& a, FakeTransport& wire, FakeClock& c, OwnerEvents&) {
             return serverInvite(a, wire, c, 486);
         },
         0},
        {"F",
         [&](FakeTransactionAgent& a, FakeTransport& wire, FakeClock& c, OwnerEvents& o) {
             auto tx =
                 NonInviteClientTransaction::create(a, wire, c, request(a, SipMethod::OPTIONS), o.manager);
             tx->send();
             return tx;
         },
         1},
    };
    // T1 of 100 puts the expiry at 6400 and T1 of 7 at 448. The bag is checked one step earlier,
    // at 6399 and 447, and again on the exact value.
    for (const int t1 : {100, 7}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("timer ") + c.timer + ", T1 " + std::to_string(t1));
            // Each case gets a new clock, agent and transport, so the bag holds one transaction
            // and no timer from another case can fire. They are declared before tx, so the
            // reference in tx is released first.
            FakeClock fake;
            FakeTransactionAgent a;
            a.t1 = t1;
            FakeTransport wire;
            OwnerEvents o;
            const std::shared_ptr<TransactionBase> tx = c.start(a, wire, fake, o);
            ASSERT_EQ(a.bag.countTransactions(), 1u);
            fake.advance(64 * t1 - 1);
            EXPECT_EQ(a.bag.countTransactions(), 1u);
            EXPECT_EQ(o.timeouts, 0);
            fake.advance(1);
            EXPECT_EQ(a.bag.countTransactions(), 0u);
            EXPECT_EQ(tx->state(), TransactionState::TERMINATED);
            EXPECT_EQ(o.timeouts, c.timeouts);
        }
    }
}

// ---------------------------------------------------------------------------
// checkTransaction

TEST_F(TransactionTest, RetransmittedInviteGetsLastResponseWhileProceeding) {
    auto req = incoming("INVITE", "z9hG4bKa");
    // No transaction has this branch yet, so the INVITE is new and the caller has to create one
    // for it.
    EXPECT_FALSE(checkTransaction(agent.bag, *req));
    auto tx = InviteServerTransaction::create(agent, transport, clock, req);
    req->reply(180);
    // A second request object with the same branch counts as a retransmission. The last response,
    // the 180, goes out again without the caller's help.
    EXPECT_TRUE(checkTransaction(agent.bag, *incoming("INVITE", "z9hG4bKa")));
    EXPECT_EQ(sentStatuses(), (std::vector<int>{100, 180, 180}));
    req->reply(200);
    EXPECT_TRUE(checkTransaction(agent.bag, *incoming("INVITE", "z9hG4bKa")));
    EXPECT_EQ(transport.sent.size(), 4u); // absorbed, nothing resent once accepted
}

TEST_F(TransactionTest, AckOfRejectionConfirmsAndHStillRemoves) {
    auto req = incoming("INVITE", "z9hG4bKa");
    auto tx = InviteServerTransaction::create(agent, transport, clock, req);
    // While PROCEEDING there is no rejection to confirm, so the ACK is not consumed and the state
    // stays as it was.
    EXPECT_FALSE(checkTransaction(agent.bag, *incoming("ACK", "z9hG4bKa"))); // PROCEEDING
    req->reply(486);
    std::vector<TransactionState> seen;
    // Registered after the 486, so the list starts with whatever the ACK causes.
    tx->on<EventStateChanged>(this, [&](const EventStateChanged&) { seen.push_back(tx->state()); });
    EXPECT_TRUE(checkTransaction(agent.bag, *incoming("ACK", "z9hG4bKa")));
    EXPECT_EQ(tx->state(), TransactionState::CONFIRMED);
    // The move to CONFIRMED emits no event, unlike the moves to TERMINATED below.
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(checkTransaction(agent.bag, *incoming("ACK", "z9hG4bKother")));
    clock.runDue();
    EXPECT_EQ(tx->state(), TransactionState::TERMINATED);
    // TERMINATED does not yet mean gone: the entry stays in the bag until H runs out at 32000.
    // Ending it then emits the event again, which is why TERMINATED is expected twice.
    EXPECT_EQ(agent.bag.countTransactions(), 1u);
    clock.advance(32000);
    EXPECT_EQ(agent.bag.countTransactions(), 0u);
    EXPECT_EQ(seen,
              (std::vector<TransactionState>{TransactionState::TERMINATED, TransactionState::TERMINATED}));
    // The listener writes to the local seen, which is destroyed before tx, so it has to be removed
    // first.
    tx->removeListeners(this);
}

TEST_F(TransactionTest, AckOfTwoHundredGoesOn) {
    auto req = incoming("INVITE", "z9hG4bKa");
    auto tx = InviteServerTransaction::create(agent, transport, clock, req);
    req->reply(200);
    // The ACK of a 2xx belongs to the caller, not to the transaction, so it is passed on even when
    // the branch matches.
    EXPECT_FALSE(checkTransaction(agent.bag, *incoming("ACK", "z9hG4bKa")));
    EXPECT_EQ(tx->state(), TransactionState::ACCEPTED);
}

TEST_F(TransactionTest, CancelAnsweredStatelessly) {
    struct Case {
        const char* name;
        int inviteReply;
        bool hasInvite;
        int expected;
        bool handled;
    };
    // Without a matching INVITE the answer is 481, otherwise 200. Only the ringing case returns
    // false: that INVITE still lacks a final answer, so the caller must go on with the CANCEL.
    const Case cases[] = {
        {"no invite", 0, false, 481, true},
        {"ringing", 180, true, 200, false},
        {"answered", 200, true, 200, true},
        {"rejected", 486, true, 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTransactionAgent a;
        FakeTransport wire;
        // INVITE and CANCEL share this branch, which is how they are matched; "ringing" gives
        // z9hG4bKringing.
        const QByteArray branch = QByteArray("z9hG4bK") + c.name;
        std::shared_ptr<InviteServerTransaction> tx;
        if (c.hasInvite) {
            auto invite = incoming("INVITE", branch);
            invite->transport = &wire;
            tx = InviteServerTransaction::create(a, wire, clock, invite);
            invite->reply(c.inviteReply);
        }
        // Creation and reply() have already sent messages, two in the ringing case (100 and 180)
        // and none without an INVITE, so the CANCEL's answer is counted from here.
        const auto before = wire.sent.size();
        auto cancel = incoming("CANCEL", branch);
        cancel->transport = &wire;
        EXPECT_EQ(checkTransaction(a.bag, *cancel), c.handled);
        ASSERT_EQ(wire.sent.size(), before + 1);
        EXPECT_EQ(statusOf(wire.sent.back()), c.expected);
        // The clock belongs to the fixture and outlives this case's agent and transport. Ending
        // the transactions here keeps their timers from firing later against destroyed objects.
        for (const auto& t : a.bag.removeAll())
            t->onTransportError();
    }
}

TEST_F(TransactionTest, RetransmittedNonInviteRequest) {
    auto req = incoming("OPTIONS", "z9hG4bKn");
    EXPECT_FALSE(checkTransaction(agent.bag, *req));
    auto tx = NonInviteServerTransaction::create(agent, transport, clock, req);
    // No answer yet: absorbed silently.
    EXPECT_TRUE(checkTransaction(agent.bag, *incoming("OPTIONS", "z9hG4bKn")));
    EXPECT_TRUE(transport.sent.empty());
    req->reply(100);
    EXPECT_TRUE(checkTransaction(agent.bag, *incoming("OPTIONS", "z9hG4bKn")));
    req->reply(200);
    EXPECT_TRUE(checkTransaction(agent.bag, *incoming("OPTIONS", "z9hG4bKn")));
    // Each answer appears twice, once from reply() and once for the retransmission that followed
    // it.
    EXPECT_EQ(sentStatuses(), (std::vector<int>{100, 100, 200, 200}));
    // The INVITE kind is a different transaction.
    EXPECT_FALSE(checkTransaction(agent.bag, *incoming("INVITE", "z9hG4bKn")));
    // Once the due timer has removed the transaction, the same branch counts as a new request
    // again.
    clock.runDue();
    EXPECT_FALSE(checkTransaction(agent.bag, *incoming("OPTIONS", "z9hG4bKn")));
}

} // namespace
} // namespace calvoro::sip::testing

namespace calvoro::sip::testing {
namespace {

TEST_F(InviteClientTest, TimerExpiryIsLoggedWithBranch) {
    // Has to exist before the clock moves, since the message is written when B fires.
    calvoro::LogCapture log;
    tx->send();
    clock.advance(32000);
    EXPECT_TRUE(log.contains(QStringLiteral("Timer B expired for transaction ") + tx->id()))
        << log.text().toStdString();
}

} // namespace
} // namespace calvoro::sip::testing
