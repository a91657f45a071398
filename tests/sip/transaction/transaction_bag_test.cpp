#include "sip/transaction/transaction_bag.h"

#include "sip/transaction/transaction_fixture.h"

namespace calvoro::sip::testing {
namespace {

// The bag's look-ups by request identity (From tag, Call-ID, CSeq), which the
// merged-request check makes for every request, against the plain filter over the
// whole list that the view defines.
class TransactionBagTest : public TransactionTest {
protected:
    std::shared_ptr<IncomingRequest> request(const QByteArray& method, const QByteArray& branch,
                                             const QByteArray& fromTag, const QByteArray& callId, int cseq) {
        QByteArray wire = requestWire(method, branch);
        if (branch.isEmpty()) wire.replace(";branch=", "");
        wire.replace(";tag=from1", fromTag.isEmpty() ? QByteArray() : ";tag=" + fromTag);
        wire.replace("Call-ID: call1", "Call-ID: " + callId);
        wire.replace("CSeq: 1 ", "CSeq: " + QByteArray::number(cseq) + ' ');
        auto message = std::dynamic_pointer_cast<IncomingRequest>(parseMessage(wire, &agent.ua));
        if (message) message->transport = &transport;
        return message;
    }
    std::shared_ptr<NonInviteServerTransaction> serve(const std::shared_ptr<IncomingRequest>& r) {
        return NonInviteServerTransaction::create(agent, transport, clock, r);
    }
    // The hashed look-up and the view's filter agree for `like`; returns the result.
    std::vector<std::shared_ptr<const IncomingRequest>> lookUp(const IncomingRequest& like) {
        const auto hashed = agent.bag.serverTransactionRequests(ServerTransactionKind::NonInvite, like);
        const auto filtered =
            agent.bag.TransactionBagView::serverTransactionRequests(ServerTransactionKind::NonInvite, like);
        EXPECT_EQ(hashed, filtered);
        return hashed;
    }
};

TEST_F(TransactionBagTest, FindsTheServerTransactionsOfARequestIdentity) {
    auto first = serve(request("OPTIONS", "z9hG4bK1", "a", "c1", 1));
    auto other = serve(request("OPTIONS", "z9hG4bK2", "b", "c1", 1));
    auto second = serve(request("MESSAGE", "z9hG4bK3", "a", "c1", 1));
    auto noTag = serve(request("OPTIONS", "z9hG4bK4", "", "c1", 1));
    InviteServerTransaction::create(agent, transport, clock, request("INVITE", "z9hG4bK5", "a", "c1", 1));

    const auto same = lookUp(*request("OPTIONS", "z9hG4bK9", "a", "c1", 1));
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[0], first->request());
    EXPECT_EQ(same[1], second->request());
    // An absent From tag is its own identity, not an empty one.
    const auto untagged = lookUp(*request("OPTIONS", "z9hG4bK9", "", "c1", 1));
    ASSERT_EQ(untagged.size(), 1u);
    EXPECT_EQ(untagged[0], noTag->request());
    EXPECT_TRUE(lookUp(*request("OPTIONS", "z9hG4bK9", "a", "c1", 2)).empty());
    EXPECT_TRUE(lookUp(*request("OPTIONS", "z9hG4bK9", "a", "c2", 1)).empty());
    // The INVITE server transaction is of the other kind.
    EXPECT_EQ(agent.bag
                  .serverTransactionRequests(ServerTransactionKind::Invite,
                                             *request("OPTIONS", "z9hG4bK9", "a", "c1", 1))
                  .size(),
              1u);

    agent.bag.removeTransaction(*first);
    const auto left = lookUp(*request("OPTIONS", "z9hG4bK9", "a", "c1", 1));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], second->request());
    agent.bag.removeAll();
    EXPECT_TRUE(lookUp(*request("OPTIONS", "z9hG4bK9", "a", "c1", 1)).empty());
}

TEST_F(TransactionBagTest, AReplacedTransactionLeavesBothIndexes) {
    // Without a branch (RFC 2543) two transactions share the key "kind:": the newer
    // replaces the older, in its place.
    auto before = serve(request("OPTIONS", "z9hG4bK0", "x", "c0", 1));
    auto older = serve(request("OPTIONS", "", "a", "c1", 1));
    auto newer = serve(request("OPTIONS", "", "b", "c2", 7));
    EXPECT_EQ(agent.bag.countTransactions(), 2u);
    EXPECT_EQ(agent.bag.getTransaction(TransactionKind::NonInviteServer, QString()), newer);
    EXPECT_TRUE(lookUp(*request("OPTIONS", "", "a", "c1", 1)).empty());
    EXPECT_EQ(lookUp(*request("OPTIONS", "", "b", "c2", 7)).size(), 1u);
    const auto all = agent.bag.getAll(TransactionKind::NonInviteServer);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], before);
    EXPECT_EQ(all[1], newer);

    // Removing the replaced one leaves the newer one under that key.
    agent.bag.removeTransaction(*older);
    EXPECT_EQ(agent.bag.getTransaction(TransactionKind::NonInviteServer, QString()), newer);
    EXPECT_EQ(lookUp(*request("OPTIONS", "", "b", "c2", 7)).size(), 1u);
}

} // namespace
} // namespace calvoro::sip::testing
