// Two agents in one process call each other through a real Kamailio over WSS, with
// webrtcbin peer connections (a test tone, ICE on 127.0.0.1): a call answered and
// hung up, a call rejected, a call canceled while it rings, a call held, resumed and
// muted. After each, the sessions are released, the agents' registries are empty and
// no pipeline is left.

#include "platform/webrtc/webrtc_engine.h"
#include "sip/message/sip_message.h"
#include "sip/rtc_session/rtc_session.h"
#include "sip/rtc_session/session_events.h"
#include "sip/transaction/transaction_base.h"
#include "sip/ua/ua.h"
#include "support/agent_harness.h"
#include "support/printers.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

namespace calvoro::testing {
namespace {

using namespace calvoro::sip;

// Generous: media on a loaded machine.
constexpr int kDeadline = 30000;
// The agents' T1, lowered: an answered call's INVITE transaction keeps the caller's
// session for 64 * T1 after the end (timer M), 32 s with the default T1. Every
// exchange here goes over loopback, far within the 6.4 s this leaves B and F.
constexpr int kT1Ms = 100;

class CallKamailioE2e : public ::testing::Test {
protected:
    AgentHarness harness;

    void SetUp() override {
        ASSERT_EQ(platform::WebRtcEngine::livePipelines(), 0);
        ASSERT_TRUE(harness.start()) << harness.error().toStdString();
        const auto shortT1 = [](Settings& s) { s.t1_ms = kT1Ms; };
        harness.addAgent(0, shortT1);
        harness.addAgent(1, shortT1);
        ASSERT_TRUE(harness.waitRegistered(kDeadline)) << harness.error().toStdString();
    }

    HarnessAgent& alice() { return *harness.agents().at(0); }
    HarnessAgent& bob() { return *harness.agents().at(1); }

    std::string context() { return harness.kamailio().logTail(30).toStdString(); }

    // alice calls bob and waits until bob's session rings.
    std::shared_ptr<RTCSession> ring(HarnessCall*& outgoing, HarnessCall*& incoming) {
        std::shared_ptr<RTCSession> session = alice().call(bob().user(), harness.realm());
        EXPECT_TRUE(waitUntil(
            [&] {
                return !bob().calls.empty() && !alice().calls.empty() &&
                       alice().calls[0]->has(QStringLiteral("progress180"));
            },
            kDeadline))
            << context();
        outgoing = alice().calls.empty() ? nullptr : alice().calls[0].get();
        incoming = bob().calls.empty() ? nullptr : bob().calls[0].get();
        return session;
    }

    // Which agents' sessions are still held, with their holders' count and status.
    QString aliveSessions() {
        QStringList alive;
        for (HarnessAgent* agent : {&alice(), &bob()})
            for (const auto& call : agent->calls)
                if (const auto session = call->session.lock())
                    alive << agent->user() + QStringLiteral(":%1 uses, status %2")
                                                 .arg(session.use_count() - 1)
                                                 .arg(int(session->status()));
        return alive.join(QStringLiteral("; "));
    }

    // Both sessions closed, the agents' registries empty, no pipeline left; then
    // every session handle expires. `holdMs`: how long after the end a step in
    // flight may still hold a session (the INVITE transaction of an answered call
    // absorbs 2xx retransmissions for 64 * T1 and keeps its session until then).
    void expectReleased(std::shared_ptr<RTCSession>& outgoing, int holdMs = 0) {
        EXPECT_TRUE(outgoing->closed() || waitUntil([&] { return outgoing->closed(); }, kDeadline));
        outgoing.reset();
        EXPECT_TRUE(waitUntil(
            [&] {
                for (HarnessAgent* agent : {&alice(), &bob()})
                    if (agent->ua().sessionCount() != 0 || agent->ua().dialogCount() != 0) return false;
                return platform::WebRtcEngine::livePipelines() == 0;
            },
            kDeadline))
            << "sessions " << alice().ua().sessionCount() << "/" << bob().ua().sessionCount() << ", dialogs "
            << alice().ua().dialogCount() << "/" << bob().ua().dialogCount() << ", pipelines "
            << platform::WebRtcEngine::livePipelines();
        EXPECT_TRUE(waitUntil(
            [&] {
                for (HarnessAgent* agent : {&alice(), &bob()})
                    for (const auto& call : agent->calls)
                        if (!call->session.expired()) return false;
                return true;
            },
            holdMs + kDeadline))
            << "still held: " << aliveSessions().toStdString();
    }
};

TEST_F(CallKamailioE2e, ACallIsAnsweredCarriesMediaBothWaysAndEndsWithBye) {
    HarnessCall* outgoing = nullptr;
    HarnessCall* incoming = nullptr;
    std::shared_ptr<RTCSession> caller = ring(outgoing, incoming);
    ASSERT_TRUE(outgoing && incoming);

    // The exchange asked for credentials; the INVITE went again with them, and that
    // one became the session's request (a CANCEL would follow it).
    ASSERT_TRUE(caller->outgoingRequest());
    EXPECT_TRUE(caller->outgoingRequest()->hasHeader(QStringLiteral("proxy-authorization")));
    EXPECT_GE(alice().callLayer.ringBacks, 1);

    std::shared_ptr<RTCSession> callee = incoming->session.lock();
    ASSERT_TRUE(callee);
    EXPECT_EQ(callee->status(), RTCSession::STATUS_WAITING_FOR_ANSWER);
    std::optional<QString> answerError = QStringLiteral("pending");
    callee->answer(HarnessAgent::callOptions(),
                   [&](const std::optional<QString>& error) { answerError = error; });

    ASSERT_TRUE(waitUntil(
        [&] {
            return outgoing->has(QStringLiteral("confirmed")) && incoming->has(QStringLiteral("confirmed"));
        },
        kDeadline))
        << "caller " << outgoing->events.join(QLatin1Char(',')).toStdString() << "; callee "
        << incoming->events.join(QLatin1Char(',')).toStdString() << "\n"
        << context();
    EXPECT_FALSE(answerError) << answerError->toStdString();

    // ICE connects on loopback and the tone flows both ways.
    for (const std::shared_ptr<RTCSession>& session : {caller, callee}) {
        ASSERT_TRUE(session->connection());
        EXPECT_TRUE(waitUntil(
            [&] {
                const IceConnectionState state = session->connection()->iceConnectionState();
                return state == IceConnectionState::Connected || state == IceConnectionState::Completed;
            },
            kDeadline));
        std::uint64_t received = 0;
        EXPECT_TRUE(waitUntil(
            [&] {
                const std::optional<RTCStatsReport> stats = AgentHarness::stats(*session->connection());
                received = stats ? stats->packetsReceived : 0;
                return received >= 50;
            },
            kDeadline))
            << session->direction().toStdString() << " received " << received;
    }

    // bob hangs up.
    callee->terminate();
    callee.reset();
    ASSERT_TRUE(waitUntil([&] { return outgoing->over() && incoming->over(); }, kDeadline)) << context();
    EXPECT_TRUE(outgoing->has(QStringLiteral("ended")));
    EXPECT_EQ(outgoing->originator, QStringLiteral("remote"));
    EXPECT_TRUE(incoming->has(QStringLiteral("ended")));
    EXPECT_EQ(incoming->originator, QStringLiteral("local"));
    expectReleased(caller, transaction_timers::longTimer(kT1Ms));
}

// The media counters of one side of the call.
struct MediaProbe {
    const RTCSession& session;

    std::optional<RTCStatsReport> stats() const {
        return session.connection() ? AgentHarness::stats(*session.connection()) : std::nullopt;
    }
    std::uint64_t received() const {
        const auto report = stats();
        return report ? report->packetsReceived : 0;
    }
    // Waits until the received count grows by `packets`.
    bool flows(int packets = 25) const {
        const std::uint64_t from = received();
        return waitUntil([&] { return received() >= from + std::uint64_t(packets); }, kDeadline);
    }
    // Waits until the received count stays the same for 300 ms (a stream of 50
    // packets a second that has stopped).
    bool stops() const {
        std::uint64_t last = received();
        QElapsedTimer still;
        still.start();
        return waitUntil(
            [&] {
                const std::uint64_t now = received();
                if (now != last) {
                    last = now;
                    still.restart();
                }
                return still.elapsed() >= 300;
            },
            kDeadline);
    }
};

// One call for all of it, to save the set-up: alice holds and resumes, bob holds and
// resumes (his answers applied on webrtcbin), alice mutes and unmutes.
TEST_F(CallKamailioE2e, HoldResumeAndMuteMoveTheMediaAsTheDirectionsSay) {
    HarnessCall* outgoing = nullptr;
    HarnessCall* incoming = nullptr;
    std::shared_ptr<RTCSession> caller = ring(outgoing, incoming);
    ASSERT_TRUE(outgoing && incoming);
    std::shared_ptr<RTCSession> callee = incoming->session.lock();
    ASSERT_TRUE(callee);
    callee->answer(HarnessAgent::callOptions());
    ASSERT_TRUE(waitUntil(
        [&] {
            return outgoing->has(QStringLiteral("confirmed")) && incoming->has(QStringLiteral("confirmed"));
        },
        kDeadline))
        << context();
    const MediaProbe atAlice{*caller}, atBob{*callee};
    ASSERT_TRUE(atAlice.flows() && atBob.flows());

    // The holder keeps sending (its track silenced); the held side stops.
    ASSERT_TRUE(waitUntil([&] { return caller->hold(); }, kDeadline));
    EXPECT_TRUE(atAlice.stops()) << "bob stops sending to alice";
    EXPECT_TRUE(atBob.flows()) << "alice's silenced track still sends";
    ASSERT_TRUE(waitUntil([&] { return caller->unhold(); }, kDeadline)) << "the hold's answer applied";
    EXPECT_TRUE(atAlice.flows());
    EXPECT_TRUE(atBob.flows());

    ASSERT_TRUE(waitUntil([&] { return callee->hold(); }, kDeadline));
    EXPECT_TRUE(atBob.stops()) << "alice's packets stop reaching bob";
    EXPECT_TRUE(waitUntil([&] { return caller->isOnHold().remote; }, kDeadline));
    ASSERT_TRUE(waitUntil([&] { return callee->unhold(); }, kDeadline));
    EXPECT_TRUE(atBob.flows()) << "and flow again";
    EXPECT_TRUE(waitUntil([&] { return !caller->isOnHold().remote; }, kDeadline));
    EXPECT_TRUE(caller->status() == RTCSession::STATUS_CONFIRMED &&
                callee->status() == RTCSession::STATUS_CONFIRMED);

    // Muted, alice's tone leaves bob's level but her packets go on.
    double level = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto report = atBob.stats();
            level = report ? report->audioLevel : 0;
            return level > 0.05;
        },
        kDeadline))
        << "bob hears the tone at " << level;
    caller->mute();
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto report = atBob.stats();
            level = report ? report->audioLevel : 1;
            return level < 0.01;
        },
        kDeadline))
        << "bob's level stays at " << level;
    EXPECT_TRUE(atBob.flows()) << "no gap in the packets";
    caller->unmute();
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto report = atBob.stats();
            return report && report->audioLevel > 0.05;
        },
        kDeadline));

    caller->terminate();
    callee.reset();
    ASSERT_TRUE(waitUntil([&] { return outgoing->over() && incoming->over(); }, kDeadline)) << context();
    expectReleased(caller, transaction_timers::longTimer(kT1Ms));
}

TEST_F(CallKamailioE2e, ACallRejectedWithDeclineFailsAtTheCallerWithThatCode) {
    HarnessCall* outgoing = nullptr;
    HarnessCall* incoming = nullptr;
    std::shared_ptr<RTCSession> caller = ring(outgoing, incoming);
    ASSERT_TRUE(outgoing && incoming);
    std::shared_ptr<RTCSession> callee = incoming->session.lock();
    ASSERT_TRUE(callee);

    RTCSession::TerminateOptions reject;
    reject.status_code = 603;
    callee->terminate(reject);
    callee.reset();

    ASSERT_TRUE(waitUntil([&] { return outgoing->over() && incoming->over(); }, kDeadline)) << context();
    EXPECT_TRUE(outgoing->has(QStringLiteral("failed")));
    EXPECT_EQ(outgoing->originator, QStringLiteral("remote"));
    ASSERT_TRUE(outgoing->cause);
    EXPECT_EQ(outgoing->cause->status_code, 603);
    EXPECT_TRUE(incoming->has(QStringLiteral("failed")));
    EXPECT_EQ(incoming->originator, QStringLiteral("local"));
    expectReleased(caller);
}

TEST_F(CallKamailioE2e, ACallCanceledWhileRingingFailsAtTheCalleeAsCanceled) {
    HarnessCall* outgoing = nullptr;
    HarnessCall* incoming = nullptr;
    std::shared_ptr<RTCSession> caller = ring(outgoing, incoming);
    ASSERT_TRUE(outgoing && incoming);

    caller->terminate();

    ASSERT_TRUE(waitUntil([&] { return outgoing->over() && incoming->over(); }, kDeadline)) << context();
    EXPECT_TRUE(incoming->has(QStringLiteral("failed")));
    EXPECT_EQ(incoming->originator, QStringLiteral("remote"));
    ASSERT_TRUE(incoming->cause);
    EXPECT_EQ(incoming->cause->cause, QStringLiteral("Canceled"));
    EXPECT_TRUE(outgoing->has(QStringLiteral("failed")));
    EXPECT_EQ(outgoing->originator, QStringLiteral("local"));
    ASSERT_TRUE(outgoing->cause);
    EXPECT_EQ(outgoing->cause->cause, QStringLiteral("Canceled"));
    expectReleased(caller);
}

TEST_F(CallKamailioE2e, TonesSentByTheCallerReachTheCalleeInOrder) {
    HarnessCall* outgoing = nullptr;
    HarnessCall* incoming = nullptr;
    std::shared_ptr<RTCSession> caller = ring(outgoing, incoming);
    ASSERT_TRUE(outgoing && incoming);
    std::shared_ptr<RTCSession> callee = incoming->session.lock();
    ASSERT_TRUE(callee);
    QStringList tones;
    callee->on<EventNewDTMF>(this, [&](const EventNewDTMF& e) {
        if (e.request) tones << e.request->body().section(QStringLiteral("\r\n"), 0, 0);
    });
    callee->answer(HarnessAgent::callOptions());
    ASSERT_TRUE(waitUntil(
        [&] {
            return outgoing->has(QStringLiteral("confirmed")) && incoming->has(QStringLiteral("confirmed"));
        },
        kDeadline))
        << context();

    caller->sendDTMF(QStringLiteral("12#"));
    ASSERT_TRUE(waitUntil([&] { return tones.size() >= 3; }, kDeadline)) << context();
    EXPECT_EQ(tones, (QStringList{QStringLiteral("Signal=1"), QStringLiteral("Signal=2"),
                                  QStringLiteral("Signal=#")}));
    EXPECT_EQ(callee->status(), RTCSession::STATUS_CONFIRMED);
    EXPECT_EQ(caller->status(), RTCSession::STATUS_CONFIRMED);

    caller->terminate();
    callee->removeListeners(this);
    callee.reset();
    ASSERT_TRUE(waitUntil([&] { return outgoing->over() && incoming->over(); }, kDeadline)) << context();
    // The release of the sessions is the first test's business; the pipelines go at the end.
    caller.reset();
    EXPECT_TRUE(waitUntil([] { return platform::WebRtcEngine::livePipelines() == 0; }, kDeadline));
}

} // namespace
} // namespace calvoro::testing
