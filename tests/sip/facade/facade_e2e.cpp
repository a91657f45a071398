// Three facades on one exchange, with real media: a call, hold and resume both
// ways, mute, DTMF, a blind and an attended transfer, and everyone hanging up. One
// exchange and the same three agents serve every step, in order.
#include "support/facade_agents.h"

#include "sip/rtc_session/refer_events.h"
#include "sip/rtc_session/refer_subscriber.h"
#include "sip/ua/ua.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

namespace calvoro::testing {
namespace {

using namespace calvoro::sip;

constexpr int kDeadline = 30000;

std::uint64_t received(const std::shared_ptr<FacadeCallRecord>& record) {
    const auto stats = FacadeAgents::stats(record->call);
    return stats ? stats->packetsReceived : 0;
}

double level(const std::shared_ptr<FacadeCallRecord>& record) {
    const auto stats = FacadeAgents::stats(record->call);
    return stats ? stats->audioLevel : 0;
}

// Packets keep arriving: at least `packets` more than now.
bool receiving(const std::shared_ptr<FacadeCallRecord>& record, std::uint64_t packets = 25) {
    const std::uint64_t from = received(record);
    return waitUntil([&] { return received(record) >= from + packets; }, kDeadline);
}

// No packet arrived for a whole second (the count read again and again until it
// stands still that long).
bool silent(const std::shared_ptr<FacadeCallRecord>& record) {
    std::uint64_t last = received(record);
    QElapsedTimer still;
    still.start();
    return waitUntil(
        [&] {
            const std::uint64_t now = received(record);
            if (now != last) {
                last = now;
                still.restart();
            }
            return still.elapsed() >= 1000;
        },
        kDeadline);
}

// Both ends of a new call from `from` to `to` are confirmed and hear each other's
// stream.
bool connected(FacadeAgent& from, FacadeAgent& to, std::shared_ptr<FacadeCallRecord>& out,
               std::shared_ptr<FacadeCallRecord>& in, std::size_t toCallsBefore) {
    out = from.lastCall();
    const bool up = waitUntil(
        [&] {
            if (to.calls().size() <= toCallsBefore) return false;
            in = to.lastCall();
            return out->has(QStringLiteral("CONFIRMED")) && in->has(QStringLiteral("CONFIRMED")) &&
                   out->has(QStringLiteral("STREAM remote")) && in->has(QStringLiteral("STREAM remote"));
        },
        kDeadline);
    return up && in;
}

TEST(FacadeE2e, ThreeAgentsCallHoldMuteSendTonesTransferAndHangUp) {
    FacadeAgents agents(3);
    ASSERT_TRUE(agents.start()) << agents.error().toStdString();
    FacadeAgent& a = agents.agent(0);
    FacadeAgent& b = agents.agent(1);
    FacadeAgent& c = agents.agent(2);
    b.autoAnswer = true;
    c.autoAnswer = true;
    auto context = [&] { return agents.kamailio().logTail().toStdString(); };

    // 1. A calls B; B answers from its listener; media flows both ways.
    std::shared_ptr<FacadeCallRecord> ab, ba;
    ASSERT_TRUE(a.place(b.user()));
    ASSERT_TRUE(connected(a, b, ab, ba, 0)) << context();
    EXPECT_EQ(ab->states.value(0), QStringLiteral("CALL_INITIATION"));
    EXPECT_TRUE(ba->has(QStringLiteral("STREAM local")));
    EXPECT_TRUE(receiving(ab));
    EXPECT_TRUE(receiving(ba));

    // 2. A holds and resumes, then B holds and resumes A. The held side answers
    // receive-only, so its packets to the holder stop; the holder's own track is off,
    // so the held side hears silence; both come back at the resume.
    auto holdAndResume = [&](const std::shared_ptr<FacadeCallRecord>& holder,
                             const std::shared_ptr<FacadeCallRecord>& held) {
        ASSERT_TRUE(waitUntil([&] { return level(held) > 0.01; }, kDeadline));
        const double heard = level(held);
        const qsizetype unholds = held->states.count(QStringLiteral("UNHOLD"));
        holder->call->hold();
        ASSERT_TRUE(waitUntil([&] { return held->has(QStringLiteral("HOLD remote")); }, kDeadline))
            << context();
        EXPECT_TRUE(holder->has(QStringLiteral("HOLD local")));
        EXPECT_TRUE(silent(holder));
        EXPECT_TRUE(waitUntil([&] { return level(held) < heard / 10; }, kDeadline)) << level(held);
        holder->call->unhold();
        ASSERT_TRUE(
            waitUntil([&] { return held->states.count(QStringLiteral("UNHOLD")) > unholds; }, kDeadline));
        EXPECT_TRUE(receiving(holder));
        EXPECT_TRUE(waitUntil([&] { return level(held) > heard / 2; }, kDeadline)) << level(held);
    };
    {
        SCOPED_TRACE("A holds B");
        holdAndResume(ab, ba);
    }
    {
        SCOPED_TRACE("B holds A");
        holdAndResume(ba, ab);
    }

    // 3. A mutes and unmutes: B's audio level drops and comes back.
    {
        SCOPED_TRACE("mute");
        ASSERT_TRUE(waitUntil([&] { return level(ba) > 0.01; }, kDeadline));
        const double heard = level(ba);
        ab->call->mute(true, false);
        EXPECT_TRUE(ab->has(QStringLiteral("MUTED")));
        EXPECT_TRUE(waitUntil([&] { return level(ba) < heard / 10; }, kDeadline)) << level(ba);
        ab->call->unmute(true, false);
        EXPECT_TRUE(ab->has(QStringLiteral("UNMUTED")));
        EXPECT_TRUE(waitUntil([&] { return level(ba) > heard / 2; }, kDeadline)) << level(ba);
    }

    // 4. DTMF: B's session hears 1, 2 and # in order.
    ab->call->sendDTMF(QStringLiteral("12#"));
    EXPECT_TRUE(waitUntil([&] { return ba->tones == QStringLiteral("12#"); }, kDeadline))
        << ba->tones.toStdString();

    // 5. Blind transfer: A refers B to C; B reports REFER and calls C, who answers; A's
    // call ends after the NOTIFY of the 2xx.
    {
        SCOPED_TRACE("blind transfer");
        const std::size_t bCalls = b.calls().size();
        const std::size_t cCalls = c.calls().size();
        const std::shared_ptr<ReferSubscriber> subscriber = ab->call->refer(c.user());
        ASSERT_TRUE(subscriber);
        bool accepted = false;
        subscriber->on<EventReferAccepted>(&accepted, [&](const EventReferAccepted&) { accepted = true; });
        ASSERT_TRUE(waitUntil([&] { return ba->has(QStringLiteral("REFER")); }, kDeadline)) << context();
        ASSERT_TRUE(waitUntil([&] { return b.calls().size() > bCalls; }, kDeadline));
        std::shared_ptr<FacadeCallRecord> bc, cb;
        ASSERT_TRUE(connected(b, c, bc, cb, cCalls)) << context();
        EXPECT_EQ(bc->call->remote_identity(), c.user());
        EXPECT_TRUE(receiving(bc));
        EXPECT_TRUE(receiving(cb));
        ASSERT_TRUE(waitUntil([&] { return ab->over() && ba->over(); }, kDeadline)) << context();
        EXPECT_TRUE(accepted);
        EXPECT_TRUE(ab->has(QStringLiteral("ENDED local")));
        EXPECT_TRUE(ba->has(QStringLiteral("ENDED remote")));
        subscriber->removeListeners(&accepted);

        bc->call->hangup({});
        ASSERT_TRUE(waitUntil([&] { return bc->over() && cb->over(); }, kDeadline));
    }

    // 6. Attended transfer: A calls B, then C to transfer B to; A holds B and refers it
    // to C with a Replaces of the A-C call. C finds that dialog and takes B's INVITE
    // over without ringing: it answers, ends its call with A by a BYE, and A ends its
    // held call with B once the NOTIFY reports the 200. B and C talk.
    std::shared_ptr<FacadeCallRecord> ab2, ba2, ac, ca, transfer, taken;
    {
        SCOPED_TRACE("attended transfer");
        std::size_t before = b.calls().size();
        ASSERT_TRUE(a.place(b.user()));
        ASSERT_TRUE(connected(a, b, ab2, ba2, before)) << context();
        before = c.calls().size();
        ASSERT_TRUE(a.place(c.user(), ab2->call));
        ASSERT_TRUE(connected(a, c, ac, ca, before)) << context();
        EXPECT_EQ(ac->call->callToTransfer(), ab2->call);

        const std::size_t bCalls = b.calls().size();
        const std::size_t cCalls = c.calls().size();
        const std::shared_ptr<ReferSubscriber> subscriber = ab2->call->attendedRefer(*ac->call);
        ASSERT_TRUE(subscriber);
        bool accepted = false;
        subscriber->on<EventReferAccepted>(&accepted, [&](const EventReferAccepted&) { accepted = true; });
        ASSERT_TRUE(waitUntil([&] { return ba2->has(QStringLiteral("REFER")); }, kDeadline)) << context();
        ASSERT_TRUE(
            waitUntil([&] { return b.calls().size() > bCalls && c.calls().size() > cCalls; }, kDeadline))
            << context();
        transfer = b.lastCall();
        taken = c.lastCall();
        ASSERT_TRUE(waitUntil([&] { return accepted; }, kDeadline)) << context();
        subscriber->removeListeners(&accepted);
        // C never showed the new call ringing: its first state is the confirmation.
        ASSERT_FALSE(taken->states.isEmpty());
        EXPECT_EQ(taken->states.front(), QStringLiteral("CONFIRMED"))
            << taken->states.join(' ').toStdString();
        EXPECT_TRUE(transfer->has(QStringLiteral("CONFIRMED"))) << transfer->states.join(' ').toStdString();
        // C ended the replaced call with a BYE; A ended the held one.
        ASSERT_TRUE(
            waitUntil([&] { return ca->over() && ac->over() && ab2->over() && ba2->over(); }, kDeadline))
            << context();
        EXPECT_TRUE(ca->has(QStringLiteral("ENDED local"))) << ca->states.join(' ').toStdString();
        EXPECT_TRUE(ac->has(QStringLiteral("ENDED remote"))) << ac->states.join(' ').toStdString();
        EXPECT_TRUE(ab2->has(QStringLiteral("ENDED local"))) << ab2->states.join(' ').toStdString();
        EXPECT_EQ(a.liveCalls(), 0u);
        EXPECT_EQ(c.liveCalls(), 1u);
        EXPECT_TRUE(receiving(transfer));
        EXPECT_TRUE(receiving(taken));
        EXPECT_FALSE(transfer->over());
        EXPECT_FALSE(taken->over());
    }

    // 7. Everyone hangs up: each side sees ENDED, nothing is left, and every agent
    // unregisters at its stop.
    transfer->call->hangup({});
    ASSERT_TRUE(waitUntil([&] { return a.liveCalls() + b.liveCalls() + c.liveCalls() == 0; }, kDeadline))
        << context();
    for (const auto& record : {ab2, ba2, ac, ca, transfer, taken})
        EXPECT_TRUE(record->has(QStringLiteral("ENDED"))) << record->states.join(' ').toStdString();
    for (FacadeAgent* agent : {&a, &b, &c}) {
        EXPECT_TRUE(agent->facade().calls().empty()) << agent->user().toStdString();
        EXPECT_TRUE(waitUntil([&] { return agent->facade().ua()->sessionCount() == 0; }, kDeadline))
            << agent->user().toStdString();
        EXPECT_EQ(agent->facade().ua()->dialogCount(), 0u) << agent->user().toStdString();
    }
    ASSERT_TRUE(agents.stopAll());
    for (FacadeAgent* agent : {&a, &b, &c}) {
        ASSERT_FALSE(agent->registrations.empty());
        EXPECT_EQ(agent->registrations.back().state, RegistrationStateEnum::UNREGISTERED)
            << agent->user().toStdString();
        EXPECT_FALSE(agent->facade().connected());
    }
    EXPECT_TRUE(waitUntil([] { return platform::WebRtcEngine::livePipelines() == 0; }, kDeadline))
        << platform::WebRtcEngine::livePipelines();
}

// A hang-up ends the far end's call by its BYE, never by the far end giving up on the
// media first ("RTP Timeout", 408) once our sockets close: ten calls each way, the
// caller hanging up once audio flows both ways.
TEST(FacadeHangUpE2e, AHangUpEndsTheFarEndsCallByItsByeEachWay) {
    FacadeAgents agents(2);
    ASSERT_TRUE(agents.start()) << agents.error().toStdString();
    for (int from : {0, 1}) {
        FacadeAgent& caller = agents.agent(from);
        FacadeAgent& callee = agents.agent(1 - from);
        caller.autoAnswer = false;
        callee.autoAnswer = true;
        for (int call = 1; call <= 10; ++call) {
            SCOPED_TRACE(caller.user().toStdString() + " hangs up, call " + std::to_string(call));
            const std::size_t before = callee.calls().size();
            ASSERT_TRUE(caller.place(callee.user()));
            std::shared_ptr<FacadeCallRecord> out, in;
            ASSERT_TRUE(connected(caller, callee, out, in, before));
            ASSERT_TRUE(receiving(out));
            ASSERT_TRUE(receiving(in));
            out->call->hangup({});
            ASSERT_TRUE(waitUntil([&] { return out->over() && in->over(); }, kDeadline));
            const std::string heard = in->states.join(' ').toStdString();
            EXPECT_TRUE(out->has(QStringLiteral("ENDED local"))) << out->states.join(' ').toStdString();
            EXPECT_TRUE(in->has(QStringLiteral("ENDED remote"))) << heard;
            EXPECT_FALSE(in->has(QStringLiteral("ENDED remote 408")) ||
                         in->has(QStringLiteral("ENDED local")))
                << heard;
            EXPECT_EQ(in->states.join(' ').indexOf(QStringLiteral("RTP Timeout")), -1) << heard;
        }
    }
    EXPECT_TRUE(agents.stopAll());
}

} // namespace
} // namespace calvoro::testing
