// Home's call view and call screen over the product's SIP stack, with sipp as the
// exchange over TCP: a call placed from a list and driven from the screen to its end,
// incoming calls answered and cancelled, a registrar that does not answer in time, a
// call the stack refuses, and a hundred calls that leave no widget behind. Time is
// the fake clock's: a wait for the network never moves it, so what a test measures
// on it is what the product waited.
#include "support/call_screen_sipp.h"
#include "support/printers.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::CallStateEnum;
using testing::callTimeSeconds;

class CallScreenSippTest : public testing::CallScreenSippFixture {};

TEST_F(CallScreenSippTest, ACallDialledWhileRegisteringLeavesOnRegistrationAndItsScreenDrivesItToTheEnd) {
    startExchange(QStringLiteral("registrar_call_controls.xml"), 2);
    openHome(false);
    // Dialled before anything of the registration was read (the clock has not run).
    ASSERT_FALSE(registered());
    run(state().callFromContact(QStringLiteral("0612"), QStringLiteral("Front Desk")));
    settle(); // the clock does not move: the wait for the registration goes on
    EXPECT_TRUE(viewShown()) << "the view waits for no answer";
    ASSERT_TRUE(screen());
    recordScreen();

    ASSERT_TRUE(pumpUntil([&] { return registered(); })) << sipp->diagnostics().toStdString();
    const qint64 registeredAt = clock.now();
    EXPECT_TRUE(agentSent().filter(QStringLiteral("INVITE")).isEmpty());
    // The wait hears the registration: the call leaves on the clock's next turn.
    clock.advance(0);
    ASSERT_TRUE(pumpUntil([&] { return agentSentCount(QStringLiteral("INVITE")) == 1; }))
        << sipp->diagnostics().toStdString();
    EXPECT_EQ(clock.now(), registeredAt);

    // 180 and 200: the timer runs on the fake clock.
    ASSERT_TRUE(pumpUntil([&] { return shownState() == CallStateEnum::CONFIRMED; }))
        << sipp->diagnostics().toStdString();
    clock.advance(1000);
    const int counted = callTimeSeconds(shownTime());
    clock.advance(2000);
    EXPECT_EQ(callTimeSeconds(shownTime()), counted + 2) << shownTime().toStdString();
    EXPECT_TRUE(buttons().contains(QStringLiteral("hangup")));
    EXPECT_FALSE(buttons().contains(QStringLiteral("accept")));

    // The keypad's keys go as INFO, one after the other (sipp checks the bodies).
    screen()->button(CallButton::keypad)->click();
    for (const char* key : {"0", "*", "#"})
        screen()->key(QLatin1String(key))->click();
    const QStringList before = buttons();
    const auto stateBefore = shownState();
    const QString name = screen()->nameLabel()->text();
    // After the third INFO's answer, sipp sends a malformed INFO and a sound one behind
    // it: once the sound one is answered, the malformed one has been read.
    ASSERT_TRUE(advanceUntil([&] { return sippSent(QStringLiteral("Signal=5")); }, 50))
        << sipp->diagnostics().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return agentSentCount(QStringLiteral("SIP/2.0 200 OK")) == 1; }))
        << agentSent().join(u',').toStdString();
    EXPECT_EQ(shownState(), stateBefore);
    EXPECT_EQ(buttons(), before);
    EXPECT_EQ(screen()->nameLabel()->text(), name);
    EXPECT_TRUE(viewShown());
    screen()->button(CallButton::back)->click();

    // Hold: a re-INVITE with a held offer; the screen offers Resume and the time stands.
    screen()->button(CallButton::hold)->click();
    ASSERT_TRUE(pumpUntil([&] { return buttons().contains(QStringLiteral("resume")); }))
        << sipp->diagnostics().toStdString();
    // The screen says HOLD from the offer on; the exchange's answer is awaited before
    // resuming (the stack refuses a re-INVITE while one is in progress).
    ASSERT_TRUE(pumpUntil([&] { return agentSentCount(QStringLiteral("ACK")) == 2; }))
        << agentSent().join(u',').toStdString();
    const int held = callTimeSeconds(shownTime());
    clock.advance(3000);
    EXPECT_EQ(callTimeSeconds(shownTime()), held);
    screen()->button(CallButton::resume)->click();
    const qint64 resumedAt = clock.now();
    ASSERT_TRUE(advanceUntil([&] { return agentSentCount(QStringLiteral("ACK")) == 3; }, 10))
        << agentSent().join(u',').toStdString();
    EXPECT_TRUE(buttons().contains(QStringLiteral("hold"))) << buttons().join(u' ').toStdString();
    // At the next tick the held seconds count again: the time jumps past them.
    clock.advance(1000);
    const int resumed = callTimeSeconds(shownTime());
    EXPECT_GE(resumed, held + 4) << shownTime().toStdString();
    EXPECT_LE(resumed, held + 5 + (clock.now() - resumedAt) / 1000) << shownTime().toStdString();

    // Hangup sends one BYE however often it is pressed, and the view goes.
    ActionButton* hangup = screen()->button(CallButton::hangup);
    hangup->click();
    hangup->click();
    ASSERT_TRUE(pumpUntil([&] { return !viewShown(); }));
    ASSERT_TRUE(pumpUntil([&] { return agentSentCount(QStringLiteral("BYE")) == 1; }));
    expectScenarioDone();
    EXPECT_EQ(agentSentCount(QStringLiteral("BYE")), 1) << agentSent().join(u',').toStdString();
    EXPECT_EQ(agentSent().filter(QStringLiteral("INVITE")).size(), 3) << "the call, hold and resume";
    // While it rang (180) the screen offered Hangup already, and never Accept.
    const QString ringing = screenLog.filter(QStringLiteral("PROGRESS ")).value(0);
    EXPECT_TRUE(ringing.contains(QStringLiteral("hangup"))) << screenLog.join(u'\n').toStdString();
    EXPECT_TRUE(screenLog.filter(QStringLiteral("accept")).isEmpty()) << screenLog.join(u'\n').toStdString();
}

TEST_F(CallScreenSippTest, AnIncomingCallIsAnsweredFromItsScreenAndACancelledOneTakesTheViewAway) {
    startExchange(QStringLiteral("registrar_incoming_screens.xml"));
    openHome();
    // The screen is made before the call comes, so each of its refreshes is recorded.
    calls->setHasCallStarted(true);
    settle();
    calls->setHasCallStarted(false);
    settle();
    recordScreen();
    ASSERT_TRUE(pumpUntil([&] { return shownState() == CallStateEnum::PROGRESS; }))
        << sipp->diagnostics().toStdString();
    EXPECT_TRUE(viewShown());
    EXPECT_EQ(screen()->nameLabel()->text(), QStringLiteral("Bob"));
    EXPECT_EQ(buttons(), (QStringList{"accept", "hangup"}));
    EXPECT_EQ(screenLog.filter(QStringLiteral("CALL_INITIATION")).value(0),
              QStringLiteral("CALL_INITIATION Bob: "))
        << screenLog.join(u'\n').toStdString();

    // Accept sends the 200 with an SDP answer (sipp checks it) and the call counts.
    screen()->button(CallButton::accept)->click();
    ASSERT_TRUE(pumpUntil([&] { return shownState() == CallStateEnum::CONFIRMED; }))
        << sipp->diagnostics().toStdString();
    EXPECT_TRUE(agentSent().contains(QStringLiteral("SIP/2.0 200 OK")));
    clock.advance(2000);
    EXPECT_GE(callTimeSeconds(shownTime()), 2) << shownTime().toStdString();
    screen()->button(CallButton::hangup)->click();
    ASSERT_TRUE(pumpUntil([&] { return agentSentCount(QStringLiteral("BYE")) == 1; }));

    // Carol's call rings, then her CANCEL (sent at once after the 180) stops the ring
    // and the view goes: the screen's record and the players say what was shown.
    const auto shownBefore = screenLog.size();
    const std::size_t playersBefore = audio.players.size();
    ASSERT_TRUE(pumpUntil([&] {
        return agentSent().contains(QStringLiteral("SIP/2.0 487 Request Terminated"));
    })) << agentSent().join(u',').toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !viewShown() && calls->calls().empty(); }));
    EXPECT_TRUE(screenLog.mid(shownBefore).contains(QStringLiteral("PROGRESS Carol: accept hangup")))
        << screenLog.join(u'\n').toStdString();
    ASSERT_GT(audio.players.size(), playersBefore);
    EXPECT_TRUE(audio.players.back()->calls.contains(QStringLiteral("play")))
        << audio.players.back()->calls.join(u',').toStdString();
    EXPECT_EQ(UserMediaManager::instance().currentPlayer(), nullptr) << "the ring stopped";
    expectScenarioDone();
}

TEST_F(CallScreenSippTest, ARegistrarThatDoesNotAnswerGivesUpAfterTenSecondsAndNothingLeavesLater) {
    startExchange(QStringLiteral("registrar_answers_late.xml"));
    openHome();
    ASSERT_TRUE(pumpUntil([&] { return agentSentCount(QStringLiteral("REGISTER")) == 1; }))
        << sipp->diagnostics().toStdString();
    run(state().callFromContact(QStringLiteral("0612"), QStringLiteral("Front Desk")));
    settle();
    EXPECT_TRUE(viewShown());
    const QString snack = lookupL10n(locale).anErrorOccurredWhenConnectingToPhoneServer();
    const qint64 dialledAt = clock.now();
    ASSERT_TRUE(advanceUntil([&] { return told().contains(snack); }, 100));
    EXPECT_GE(clock.now() - dialledAt, 10000);
    EXPECT_LE(clock.now() - dialledAt, 10200);
    EXPECT_FALSE(calls->hasCallStarted());
    ASSERT_TRUE(pumpUntil([&] { return !viewShown(); }));

    // The agent's retry is granted: still nothing is placed.
    ASSERT_TRUE(advanceUntil([&] { return registered(); }, 1000, 60000)) << sipp->diagnostics().toStdString();
    clock.advance(2000);
    settle();
    EXPECT_TRUE(calls->calls().empty());
    expectScenarioDone();
    EXPECT_TRUE(agentSent().filter(QStringLiteral("INVITE")).isEmpty())
        << agentSent().join(u',').toStdString();
}

TEST_F(CallScreenSippTest, ARefusedCallLeavesNoViewAndAHundredCallsLeaveTheWidgetCountFlat) {
    constexpr int kCalls = 100;
    startExchange(QStringLiteral("registrar_callee_answers.xml"), kCalls + 1);
    openHome();
    ASSERT_TRUE(pumpUntil([&] { return registered(); })) << sipp->diagnostics().toStdString();

    // A target the stack cannot make a URI of: the snack, and no view stays.
    run(state().callFromContact(QStringLiteral("0612@"), QStringLiteral("Front Desk")));
    ASSERT_TRUE(advanceUntil([&] { return !viewShown(); }, 50));
    EXPECT_TRUE(told().contains(lookupL10n(locale).anErrorOccurredWhenConnectingToPhoneServer()));
    EXPECT_FALSE(calls->hasCallStarted());

    auto oneCall = [&](int i) {
        run(state().callFromContact(QStringLiteral("0612"), QStringLiteral("Front Desk")));
        if (!pumpUntil([&] { return shownState() == CallStateEnum::CONFIRMED; })) return false;
        screen()->button(CallButton::hangup)->click();
        return pumpUntil([&] { return !viewShown() && agentSentCount(QStringLiteral("BYE")) == i; });
    };
    ASSERT_TRUE(oneCall(1)) << sipp->diagnostics().toStdString();
    clock.advance(1000);
    settle();
    const auto widgets = QApplication::allWidgets().size();
    for (int i = 2; i <= kCalls; ++i)
        ASSERT_TRUE(oneCall(i)) << "call " << i << ": " << sipp->diagnostics().toStdString();
    clock.advance(1000);
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(QApplication::allWidgets().size(), widgets);
    expectScenarioDone();
}

} // namespace
} // namespace calvoro
