// Attended transfer on real call sessions: the agent on the fake socket, clock and
// peer connection holds two calls, the test playing both far ends. bob called alice
// (the call that is transferred); alice's other call is with carol, received or placed.

#include "sip/rtc_session/refer_events.h"
#include "sip/rtc_session/session_fixture.h"

#include "base/log.h"

namespace calvoro::sip::testing {
namespace {

class SessionTransferTest : public SessionTest, public ::testing::WithParamInterface<bool> {
protected:
    std::shared_ptr<RTCSession> bob, carol;

    void SetUp() override {
        SessionTest::SetUp();
        start();
    }

    // carol's call to alice, answered and acknowledged.
    std::shared_ptr<RTCSession> confirmedFromCarol() {
        Invite invite;
        invite.callId = QStringLiteral("c2@10.0.0.3");
        invite.fromTag = QStringLiteral("f2");
        invite.branch = QStringLiteral("z9hG4bKcarol");
        lastInvite = invite;
        socket->receive(inviteText(invite).replace("sip:bob@calvoro.test", "sip:carol@calvoro.test"));
        auto s = session(records.size() - 1);
        answer(s);
        ack();
        return s;
    }
    // alice's call to carol, answered.
    std::shared_ptr<RTCSession> confirmedToCarol() {
        auto s = call(*ua, QStringLiteral("sip:carol@calvoro.test"), voiceOptions());
        clock.runDue();
        respond(180, QStringLiteral("Ringing"), QStringLiteral("carol1"));
        respond(200, QStringLiteral("OK"), QStringLiteral("carol1"), answerSdp());
        return s;
    }
    // Both calls up: bob's first, then carol's (GetParam(): carol called alice).
    void twoCalls(bool carolCalled) {
        bob = confirmedIncoming();
        carol = carolCalled ? confirmedFromCarol() : confirmedToCarol();
        ASSERT_EQ(bob->status(), RTCSession::STATUS_CONFIRMED);
        ASSERT_EQ(carol->status(), RTCSession::STATUS_CONFIRMED);
    }
    // bob answers the hold's re-INVITE with his SDP.
    void bobAnswersReinvite(const QString& invite) {
        const QString sdp = answerSdp().replace(QStringLiteral("a=sendrecv"), QStringLiteral("a=recvonly"));
        QString text = QString::fromUtf8(responseTo(invite, 200, QStringLiteral("OK")));
        text.replace(
            QStringLiteral("Content-Length: 0\r\n\r\n"),
            QStringLiteral("Contact: <sip:bob@10.0.0.1;transport=ws>\r\nContent-Type: application/sdp\r\n"
                           "Content-Length: ") +
                QString::number(sdp.toUtf8().size()) + QStringLiteral("\r\n\r\n") + sdp);
        socket->receive(text.toUtf8());
        clock.runDue();
    }
    // attendedRefer, and what it sent once the hold's offer was ready.
    std::shared_ptr<ReferSubscriber> transfer(QStringList* sent = nullptr) {
        const qsizetype before = socket->sent.size();
        std::shared_ptr<ReferSubscriber> subscriber = bob->attendedRefer(*carol);
        clock.runDue();
        if (sent) *sent = startLines(before);
        return subscriber;
    }
    // A NOTIFY of bob in his call with alice, reporting the transfer.
    QString bobNotifies(int cseq, qint64 id, const QString& sipfrag) {
        const Id& dialog = bob->dialog()->id();
        const qsizetype from = socket->sent.size();
        socket->receive(callerRequestWithBody(QStringLiteral("NOTIFY"), cseq,
                                              QStringLiteral("message/sipfrag;version=2.0"), sipfrag,
                                              {QStringLiteral("Event: refer;id=") + QString::number(id),
                                               QStringLiteral("Subscription-State: active;expires=60")},
                                              dialog.local_tag, dialog.remote_tag, dialog.call_id));
        return startLines(from).join(QLatin1Char('|'));
    }
};

using SessionTransferRefusalTest = SessionTransferTest;

TEST_P(SessionTransferTest, HoldsThenRefersWithTheOtherDialogAndEndsWhenAccepted) {
    twoCalls(GetParam());
    const Id other = carol->dialog()->id();
    // Whichever way carol's call was made, carol's tag is the to-tag.
    EXPECT_EQ(other.remote_tag, GetParam() ? QStringLiteral("f2") : QStringLiteral("carol1"));
    const qsizetype before = socket->sent.size();

    QStringList sent;
    std::shared_ptr<ReferSubscriber> subscriber = transfer(&sent);
    ASSERT_TRUE(subscriber);
    // The hold first, then the REFER.
    EXPECT_EQ(sent, (QStringList{QStringLiteral("INVITE sip:bob@10.0.0.1;transport=ws SIP/2.0"),
                                 QStringLiteral("REFER sip:bob@10.0.0.1;transport=ws SIP/2.0")}));
    const QString reinvite = lastWith(QStringLiteral("INVITE "));
    EXPECT_EQ(header(reinvite, QStringLiteral("Call-ID")), bob->dialog()->id().call_id);
    EXPECT_TRUE(bodyOf(reinvite).contains(QStringLiteral("a=sendonly")));
    EXPECT_TRUE(bob->isOnHold().local);
    bobAnswersReinvite(reinvite);
    EXPECT_EQ(startLines(before).last(), QStringLiteral("ACK sip:bob@10.0.0.1;transport=ws SIP/2.0"));
    const QString refer = lastWith(QStringLiteral("REFER "));
    EXPECT_EQ(header(refer, QStringLiteral("Call-ID")), bob->dialog()->id().call_id);
    EXPECT_EQ(header(refer, QStringLiteral("Refer-To")),
              QStringLiteral("<sip:carol@calvoro.test?Replaces=") +
                  QString(other.call_id).replace(QLatin1Char('@'), QStringLiteral("%40")) +
                  QStringLiteral("%3Bto-tag%3D") + other.remote_tag + QStringLiteral("%3Bfrom-tag%3D") +
                  other.local_tag + QLatin1Char('>'));
    EXPECT_EQ(header(refer, QStringLiteral("Referred-By")), QStringLiteral("<sip:alice@calvoro.test>"));
    EXPECT_EQ(subscriber->id(), parse(refer)->cseq);

    socket->receive(responseTo(refer, 202, QStringLiteral("Accepted")));
    EXPECT_EQ(bobNotifies(5, subscriber->id(), QStringLiteral("SIP/2.0 100 Trying")),
              QStringLiteral("SIP/2.0 200 OK"));
    EXPECT_EQ(bob->status(), RTCSession::STATUS_CONFIRMED);
    const QStringList answered =
        bobNotifies(6, subscriber->id(), QStringLiteral("SIP/2.0 200 OK")).split(QLatin1Char('|'));
    EXPECT_TRUE(answered.contains(QStringLiteral("SIP/2.0 200 OK")));
    EXPECT_TRUE(answered.contains(QStringLiteral("BYE sip:bob@10.0.0.1;transport=ws SIP/2.0")));
    EXPECT_EQ(bob->status(), RTCSession::STATUS_TERMINATED);
    EXPECT_EQ(record(0).events.last(), "ended");
    EXPECT_EQ(record(0).originator, "local");
    // carol's call is the transfer target's business now: untouched.
    EXPECT_EQ(carol->status(), RTCSession::STATUS_CONFIRMED);
    EXPECT_TRUE(startLines(before).filter(QStringLiteral("BYE ")).size() == 1);
}

TEST_P(SessionTransferTest, AFailedTransferKeepsTheCallAndIsLogged) {
    twoCalls(GetParam());
    LogCapture capture;
    std::shared_ptr<ReferSubscriber> subscriber = transfer();
    ASSERT_TRUE(subscriber);
    bobAnswersReinvite(lastWith(QStringLiteral("INVITE ")));
    socket->receive(responseTo(lastWith(QStringLiteral("REFER ")), 202, QStringLiteral("Accepted")));
    const qsizetype before = socket->sent.size();
    EXPECT_EQ(bobNotifies(5, subscriber->id(), QStringLiteral("SIP/2.0 486 Busy Here")),
              QStringLiteral("SIP/2.0 200 OK"));
    EXPECT_TRUE(capture.contains(QStringLiteral("refer failed | SIP/2.0 486 Busy Here")));
    EXPECT_EQ(bob->status(), RTCSession::STATUS_CONFIRMED);
    EXPECT_TRUE(startLines(before).filter(QStringLiteral("BYE ")).isEmpty());
    EXPECT_EQ(bob->referSubscribers().size(), 0u);
    // Still held: the transfer failed, the user decides.
    EXPECT_TRUE(bob->isOnHold().local);
}

// Already held (or a hold that cannot go): no re-INVITE, the REFER goes at once.
TEST_F(SessionTransferRefusalTest, AHeldCallIsReferredAtOnce) {
    twoCalls(true);
    ASSERT_TRUE(bob->hold());
    clock.runDue();
    bobAnswersReinvite(lastWith(QStringLiteral("INVITE ")));
    const qsizetype before = socket->sent.size();
    std::shared_ptr<ReferSubscriber> subscriber = bob->attendedRefer(*carol);
    ASSERT_TRUE(subscriber);
    EXPECT_EQ(startLines(before), QStringList{QStringLiteral("REFER sip:bob@10.0.0.1;transport=ws SIP/2.0")});
    EXPECT_EQ(subscriber->id(), parse(lastWith(QStringLiteral("REFER ")))->cseq);
}

// The hold's re-INVITE fails: the call ends, and the REFER waiting for it never goes.
TEST_F(SessionTransferRefusalTest, AFailedHoldEndsTheCallAndSendsNoRefer) {
    twoCalls(false);
    auto connection = std::dynamic_pointer_cast<FakePeerConnection>(bob->connection());
    ASSERT_TRUE(connection);
    connection->failStep(FakeStep::CreateOffer);
    const qsizetype before = socket->sent.size();
    std::shared_ptr<ReferSubscriber> subscriber = bob->attendedRefer(*carol);
    clock.advance(1000);
    EXPECT_TRUE(startLines(before).filter(QStringLiteral("REFER ")).isEmpty());
    EXPECT_EQ(bob->status(), RTCSession::STATUS_TERMINATED);
    EXPECT_EQ(bob->referSubscribers().size(), 0u);
    EXPECT_EQ(carol->status(), RTCSession::STATUS_CONFIRMED);
}

INSTANTIATE_TEST_SUITE_P(Table, SessionTransferTest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Received" : "Placed"); });

TEST_F(SessionTransferRefusalTest, NothingIsSentUnlessBothCallsAreUp) {
    // This call still rings: no hold, no REFER.
    auto ringing = ring();
    carol = confirmedToCarol();
    qsizetype before = socket->sent.size();
    EXPECT_EQ(ringing->attendedRefer(*carol), nullptr);
    EXPECT_TRUE(startLines(before).isEmpty());

    // The other call has no dialog yet.
    answer(ringing);
    lastInvite = Invite{};
    ack();
    ASSERT_EQ(ringing->status(), RTCSession::STATUS_CONFIRMED);
    auto early = call(*ua, QStringLiteral("sip:dave@calvoro.test"), voiceOptions());
    clock.runDue();
    before = socket->sent.size();
    EXPECT_EQ(ringing->attendedRefer(*early), nullptr);
    // A call cannot replace itself.
    EXPECT_EQ(ringing->attendedRefer(*ringing), nullptr);
    EXPECT_TRUE(startLines(before).isEmpty());
    EXPECT_EQ(ringing->status(), RTCSession::STATUS_CONFIRMED);
}

} // namespace
} // namespace calvoro::sip::testing
