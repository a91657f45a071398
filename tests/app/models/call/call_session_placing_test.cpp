// The call layer places and answers calls itself: each waits for the agent's
// registration, which it hears as a fact (never by polling), bounded for a call
// placed; an answer whose registration comes late still goes while its call rings.
#include "app/i18n/l10n.h"
#include "app/models/call/call_session.h"
#include "call_session_fixture.h"
#include "support/task_probe.h"

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::CallStateEnum;
using sip::RegistrationStateEnum;
using testing::CallSessionTest;
using testing::ScriptedSipCall;
using testing::ScriptedSipFacade;

class CallPlacingTest : public CallSessionTest {
protected:
    QString connectionError() const {
        return lookupL10n(ui.locale).anErrorOccurredWhenConnectingToPhoneServer();
    }
    CallDataPtr record(const QString& number) {
        auto data = std::make_shared<CallData>();
        data->uuid = QStringLiteral("out-") + number;
        data->deviceToCall = number;
        data->voiceOnly = true;
        data->hasInitiateCall = true;
        data->hasAccepted = false;
        return data;
    }
};

TEST_F(CallPlacingTest, ACallLeavesTheMomentTheRegistrationIsHeard) {
    ScriptedSipFacade& facade = start();
    QCoro::waitFor(session->startOutgoingCall(record(QStringLiteral("0612"))));
    EXPECT_TRUE(session->hasCallStarted()); // the view shows while the wait runs
    clock.advance(CallSession::kRegistrationWaitMs - 1);
    EXPECT_TRUE(facade.callRequests.empty());
    facade.reportRegistration(RegistrationStateEnum::REGISTERED);
    // No look every so often: the fact wakes the wait on the clock's next turn.
    clock.runDue();
    EXPECT_EQ(facade.operations.filter(QStringLiteral("call")), QStringList{"call 0612"});
    EXPECT_TRUE(ui.snackBars.isEmpty());
}

TEST_F(CallPlacingTest, AtTheBoundTheCallIsGivenUpToldAndNeverPlacedLater) {
    ScriptedSipFacade& facade = start();
    QCoro::waitFor(session->startOutgoingCall(record(QStringLiteral("0612"))));
    clock.advance(CallSession::kRegistrationWaitMs);
    EXPECT_EQ(ui.snackBars, QStringList{connectionError()});
    EXPECT_FALSE(session->hasCallStarted());
    EXPECT_FALSE(session->outgoingCallData());
    facade.reportRegistration(RegistrationStateEnum::REGISTERED);
    clock.advance(1000);
    EXPECT_TRUE(facade.callRequests.empty());
}

// Without any call service the view does not stay open over the pages: the bound
// gives the call up with its message.
TEST_F(CallPlacingTest, WithoutAFacadeTheCallViewGoesWithAMessage) {
    QCoro::waitFor(session->startOutgoingCall(record(QStringLiteral("0612"))));
    ASSERT_TRUE(session->hasCallStarted());
    clock.advance(CallSession::kRegistrationWaitMs);
    EXPECT_FALSE(session->hasCallStarted());
    EXPECT_EQ(ui.snackBars, QStringList{connectionError()});
}

// The agent of a restarted service has registered nothing yet, whatever the last
// one had: the call waits for the new one.
TEST_F(CallPlacingTest, ACallRightAfterARestartWaitsForTheNewAgent) {
    ScriptedSipFacade& first = start();
    first.reportRegistration(RegistrationStateEnum::REGISTERED);
    ASSERT_TRUE(session->isRegistered());
    ScriptedSipFacade& second = start();
    ASSERT_NE(&first, &second);
    EXPECT_FALSE(session->isRegistered());
    QCoro::waitFor(session->startOutgoingCall(record(QStringLiteral("0612"))));
    clock.advance(500);
    EXPECT_TRUE(second.callRequests.empty());
    EXPECT_TRUE(first.callRequests.empty());
    second.reportRegistration(RegistrationStateEnum::REGISTERED);
    clock.runDue();
    EXPECT_EQ(second.operations.filter(QStringLiteral("call")), QStringList{"call 0612"});
    EXPECT_TRUE(first.callRequests.empty());
}

TEST_F(CallPlacingTest, ADroppedServiceLeavesNoRegistrationBehind) {
    ScriptedSipFacade& facade = start();
    facade.reportRegistration(RegistrationStateEnum::REGISTERED);
    auto clearing = testing::probe(session->clearSipUA(true));
    clock.runDue();
    ASSERT_TRUE(clearing.done());
    EXPECT_FALSE(session->isRegistered());
    EXPECT_FALSE(session->registrationState());
}

struct LateAnswerCase {
    const char* name;
    // When the registration comes, after the answer was asked.
    int registeredAfterMs;
    // The call stops ringing (its caller gave up) this long after the ask; none: it rings on.
    std::optional<int> endsAfterMs;
    bool answered;
    bool told;
};

void PrintTo(const LateAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class CallLateAnswerTest : public CallPlacingTest, public ::testing::WithParamInterface<LateAnswerCase> {};

TEST_P(CallLateAnswerTest, AnAnswerGoesWhenTheRegistrationComesWhileTheCallRings) {
    const LateAnswerCase& c = GetParam();
    ScriptedSipFacade& facade = start();
    auto call = ring(facade, QStringLiteral("in-1"));
    session->answerCall(call);
    int elapsed = 0;
    auto until = [&](int at) {
        clock.advance(at - elapsed);
        elapsed = at;
    };
    const bool endsFirst = c.endsAfterMs && *c.endsAfterMs < c.registeredAfterMs;
    if (endsFirst) {
        until(*c.endsAfterMs);
        facade.report(call, CallStateEnum::FAILED, 487);
    }
    until(c.registeredAfterMs);
    EXPECT_TRUE(call->operations.isEmpty()) << "nothing before the registration";
    facade.reportRegistration(RegistrationStateEnum::REGISTERED);
    clock.runDue();
    EXPECT_EQ(call->operations.contains(QStringLiteral("answer")), c.answered)
        << call->operations.join(',').toStdString();
    EXPECT_EQ(ui.snackBars.contains(connectionError()), c.told) << ui.snackBars.join('|').toStdString();
    EXPECT_LE(ui.snackBars.count(connectionError()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Registrations, CallLateAnswerTest,
    ::testing::Values(LateAnswerCase{"WithinTheBound", 5000, std::nullopt, true, false},
                      LateAnswerCase{"PastTheBound", 25000, std::nullopt, true, true},
                      LateAnswerCase{"StoppedRingingBeforeTheBound", 15000, 4000, false, false},
                      LateAnswerCase{"StoppedRingingPastTheBound", 15000, 12000, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A call that got answered elsewhere meanwhile (confirmed) is not answered again.
TEST_F(CallPlacingTest, AnAnswerForACallNoLongerRingingIsDropped) {
    ScriptedSipFacade& facade = start();
    auto call = ring(facade, QStringLiteral("in-1"));
    session->answerCall(call);
    facade.report(call, CallStateEnum::CONFIRMED);
    facade.reportRegistration(RegistrationStateEnum::REGISTERED);
    clock.runDue();
    EXPECT_FALSE(call->operations.contains(QStringLiteral("answer")));
}

} // namespace
} // namespace calvoro
