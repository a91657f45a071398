// Call sessions against sipp over TCP, with the SDP of the scripted peer connection:
// sipp as the callee of the agent's calls, and sipp as the caller (the server the
// agent connects to, which then calls it over the same connection).

#include "sip/rtc_session/session_fixture.h"

#include "sip/transport/tcp_socket.h"
#include "sip/ua/request_sender.h"
#include "support/sipp_fixture.h"
#include "support/wait_until.h"

namespace calvoro::sip::testing {
namespace {

using calvoro::testing::SippFixture;
using calvoro::testing::waitUntil;

constexpr int kDeadline = 20000;

class SessionSippItest : public ::testing::Test {
protected:
    QtTimerService timers;
    FakePeerConnectionFactory factory{timers};
    FakeUserMedia media{timers};
    FakeHooks hooks;
    std::unique_ptr<SippFixture> sipp;
    std::unique_ptr<UA> ua;
    std::vector<std::shared_ptr<SessionRecord>> records;
    // The length of the scenario's <pause/> without its own; -1: sipp's default.
    int sippPauseMs = -1;

    void SetUp() override { factory.gatherMode = FakePeerConnection::GatherMode::Auto; }

    // Starts sipp with the scenario as a server and the agent connected to it.
    void start(const QString& scenario, const QList<QPair<QString, QString>>& keys = {}) {
        sipp = std::make_unique<SippFixture>(scenario, 30);
        for (const auto& key : keys)
            sipp->setKey(key.first, key.second);
        if (sippPauseMs >= 0) sipp->setDefaultPauseMs(sippPauseMs);
        ASSERT_TRUE(sipp->start()) << sipp->error().toStdString();
        Settings s;
        s.uri = QStringLiteral("sip:alice@calvoro.test");
        s.password = QStringLiteral("pw-sipp");
        s.register_ = false;
        s.transport_type = TransportType::TCP;
        s.sockets = {std::make_shared<SIPUATcpSocket>(timers, QStringLiteral("127.0.0.1"),
                                                      QString::number(sipp->port()))};
        ua = std::make_unique<UA>(timers, s, callServices(&factory, &media, &hooks));
        ua->on<EventNewRTCSession>(this, [this](const EventNewRTCSession& e) {
            auto record = std::make_shared<SessionRecord>();
            records.push_back(record);
            recordEvents(this, e.session.lock(), *record, *ua);
        });
        ua->start();
        ASSERT_TRUE(waitUntil([&] { return ua->isConnected(); }, kDeadline));
    }

    void TearDown() override {
        if (ua) ua->stop();
        if (sipp) sipp->stop();
    }

    std::shared_ptr<RTCSession> dial() {
        CallOptions options;
        options.mediaConstraints =
            QVariantMap{{QStringLiteral("audio"), true}, {QStringLiteral("video"), false}};
        return call(*ua, QStringLiteral("sip:bob@127.0.0.1"), options);
    }
    SessionRecord& record(std::size_t i = 0) { return *records.at(i); }
    bool ended(std::size_t i = 0) {
        return records.size() > i &&
               (record(i).events.contains("ended") || record(i).events.contains("failed"));
    }
    // sipp played its whole scenario.
    void expectScenarioDone() {
        ASSERT_TRUE(sipp->waitForExit(kDeadline)) << sipp->diagnostics().toStdString();
        EXPECT_EQ(sipp->exitCode(), 0) << sipp->diagnostics().toStdString();
    }
    // What the agent sent to sipp, in order: request methods and response status lines.
    QStringList agentSent() const {
        QStringList out;
        for (const auto& message : sipp->messages()) {
            if (!message.received) continue;
            const QString line = message.startLine();
            out << (line.startsWith(QLatin1String("SIP/2.0")) ? line : line.section(QLatin1Char(' '), 0, 0));
        }
        return out;
    }
    QString agentMessage(const QString& startPrefix) const {
        for (const auto& message : sipp->messages())
            if (message.received && message.startLine().startsWith(startPrefix)) return message.text;
        return {};
    }
};

// ---------------------------------------------------------------------------
// sipp as the callee

TEST_F(SessionSippItest, CalleeRingsAnswersAndTheAgentHangsUp) {
    start(QStringLiteral("callee_answer.xml"));
    auto s = dial();
    ASSERT_TRUE(waitUntil([&] { return s->status() == RTCSession::STATUS_CONFIRMED; }, kDeadline))
        << sipp->diagnostics().toStdString();
    ASSERT_TRUE(waitUntil([&] { return record().events.contains("confirmed"); }, kDeadline));
    EXPECT_EQ(record().events, (QStringList{"stream:local", "connecting", "sending", "progress180",
                                            "stream:remote", "accepted", "confirmed"}));
    EXPECT_EQ(hooks.ringBacks, 2) << "each 180 starts the ring-back, the one without To tag too";
    s->terminate();
    expectScenarioDone();
    EXPECT_EQ(agentSent(), (QStringList{"INVITE", "ACK", "BYE"}));
}

TEST_F(SessionSippItest, EarlyMediaThenOkOnThatDialogThenTheCalleeHangsUp) {
    start(QStringLiteral("callee_early_media.xml"));
    auto s = dial();
    expectScenarioDone();
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kDeadline));
    EXPECT_EQ(record().events.mid(3),
              (QStringList{"progress183", "stream:remote", "accepted", "confirmed", "ended"}));
    EXPECT_EQ(record().originator, "remote");
    EXPECT_EQ(record().cause, ErrorCause(200, QStringLiteral("Terminated"), QStringLiteral("BYE Received")));
    EXPECT_TRUE(factory.made().front().expired()) << "released at the end";
}

TEST_F(SessionSippItest, BusyCalleeFailsTheCallWithItsCode) {
    start(QStringLiteral("callee_busy.xml"));
    auto s = dial();
    expectScenarioDone();
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kDeadline));
    EXPECT_EQ(record().events.last(), "failed");
    EXPECT_EQ(record().originator, "remote");
    EXPECT_EQ(record().cause, ErrorCause(486, QStringLiteral("Busy"), QStringLiteral("Busy Here")));
}

TEST_F(SessionSippItest, ARepeatedOkIsAcknowledgedAgain) {
    start(QStringLiteral("callee_repeated_ok.xml"));
    auto s = dial();
    ASSERT_TRUE(waitUntil([&] { return agentSent().count("ACK") == 2; }, kDeadline))
        << sipp->diagnostics().toStdString();
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    s->terminate();
    expectScenarioDone();
}

TEST_F(SessionSippItest, ASecondBranchIsAcknowledgedAndEndedTheFirstKept) {
    start(QStringLiteral("callee_fork.xml"));
    auto s = dial();
    // INVITE, ACK (A), ACK (B), BYE (B)
    ASSERT_TRUE(waitUntil([&] { return agentSent().size() >= 4; }, kDeadline))
        << sipp->diagnostics().toStdString();
    EXPECT_EQ(agentSent(), (QStringList{"INVITE", "ACK", "ACK", "BYE"}));
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    EXPECT_TRUE(s->dialog()->id().remote_tag.startsWith("a"));
    s->terminate();
    expectScenarioDone();
}

TEST_F(SessionSippItest, AnOkWithoutSdpIsAcknowledgedAndEndedWithItsReason) {
    start(QStringLiteral("callee_ok_without_sdp.xml"));
    auto s = dial();
    expectScenarioDone();
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kDeadline));
    EXPECT_EQ(record().cause,
              ErrorCause(400, QStringLiteral("Bad Media Description"), QStringLiteral("Missing SDP")));
}

struct CancelCase {
    const char* name;
    bool afterProvisional; // else while the INVITE waits for its first response
};
class SessionSippCancelItest : public SessionSippItest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(SessionSippCancelItest, TheAgentCancelsItsCall) {
    sippPauseMs = 800;
    start(QStringLiteral("callee_cancel.xml"));
    auto s = dial();
    const auto awaited =
        GetParam().afterProvisional ? RTCSession::STATUS_1XX_RECEIVED : RTCSession::STATUS_INVITE_SENT;
    ASSERT_TRUE(waitUntil([&] { return s->status() == awaited; }, kDeadline));
    s->terminate();
    EXPECT_EQ(record().events.count("failed"), 1);
    EXPECT_EQ(record().cause,
              ErrorCause(100, QStringLiteral("Canceled"), QStringLiteral("Canceled by local")));
    expectScenarioDone();
    EXPECT_EQ(agentSent().filter("CANCEL").size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, SessionSippCancelItest,
                         ::testing::Values(CancelCase{"BeforeTheFirstProvisional", false},
                                           CancelCase{"AfterTheFirstProvisional", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionSippItest, AnOkCrossingTheCancelIsAcknowledgedAndEnded) {
    sippPauseMs = 0;
    start(QStringLiteral("callee_cancel_crossing_ok.xml"));
    auto s = dial();
    ASSERT_TRUE(waitUntil([&] { return s->status() == RTCSession::STATUS_1XX_RECEIVED; }, kDeadline));
    s->terminate();
    expectScenarioDone();
    EXPECT_EQ(record().events.count("failed"), 1);
}

} // namespace
} // namespace calvoro::sip::testing
