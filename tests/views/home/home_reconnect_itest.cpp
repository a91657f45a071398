// Home's reaction to the network's return on the product's SIP stack: the call
// service's facade runs over the fake socket and the fake clock, so the test decides
// when the connection drops and when it opens again, and reads every message sent.
#include "views/home/home_fixture.h"

#include "app/models/sip/sip_session.h"
#include "sip/facade/sip_ua_helper.h"
#include "sip/rtc_session/rtc_session.h"
#include "support/fake_socket.h"
#include "support/register_reply.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::testing::FakeSocket;
using testing::HomeFixture;

class HomeReconnectTest : public HomeFixture {
protected:
    void SetUp() override {
        peers.gatherMode = sip::testing::FakePeerConnection::GatherMode::Auto;
        HomeFixture::SetUp();
    }
    void TearDown() override {
        if (calls) {
            auto cleared = testing::probe(calls->clearSipUA(true));
            // The agent's stop waits on its un-REGISTER, which runs out on the fake clock.
            testing::waitUntil([&] {
                clock.advance(1000);
                settle();
                return cleared.done();
            });
        }
        HomeFixture::TearDown();
    }
    SipFacadeFactory facadeFactory() override {
        sip::FacadeServices services;
        services.peerConnections = &peers;
        services.userMedia = &microphone;
        services.makeSocket = [this](const sip::UaSettings&) {
            ++socketsMade;
            return socket;
        };
        return sipUaHelperFactory(clock, services);
    }

    QStringList sentWith(const QString& startLinePrefix) const {
        QStringList out;
        for (const QString& text : socket->sent)
            if (text.startsWith(startLinePrefix)) out << text;
        return out;
    }
    // The exchange accepts the agent's last REGISTER.
    void acceptRegister() {
        const QStringList registers = sentWith(QStringLiteral("REGISTER "));
        ASSERT_FALSE(registers.isEmpty());
        socket->receive(testing::registerReply(registers.last(), 200, QStringLiteral("OK")));
        settle();
    }
    // A caller's INVITE to the registered account, with a plain RTP offer.
    void ring() {
        const QRegularExpression to(QStringLiteral("^To: <(sip:[^>]+)>"),
                                    QRegularExpression::MultilineOption);
        const QString account = to.match(sentWith(QStringLiteral("REGISTER ")).last()).captured(1);
        ASSERT_FALSE(account.isEmpty());
        const QString sdp =
            QStringLiteral("v=0\r\no=bob 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
                           "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n");
        const QString invite =
            QStringLiteral(
                "INVITE %1 SIP/2.0\r\nVia: SIP/2.0/WSS 10.0.0.1;branch=z9hG4bKinv1\r\n"
                "Max-Forwards: 70\r\nTo: <%1>\r\nFrom: \"Bob\" <sip:bob@10.0.0.1>;tag=f1\r\n"
                "Call-ID: c1@10.0.0.1\r\nCSeq: 1 INVITE\r\nContact: <sip:bob@10.0.0.1;transport=ws>\r\n"
                "Content-Type: application/sdp\r\nContent-Length: %2\r\n\r\n")
                .arg(account)
                .arg(sdp.toUtf8().size()) +
            sdp;
        socket->receive(invite.toUtf8());
        settle();
    }
    bool confirmed() const {
        const SipCallPtr& call = calls->displayedCall();
        return call && call->session() && call->session()->status() == sip::RTCSession::STATUS_CONFIRMED;
    }
    // Home answers the ringing call and the caller's ACK confirms it.
    void answerAndConfirm() {
        calls->answerCall(calls->displayedCall());
        settle();
        const QStringList answers = sentWith(QStringLiteral("SIP/2.0 200"));
        ASSERT_FALSE(answers.isEmpty());
        const QRegularExpression to(QStringLiteral("^To: (.+)$"), QRegularExpression::MultilineOption);
        const QString callee = to.match(answers.last()).captured(1).trimmed();
        const QString account = callee.section(QLatin1Char('<'), 1).section(QLatin1Char('>'), 0, 0);
        const QString ack =
            QStringLiteral("ACK %1 SIP/2.0\r\nVia: SIP/2.0/WSS 10.0.0.1;branch=z9hG4bKack1\r\n"
                           "Max-Forwards: 70\r\nTo: %2\r\nFrom: \"Bob\" <sip:bob@10.0.0.1>;tag=f1\r\n"
                           "Call-ID: c1@10.0.0.1\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n")
                .arg(account, callee);
        socket->receive(ack.toUtf8());
        settle();
    }

    sip::testing::FakePeerConnectionFactory peers{clock};
    std::shared_ptr<FakeSocket> socket = std::make_shared<FakeSocket>();
    int socketsMade = 0;
};

// The connection drops during a call and the network comes back over Wi-Fi: home opens
// the same socket again and the agent registers anew, once; the transport's own
// retry, due later, finds the connection up and starts nothing more.
TEST_F(HomeReconnectTest, TheNetworkComingBackDuringACallReopensTheSocketAndRegistersOnce) {
    signInWithAccount();
    open();
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return socket->connectCalls == 1;
    }));
    socket->open();
    settle();
    ASSERT_EQ(sentWith(QStringLiteral("REGISTER ")).size(), 1);
    acceptRegister();
    ring();
    ASSERT_TRUE(calls->displayedCall());
    answerAndConfirm();
    ASSERT_TRUE(confirmed());

    // The network goes: the socket closes, and the report of no network is not a return.
    connectivity.report({ConnectionKind::none});
    socket->fail(1006, QStringLiteral("network gone"));
    settle();
    ASSERT_EQ(socket->state(), FakeSocket::State::Closed);
    EXPECT_EQ(socket->connectCalls, 1);
    EXPECT_FALSE(told().contains(QStringLiteral("Connexion rétablie !")));

    // It comes back: the same socket opens again and the agent registers anew.
    connectivity.report({ConnectionKind::wifi});
    settle();
    EXPECT_EQ(told().count(QStringLiteral("Connexion rétablie !")), 1);
    EXPECT_EQ(socket->connectCalls, 2);
    ASSERT_EQ(socket->state(), FakeSocket::State::Connecting);
    // A second report while the attempt runs opens nothing more.
    connectivity.report({ConnectionKind::wifi});
    settle();
    EXPECT_EQ(socket->connectCalls, 2);
    socket->open();
    settle();
    EXPECT_EQ(sentWith(QStringLiteral("REGISTER ")).size(), 2);
    acceptRegister();

    // The transport's retry comes due on a live connection, and the call service was
    // neither restarted nor given a second socket.
    clock.advance(10000);
    settle();
    EXPECT_EQ(socket->connectCalls, 2);
    EXPECT_EQ(sentWith(QStringLiteral("REGISTER ")).size(), 2);
    EXPECT_EQ(layer->starts, 1);
    EXPECT_EQ(socketsMade, 1);
    EXPECT_TRUE(confirmed());
}

} // namespace
} // namespace calvoro
