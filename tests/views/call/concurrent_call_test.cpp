/*
 * Plays a second incoming call against a connected one and checks the question the user is asked
 * about it. Call states are reported through the scripted call layer into the session, the
 * controller turns a newly initiated call into an offer, and the dialog shows that offer as a card
 * over the window. Button presses travel the other way and end as operations recorded on the
 * scripted calls, which the tests compare as text. Each test settles after a report or a press
 * before it looks at the outcome.
 */
#include "views/call/concurrent_call_controller.h"

#include "views/call/call_screen_fixture.h"
#include "views/call/concurrent_call_dialog.h"
#include "views/kit/dialog_card.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::CallStateEnum;
using testing::CallScreenTest;
using testing::ScriptedSipCall;
using testing::ScriptedSipFacade;

class ConcurrentCallTest : public CallScreenTest {
protected:
    // The fixture's session, devices and user session go into the controller, so the base set-up
    // has to run first. The window is shown before the dialog exists because focus and mouse
    // presses need a visible window.
    void SetUp() override {
        CallScreenTest::SetUp();
        window.resize(500, 750);
        window.show();
        controller = std::make_unique<ConcurrentCallController>(*session, devices.get(), *userSession,
                                                                lookupL10n(QLocale(QLocale::English)));
        dialog = std::make_unique<ConcurrentCallDialog>(*controller, window,
                                                        lookupL10n(QLocale(QLocale::English)));
    }
    // Taken down in the reverse order of construction: the dialog works on a reference to the
    // controller, and the controller on the fixture's session, so each goes before what it refers
    // to.
    void TearDown() override {
        dialog.reset();
        controller.reset();
        CallScreenTest::TearDown();
    }
    // A connected with Alice, then B ringing beside it without a display name.
    void twoCalls() {
        // A is already confirmed when B is reported, which is what makes B a concurrent call. B
        // stays at its first state, so the question is still open when the helper returns.
        a = incoming(QStringLiteral("A"), CallStateEnum::CONFIRMED, QStringLiteral("Alice"));
        b = ScriptedSipFacade::incomingCall(QStringLiteral("B"));
        facade->report(b, CallStateEnum::CALL_INITIATION);
        settle();
    }
    // Gives null while no card is open, so it can be asked at any moment, even from a signal
    // handler. Index 0 is Close, 1 accepts and holds the others, 2 accepts and stops them.
    QPushButton* button(int index) const { return dialog->card() ? dialog->card()->button(index) : nullptr; }
    // A failed ASSERT leaves only this helper: the test is marked as failed but its next lines
    // still run.
    void press(int index) {
        ASSERT_NE(button(index), nullptr);
        QTest::mouseClick(button(index), Qt::LeftButton);
    }

    // The calls the call layer answered, by id.
    QStringList answers() const {
        // The order is A then B whatever the order of events, and a call shows up once however
        // often it was answered. A result of just "B" therefore says that A was not answered.
        QStringList out;
        for (const auto& call : {a, b})
            if (call && call->operations.contains(QStringLiteral("answer"))) out << *call->id();
        return out;
    }

    QWidget window;
    std::unique_ptr<ConcurrentCallController> controller;
    std::unique_ptr<ConcurrentCallDialog> dialog;
    std::shared_ptr<ScriptedSipCall> a;
    std::shared_ptr<ScriptedSipCall> b;
};

// The question can only be left through one of its buttons; until then the first call is not
// touched and the session keeps its flag set.
TEST_F(ConcurrentCallTest, AsksAboutTheNewCallAndNeitherEscapeNorAnOutsidePressDismissesIt) {
    twoCalls();
    // Kept to compare pointers later: finding the same card means it was not closed and opened
    // anew in between.
    DialogCard* card = dialog->card();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("New incoming call"));
    EXPECT_EQ(card->textLabel()->text(), QStringLiteral("Answer call from Unknown device"));
    QStringList buttons;
    for (int i = 0; i < card->buttonCount(); ++i)
        buttons << card->button(i)->text();
    EXPECT_EQ(buttons, (QStringList{"Close", "Accept and hold others", "Accept and stop others"}));
    // Focus starts on Close, so a Space pressed just as the card appears refuses the call rather
    // than accepting it.
    EXPECT_TRUE(card->button(0)->hasFocus());

    QWidget* layer = card->parentWidget();
    // Both the key and the press go to the card's parent, with the press at its top left corner,
    // away from the card.
    QTest::keyClick(layer, Qt::Key_Escape);
    QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_EQ(dialog->card(), card);
    EXPECT_TRUE(a->operations.isEmpty()) << a->operations.join(',').toStdString();
    EXPECT_TRUE(session->concurrentCallModalShowing());
}

// Refusing ends only the new call. The session forgets B and still finds A under its id.
TEST_F(ConcurrentCallTest, CloseRefusesTheCallOnTheWireAndALateEventBringsNothingBack) {
    twoCalls();
    press(0);
    settle();
    // The whole list is compared, so the refusal is exactly one hang-up, with 603, the SIP status
    // for Decline, and no answer before it.
    EXPECT_EQ(b->operations, QStringList{"hangup 603"});
    EXPECT_EQ(dialog->card(), nullptr);
    EXPECT_FALSE(session->concurrentCallModalShowing());
    EXPECT_EQ(session->getCallByNotifId(QStringLiteral("B")), nullptr);
    EXPECT_EQ(session->getCallByNotifId(QStringLiteral("A")), a);

    // The same call object reports again after it was refused: a repeated initiation, then a
    // failure with 487, the SIP status for a terminated request. A must come through both
    // untouched.
    facade->report(b, CallStateEnum::CALL_INITIATION);
    facade->report(b, CallStateEnum::FAILED, 487);
    settle();
    EXPECT_EQ(session->getCallByNotifId(QStringLiteral("A")), a);
    EXPECT_TRUE(a->operations.isEmpty()) << a->operations.join(',').toStdString();
    EXPECT_TRUE(answers().isEmpty());
}

// One way of accepting, together with everything the first call is expected to have gone through
// by the end.
struct AcceptCase {
    const char* name;
    // Either 1 or 2, the two accept buttons; the test relies on this range to work out the other
    // one.
    int button;
    bool holdRefused;
    // The complete list of operations on the first call, in order, so an extra or swapped step
    // fails the case.
    QStringList firstAtAnswer;
    bool firstRemains;
};

// The parameter comes in through WithParamInterface because the fixture already derives from a
// gtest class; TestWithParam would bring in a second test base.
class ConcurrentAcceptTest : public ConcurrentCallTest, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(ConcurrentAcceptTest, TheOthersAreHeldOrEndedBeforeTheNewCallIsAnswered) {
    twoCalls();
    // Set before the press, since accepting is what makes the hold request that the call then
    // refuses.
    a->holdRefused = GetParam().holdRefused;
    // At the first change after the press the buttons are disabled, and a quick press
    // of the other accept button then does nothing.
    std::optional<bool> enabledWhileBusy;
    QObject::connect(controller.get(), &ConcurrentCallController::changed, &window, [&] {
        // Only the first change seen with a card open counts. Later ones return here, which also
        // keeps the extra press below from being repeated.
        if (enabledWhileBusy || !button(0)) return;
        enabledWhileBusy = button(0)->isEnabled() || button(1)->isEnabled() || button(2)->isEnabled();
        // 3 minus the pressed index is the other accept button: 3 - 1 = 2 and 3 - 2 = 1.
        QTest::mouseClick(button(3 - GetParam().button), Qt::LeftButton);
    });
    press(GetParam().button);
    settle();
    // An empty optional does not equal false, so this also fails when no change was signalled
    // while the card was open.
    EXPECT_EQ(enabledWhileBusy, false);
    EXPECT_EQ(answers(), QStringList{"B"});
    // The first call was held (or muted) or ended.
    EXPECT_EQ(a->operations, GetParam().firstAtAnswer);
    EXPECT_EQ(session->displayedCall(), b);
    EXPECT_EQ(dialog->card(), nullptr);
    EXPECT_FALSE(session->concurrentCallModalShowing());
    EXPECT_EQ(session->getCallByNotifId(QStringLiteral("A")) != nullptr, GetParam().firstRemains);
    // The unnamed caller is recorded under the same "Unknown device" that the card showed.
    const CallDataPtr record = session->getCallDataByCall(b);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(*record, (CallData{QStringLiteral("Poste 1001"), QStringLiteral("Unknown device"),
                                 QStringLiteral("Unknown device"), true, false, true, QStringLiteral("B")}));
}

// When the hold is refused, the first call is muted instead, giving "hold" then "mute 1 0", and B
// is still answered with A kept. Stopping the others hangs A up with 603, and the session no
// longer finds it.
INSTANTIATE_TEST_SUITE_P(Answers, ConcurrentAcceptTest,
                         ::testing::Values(AcceptCase{"HoldOthers", 1, false, {"hold"}, true},
                                           AcceptCase{
                                               "HoldRefusedIsMuted", 1, true, {"hold", "mute 1 0"}, true},
                                           AcceptCase{"StopOthers", 2, false, {"hangup 603"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Here no button is pressed: the failure of the offered call alone closes the card and clears the
// session's flag, and the first call stays as it was.
TEST_F(ConcurrentCallTest, TheDialogGoesByItselfWhenTheCallerGivesUp) {
    twoCalls();
    facade->report(b, CallStateEnum::FAILED, 487);
    settle();
    EXPECT_EQ(dialog->card(), nullptr);
    EXPECT_FALSE(session->concurrentCallModalShowing());
    EXPECT_TRUE(a->operations.isEmpty()) << a->operations.join(',').toStdString();
}

TEST_F(ConcurrentCallTest, EventsOfOtherCallsOrStatesChangeNothing) {
    twoCalls();
    DialogCard* card = dialog->card();
    // The id does not match the offered call, so the offer for B has to survive the cancellation.
    controller->cancelConcurrentCall(QStringLiteral("unknown"));
    // A third call that turns up in progress, without a reported initiation, neither replaces the
    // offer nor closes it.
    facade->report(ScriptedSipFacade::incomingCall(QStringLiteral("C")), CallStateEnum::PROGRESS);
    settle();
    EXPECT_EQ(dialog->card(), card);
    EXPECT_EQ(controller->offer()->callId, QStringLiteral("B"));
    EXPECT_TRUE(session->concurrentCallModalShowing());

    // Dropped from the list meanwhile: an accept stops there and Close stays usable.
    session->removeByNotifId(QStringLiteral("B"));
    press(1);
    settle();
    EXPECT_EQ(dialog->card(), card);
    EXPECT_TRUE(answers().isEmpty());
    // The missing call is noticed before the others are touched: A is not put on hold for a call
    // that can no longer be answered.
    EXPECT_TRUE(a->operations.isEmpty()) << a->operations.join(',').toStdString();
    EXPECT_TRUE(button(0)->isEnabled());
    press(0);
    settle();
    EXPECT_EQ(dialog->card(), nullptr);
}

// C is reported while the question about B is still open and has to wait for it. Closing B's
// question brings up C's, and the session's flag is set for it.
TEST_F(ConcurrentCallTest, ASecondNewCallIsAskedAboutOnceTheFirstIsAnswered) {
    twoCalls();
    auto c = ScriptedSipFacade::incomingCall(QStringLiteral("C"), QStringLiteral("Carol"));
    facade->report(c, CallStateEnum::CALL_INITIATION);
    settle();
    press(0);
    settle();
    ASSERT_NE(dialog->card(), nullptr);
    EXPECT_EQ(dialog->card()->textLabel()->text(), QStringLiteral("Answer call from Carol"));
    EXPECT_TRUE(session->concurrentCallModalShowing());
}

} // namespace
} // namespace calvoro
