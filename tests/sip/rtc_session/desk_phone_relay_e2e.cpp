// Calls between an agent with webrtcbin media and an ordinary desk phone (baresip:
// plain RTP, answering at once, a 660 Hz tone for its microphone, recording what it
// hears), through Kamailio and the media relay a hosted exchange puts between them
// (rtpengine: ICE, DTLS-SRTP and rtcp-mux toward the agent, plain RTP toward the
// phone, no transcoding). The agent's tone is 440 Hz. Real media both ways: the
// agent's packets and decoded level, the phone's recording.

#include "platform/webrtc/webrtc_engine.h"
#include "sip/rtc_session/rtc_session.h"
#include "support/agent_harness.h"
#include "support/media_relay_fixture.h"
#include "support/printers.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace calvoro::testing {
namespace {

using namespace calvoro::sip;

// Generous: media on a loaded machine.
constexpr int kDeadline = 30000;
constexpr int kT1Ms = 100;
// A tone is heard above this level (0..1); silence stays below the second.
constexpr double kHeard = 0.02;
constexpr double kSilent = 0.005;

class DeskPhoneRelayE2e : public ::testing::Test {
protected:
    RtpEngineFixture relay;
    std::unique_ptr<AgentHarness> harness;
    DeskPhoneFixture phone;

    // The relay, the exchange with it, alice's agent, and bob's account on the phone.
    void startAll(const QStringList& phoneCodecs, bool relayDtlsPassive = false) {
        ASSERT_EQ(platform::WebRtcEngine::livePipelines(), 0);
        ASSERT_TRUE(relay.start()) << relay.error().toStdString();
        KamailioFixture::Options options;
        options.mediaRelay = relay.controlSocket();
        options.relayDtlsPassive = relayDtlsPassive;
        harness = std::make_unique<AgentHarness>(options);
        ASSERT_TRUE(harness->start()) << harness->error().toStdString();
        harness->addAgent(0, [](Settings& s) { s.t1_ms = kT1Ms; });
        ASSERT_TRUE(harness->waitRegistered(kDeadline)) << harness->error().toStdString();
        DeskPhoneFixture::Options desk;
        desk.user = harness->kamailio().accounts().at(1).user;
        desk.password = harness->kamailio().accounts().at(1).password;
        desk.realm = harness->realm();
        desk.proxyTcpPort = harness->kamailio().tcpPort();
        desk.codecs = phoneCodecs;
        ASSERT_TRUE(phone.start(desk)) << phone.error().toStdString() << "\n" << context();
    }

    void TearDown() override {
        phone.stop();
        harness.reset();
        relay.stop();
    }

    HarnessAgent& alice() { return *harness->agents().at(0); }

    std::string context() {
        QString out;
        if (harness) out += QStringLiteral("kamailio:\n") + harness->kamailio().logTail(20);
        out += QStringLiteral("\nrtpengine:\n") + relay.logTail(20);
        out += QStringLiteral("\nbaresip:\n") + phone.logTail(20);
        return out.toStdString();
    }

    // alice calls the phone, which answers at once.
    std::shared_ptr<RTCSession> callThePhone(HarnessCall*& call) {
        std::shared_ptr<RTCSession> session =
            alice().call(harness->kamailio().accounts().at(1).user, harness->realm());
        EXPECT_TRUE(waitUntil(
            [&] { return !alice().calls.empty() && alice().calls[0]->has(QStringLiteral("confirmed")); },
            kDeadline))
            << (alice().calls.empty() ? std::string() : alice().calls[0]->events.join(',').toStdString())
            << "\n"
            << context();
        call = alice().calls.empty() ? nullptr : alice().calls[0].get();
        return session;
    }

    // Audio both ways: the agent receives packets and decodes the phone's tone, the
    // phone's recording holds the agent's tone.
    void expectAudioBothWays(RTCSession& session) {
        ASSERT_TRUE(session.connection());
        std::optional<RTCStatsReport> stats;
        EXPECT_TRUE(waitUntil(
            [&] {
                stats = AgentHarness::stats(*session.connection());
                return stats && stats->packetsReceived >= 50 && stats->packetsSent >= 50 &&
                       stats->audioLevel > kHeard;
            },
            kDeadline))
            << "received " << (stats ? stats->packetsReceived : 0) << ", sent "
            << (stats ? stats->packetsSent : 0) << ", level " << (stats ? stats->audioLevel : 0) << "\n"
            << context();
        EXPECT_TRUE(waitUntil([&] { return phone.recording().milliseconds() > 1500; }, kDeadline))
            << "the phone recorded " << phone.recording().milliseconds() << " ms\n"
            << context();
        double heard = 0;
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto r = phone.recording();
                heard = r.level(r.milliseconds() - 500);
                return heard > kHeard;
            },
            kDeadline))
            << "the phone's level " << heard << "\n"
            << context();
    }
};

// The phone offers Opus at 96, as desk phones do, and the relay keeps the number.
TEST_F(DeskPhoneRelayE2e, ThePhoneCallsUsWeAnswerAndItHangsUp) {
    startAll({QStringLiteral("opus/48000/2")});
    ASSERT_TRUE(phone.dial(QStringLiteral("sip:alice@") + harness->realm())) << context();
    ASSERT_TRUE(waitUntil([&] { return !alice().calls.empty(); }, kDeadline)) << context();
    HarnessCall* incoming = alice().calls[0].get();
    std::shared_ptr<RTCSession> session = incoming->session.lock();
    ASSERT_TRUE(session);
    ASSERT_TRUE(waitUntil(
        [&] {
            return session->connection() || incoming->has(QStringLiteral("progress180")) ||
                   session->status() == RTCSession::STATUS_WAITING_FOR_ANSWER;
        },
        kDeadline));
    session->answer(HarnessAgent::callOptions());
    ASSERT_TRUE(waitUntil([&] { return incoming->has(QStringLiteral("confirmed")); }, kDeadline))
        << incoming->events.join(',').toStdString() << "\n"
        << context();
    ASSERT_TRUE(session->connection() && session->connection()->remoteDescription());
    EXPECT_TRUE(session->connection()->remoteDescription()->sdp.contains(
        QLatin1String("a=rtpmap:96 opus/48000/2"), Qt::CaseInsensitive))
        << session->connection()->remoteDescription()->sdp.toStdString();
    expectAudioBothWays(*session);

    ASSERT_TRUE(phone.hangup());
    ASSERT_TRUE(waitUntil([&] { return incoming->over(); }, kDeadline)) << context();
    EXPECT_TRUE(incoming->has(QStringLiteral("ended")));
    EXPECT_EQ(incoming->originator, QStringLiteral("remote"));
}

TEST_F(DeskPhoneRelayE2e, WeCallThePhoneAndHangUp) {
    startAll({QStringLiteral("opus/48000/2"), QStringLiteral("PCMU"), QStringLiteral("PCMA")});
    HarnessCall* call = nullptr;
    std::shared_ptr<RTCSession> session = callThePhone(call);
    ASSERT_TRUE(call && session);
    expectAudioBothWays(*session);
    // Opus kept, since the phone has it.
    EXPECT_EQ(AgentHarness::stats(*session->connection())->codec, QStringLiteral("opus"));
    session->terminate();
    EXPECT_TRUE(waitUntil([&] { return phone.heard(QStringLiteral("CALL_CLOSED")); }, kDeadline))
        << context();
    EXPECT_TRUE(waitUntil([&] { return call->over(); }, kDeadline));
}

// Phones that take only one G.711 law: our offer has both after Opus, the relay
// passes it untranscoded, and the answer's codec is what we send.
class DeskPhoneG711E2e : public DeskPhoneRelayE2e, public ::testing::WithParamInterface<const char*> {};

TEST_P(DeskPhoneG711E2e, WeCallAPhoneThatTakesOnlyOneLaw) {
    const QString codec = QString::fromLatin1(GetParam());
    startAll({codec});
    HarnessCall* call = nullptr;
    std::shared_ptr<RTCSession> session = callThePhone(call);
    ASSERT_TRUE(call && session);
    expectAudioBothWays(*session);
    EXPECT_EQ(AgentHarness::stats(*session->connection())->codec, codec);
    session->terminate();
    EXPECT_TRUE(waitUntil([&] { return phone.heard(QStringLiteral("CALL_CLOSED")); }, kDeadline))
        << context();
}

INSTANTIATE_TEST_SUITE_P(Laws, DeskPhoneG711E2e, ::testing::Values("PCMA", "PCMU"));

// The relay in its default DTLS role, its answers toward us saying DTLS=passive: it
// greets us with a ClientHello at once, before its answer, then answers
// setup:passive. Its early greeting does not end our own handshake, which it then
// serves: audio both ways.
TEST_F(DeskPhoneRelayE2e, ARelayThatGreetsEarlyAndAnswersDtlsPassiveStillCarriesTheCall) {
    startAll({QStringLiteral("opus/48000/2")}, true);
    HarnessCall* call = nullptr;
    std::shared_ptr<RTCSession> session = callThePhone(call);
    ASSERT_TRUE(call && session);
    ASSERT_TRUE(session->connection() && session->connection()->remoteDescription());
    EXPECT_TRUE(session->connection()->remoteDescription()->sdp.contains(QLatin1String("a=setup:passive")))
        << session->connection()->remoteDescription()->sdp.toStdString();
    expectAudioBothWays(*session);
    EXPECT_FALSE(call->over()) << (call->cause ? call->cause->cause.value_or(QString()).toStdString() : "");
    session->terminate();
    EXPECT_TRUE(waitUntil([&] { return phone.heard(QStringLiteral("CALL_CLOSED")); }, kDeadline))
        << context();
}

} // namespace
} // namespace calvoro::testing
