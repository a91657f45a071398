/*
 * Drives the transfer dialog of a call screen over scripted calls, from the typed number or the
 * chosen call to the REFER that results. The fixture puts calls into the session, opens the dialog
 * for the displayed call and reads the outcome from three places: the operations recorded on the
 * calls, the screen's state and the messages shown to the user. Blind transfers go to a typed
 * target, direct ones join two existing calls, and supervised ones first place a consultation
 * call. The displayed call decides what the dialog offers, so tests set it before opening.
 */
#include "views/call/transfer_dialog.h"

#include "sip/rtc_session/refer_events.h"
#include "sip/rtc_session/refer_subscriber.h"
#include "views/call/call_screen_fixture.h"
#include "views/contacts/contacts_list_model.h"
#include "views/kit/contact_suggestion_popup.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::CallStateEnum;
using testing::CallScreenTest;
using testing::ScriptedSipCall;
using testing::ScriptedSipFacade;

class TransferTest : public CallScreenTest {
protected:
    // The call layer's messages in the screen's language, as the navigator has it.
    void SetUp() override {
        CallScreenTest::SetUp();
        // The failure messages are compared as English text, so the language is fixed here rather
        // than taken from the machine.
        ui.locale = QLocale(QLocale::English);
    }
    // The transfer dialog of a connected call from Alice.
    void openOnConnectedCall() {
        // A test may have made its screen already; that one is kept.
        if (!screen) makeScreen();
        a = incoming(QStringLiteral("A"), CallStateEnum::CONFIRMED, QStringLiteral("Alice"));
        openDialog();
    }
    // Asks the screen's state directly instead of clicking, so a screen must exist. Which call the
    // dialog is for depends on the displayed call at this moment.
    void openDialog() {
        screen->state().press(CallButton::transfer);
        settle();
    }
    // Null when the dialog is closed, because qobject_cast passes a null pointer through;
    // content() gives null in the same case.
    DialogCard* card() const { return qobject_cast<DialogCard*>(screen->transferDialog().card()); }
    TransferDialogContent* content() const {
        return card() ? qobject_cast<TransferDialogContent*>(card()->body()) : nullptr;
    }
    // This and cancelButton() go straight through card(), so they may be called only while the
    // dialog is open.
    QPushButton* transferButton() const { return card()->button(0); }
    QPushButton* cancelButton() const { return card()->button(1); }
    // Sends one key event per character, so the field reacts as it does to a user and not as to a
    // text set from code.
    void type(const QString& text) {
        QTest::keyClicks(content()->numberField(), text);
        settle();
    }
    // An outgoing call to Bob, placed with the call layer, reported up to `upTo`.
    std::shared_ptr<ScriptedSipCall> outgoing(const QString& id, const std::vector<CallStateEnum>& states) {
        auto call = ScriptedSipFacade::outgoingCall(QStringLiteral("Bob"));
        call->remoteUser = QStringLiteral("1002");
        call->callId = id;
        // The record is stored before the first state is reported, so the session already has the
        // name and number of the call when its events arrive.
        session->setCallData(
            call, std::make_shared<CallData>(CallData{QStringLiteral("Poste 1001"), QStringLiteral("1002"),
                                                      QStringLiteral("Bob"), true, true, false, id}));
        // Reported in the order given; the last state is the one the call is left in, such as
        // PROGRESS for a call that still rings.
        for (CallStateEnum state : states)
            facade->report(call, state);
        settle();
        return call;
    }

    // A second incoming call, answered, while the first stays displayed.
    std::shared_ptr<ScriptedSipCall> answeredBeside(const QString& id, const QString& name) {
        auto call = ScriptedSipFacade::incomingCall(id, name);
        facade->report(call, CallStateEnum::CALL_INITIATION);
        facade->report(call, CallStateEnum::CONFIRMED);
        // Puts the first call back in front whatever answering the second one did to the display.
        // The member `a` must therefore be set before this helper is used.
        session->setDisplayedCall(a);
        settle();
        return call;
    }

    std::shared_ptr<ScriptedSipCall> a;
};

// Covers a whole round: open, type, cancel, open again, type and send. The text "55" of the
// cancelled round must be gone from both the field and the state, or the second round would refer
// to a wrong target.
TEST_F(TransferTest, BlindTransferRefersToTheTypedTargetAndEachOpeningStartsEmpty) {
    makeScreen();
    a = incoming(QStringLiteral("A"), CallStateEnum::CONFIRMED, QStringLiteral("Alice"));
    // Opened by a real click on the screen's button, which ties the button to the dialog;
    // openDialog() skips that link.
    QTest::mouseClick(screen->button(CallButton::transfer), Qt::LeftButton, {},
                      screen->button(CallButton::transfer)->rect().center() - QPoint(0, 10));
    settle();
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->titleLabel()->text(), QStringLiteral("Enter number to transfer the call."));
    EXPECT_EQ(content()->numberField()->placeholderText(), QStringLiteral("Enter number"));
    EXPECT_FALSE(transferButton()->isEnabled());
    // With no number there is nobody to consult, so the supervised button is hidden until
    // something is typed.
    EXPECT_FALSE(content()->supervisedTransferButton()->isVisibleTo(card()));

    type(QStringLiteral("55"));
    EXPECT_EQ(screen->state().transferTarget(), QStringLiteral("55"));
    EXPECT_TRUE(content()->supervisedTransferButton()->isVisibleTo(card()));
    QTest::mouseClick(cancelButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(screen->transferDialog().isOpen());

    openDialog();
    EXPECT_TRUE(content()->numberField()->text().isEmpty());
    EXPECT_TRUE(screen->state().transferTarget().isEmpty());
    EXPECT_FALSE(transferButton()->isEnabled());
    type(QStringLiteral("1002"));
    QTest::mouseClick(transferButton(), Qt::LeftButton);
    settle();
    // The filter is case-sensitive: "refer 1002" matches, while an "attendedRefer" entry would
    // not. The list shows a single blind transfer.
    EXPECT_EQ(a->operations.filter(QStringLiteral("refer")), QStringList{"refer 1002"});
    EXPECT_FALSE(screen->transferDialog().isOpen());
    EXPECT_TRUE(ui.snackBars.isEmpty());
}

TEST_F(TransferTest, AnInvalidTargetShowsTheFailureAndKeepsTheDialog) {
    openOnConnectedCall();
    // The scripted call has to know the bad target before the press, as the refusal comes from the
    // call itself.
    a->invalidTargets << QStringLiteral("bad target");
    type(QStringLiteral("bad target"));
    QTest::mouseClick(transferButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(ui.snackBars, QStringList{"Transfer failed"});
    // The dialog stays open, so the user can correct the number without starting again.
    EXPECT_TRUE(screen->transferDialog().isOpen());
}

// The two ways a transfer fails after it was sent: the REFER request itself is turned down, or it
// is accepted and a later notification reports a failing status.
enum class Failure { refused, notified };

class TransferFailureTest : public TransferTest, public ::testing::WithParamInterface<Failure> {
protected:
    // Plays the failure on the subscriber of one transfer, then settles so that the message can be
    // checked at once.
    void fail(sip::ReferSubscriber& subscriber) {
        if (GetParam() == Failure::refused)
            subscriber.emit(sip::EventReferRequestFailed());
        else
            subscriber.emit(
                sip::EventReferFailed(nullptr, QStringLiteral("SIP/2.0 503 Service Unavailable")));
        settle();
    }
};

TEST_P(TransferFailureTest, ABlindTransferThatFailsIsShown) {
    openOnConnectedCall();
    type(QStringLiteral("1002"));
    QTest::mouseClick(transferButton(), Qt::LeftButton);
    // Guards the front() below: on an empty list it would be undefined behaviour instead of a
    // failed test.
    ASSERT_EQ(a->refers.size(), 1u);
    fail(*a->refers.front());
    EXPECT_EQ(ui.snackBars, QStringList{"Transfer failed"});
}

TEST_P(TransferFailureTest, AnAttendedTransferThatFailsIsShownAndTheHeldCallOffersResume) {
    makeScreen();
    a = incoming(QStringLiteral("A"), CallStateEnum::CONFIRMED, QStringLiteral("Alice"));
    auto b = outgoing(QStringLiteral("B"), {CallStateEnum::CONNECTING, CallStateEnum::CONFIRMED});
    // Placing the outgoing call may have changed the display, and the dialog must be opened for A,
    // the call to be transferred.
    session->setDisplayedCall(a);
    settle();
    openDialog();
    ASSERT_EQ(content()->callButtons().size(), 1u);
    QTest::mouseClick(content()->callButtons().front(), Qt::LeftButton);
    settle();
    // The REFER belongs inside the incoming call A; B is just its target and gets no transfer of
    // its own.
    ASSERT_EQ(b->refers.size(), 0u);
    ASSERT_EQ(a->refers.size(), 1u);
    // The session holds itself for the transfer.
    facade->report(a, CallStateEnum::HOLD);
    fail(*a->refers.front());
    EXPECT_EQ(ui.snackBars, QStringList{"Transfer failed"});
    // A failed transfer leaves the user on A, which is still held, so the way back is the resume
    // button.
    EXPECT_EQ(session->displayedCall(), a);
    EXPECT_TRUE(screen->button(CallButton::resume)->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Failures, TransferFailureTest,
                         ::testing::Values(Failure::refused, Failure::notified), [](const auto& info) {
                             // Gtest builds the test names from these, so they must be unique and
                             // hold only letters, digits and underscores.
                             return info.param == Failure::refused ? "RequestRefused" : "NotifiedFailure";
                         });

// The call layer watches the transfer: the user hears of its failure even when the
// call screen is gone by then.
TEST_F(TransferTest, AFailureReportedAfterTheScreenWentIsStillTold) {
    openOnConnectedCall();
    type(QStringLiteral("1002"));
    QTest::mouseClick(transferButton(), Qt::LeftButton);
    ASSERT_EQ(a->refers.size(), 1u);
    // The screen and its dialog go while the transfer is pending. The scripted call, held by the
    // test, keeps the subscriber that reports the failure.
    screen.reset();
    // Nothing settles after this, so the message must be shown during the emit itself.
    a->refers.front()->emit(sip::EventReferRequestFailed());
    EXPECT_EQ(ui.snackBars, QStringList{"Transfer failed"});
}

// Four calls stand side by side: A and C incoming and answered, B outgoing and connected, R
// outgoing and still ringing. A direct transfer pairs an incoming call with a connected outgoing
// one, whichever of the two is displayed.
TEST_F(TransferTest, DirectTransferGoesInsideTheIncomingCallTowardsTheOutgoingOne) {
    makeScreen();
    a = incoming(QStringLiteral("A"), CallStateEnum::CONFIRMED, QStringLiteral("Alice"));
    auto b = outgoing(QStringLiteral("B"), {CallStateEnum::CONNECTING, CallStateEnum::CONFIRMED});
    auto ringing = outgoing(QStringLiteral("R"), {CallStateEnum::CONNECTING, CallStateEnum::PROGRESS});
    auto other = answeredBeside(QStringLiteral("C"), QStringLiteral("Carol"));

    // Displayed incoming: only the outgoing call that is up is offered.
    openDialog();
    // R is left out because it is not connected yet, and C because it is incoming like A.
    ASSERT_EQ(content()->callButtons().size(), 1u);
    EXPECT_EQ(content()->callButtons().front()->accessibleName(), QStringLiteral("Bob"));
    QTest::mouseClick(content()->callButtons().front(), Qt::LeftButton);
    settle();
    EXPECT_EQ(a->operations.filter(QStringLiteral("attendedRefer")), QStringList{"attendedRefer B"});
    // The target remembers which call is being transferred to it.
    EXPECT_EQ(b->callToTransfer(), a);
    EXPECT_FALSE(screen->transferDialog().isOpen());
    EXPECT_TRUE(screen->state().transferTarget().isEmpty());

    // Displayed outgoing: the other, incoming, call sends the REFER towards it.
    session->setDisplayedCall(b);
    settle();
    openDialog();
    // With B displayed the roles turn round: the incoming calls A and C are offered, and R is not.
    ASSERT_EQ(content()->callButtons().size(), 2u);
    // The last button is C's, as the REFER recorded on that call shows; its target is again B.
    QTest::mouseClick(content()->callButtons().back(), Qt::LeftButton);
    settle();
    EXPECT_EQ(other->operations.filter(QStringLiteral("attendedRefer")), QStringList{"attendedRefer B"});
    EXPECT_TRUE(ringing->operations.isEmpty()) << ringing->operations.join(',').toStdString();
}

// Both calls are connected, yet neither is outgoing, so there is no pair to join and the list
// stays empty.
TEST_F(TransferTest, TwoIncomingCallsOfferNoDirectTransfer) {
    makeScreen();
    a = incoming(QStringLiteral("A"), CallStateEnum::CONFIRMED, QStringLiteral("Alice"));
    auto other = answeredBeside(QStringLiteral("C"), QStringLiteral("Carol"));
    openDialog();
    EXPECT_TRUE(content()->callButtons().empty());
}

// Follows a supervised transfer from the typed number to the confirmation. The confirm button
// depends on both calls: the consultation must have streamed, and the call to transfer must still
// be alive.
TEST_F(TransferTest, ConsultationCallIsConfirmedOnceItStreamsWhileTheOtherLives) {
    makeScreen();
    a = incoming(QStringLiteral("A"), CallStateEnum::CONFIRMED, QStringLiteral("Alice"));
    openDialog();
    type(QStringLiteral("1002"));
    QTest::mouseClick(content()->supervisedTransferButton(), Qt::LeftButton);
    settle();
    // The consultation call leaves for the number, naming the call it transfers.
    EXPECT_TRUE(facade->operations.contains(QStringLiteral("call 1002")))
        << facade->operations.join(',').toStdString();
    ASSERT_FALSE(facade->callRequests.empty());
    EXPECT_EQ(facade->callRequests.back().callToTransfer, a);
    EXPECT_TRUE(screen->state().transferTarget().isEmpty());
    EXPECT_FALSE(screen->transferDialog().isOpen());

    // The consultation call, as the call layer places it.
    auto b = outgoing(QStringLiteral("B"), {CallStateEnum::CONNECTING});
    // This link is what the confirm button works from: its label names Alice, the caller of A,
    // although B is displayed.
    b->setCallToTransfer(a);
    session->setDisplayedCall(b);
    facade->report(b, CallStateEnum::CONFIRMED);
    settle();
    EXPECT_FALSE(screen->confirmTransferButton()->isVisible()) << "not streamed yet";
    facade->report(b, CallStateEnum::STREAM);
    // A further state after STREAM must not hide the button again: having streamed once is enough.
    facade->report(b, CallStateEnum::MUTED);
    settle();
    ASSERT_TRUE(screen->confirmTransferButton()->isVisible());
    EXPECT_EQ(screen->confirmTransferButton()->accessibleName(),
              QStringLiteral("Confirm transfer from Alice"));

    screen->confirmTransferButton()->click();
    settle();
    EXPECT_EQ(a->operations.filter(QStringLiteral("attendedRefer")), QStringList{"attendedRefer B"});

    // B is still up here, but with A ended there is nothing left to transfer.
    facade->report(a, CallStateEnum::ENDED);
    settle();
    EXPECT_FALSE(screen->confirmTransferButton()->isVisible());
}

TEST_F(TransferTest, EachNumberOfAContactIsACardAndAPressOrTheKeyboardFillsTheField) {
    // One contact with two phones and one mobile should give three cards, phones first.
    withDirectoryEntry(QStringLiteral("Carol Martin"),
                       {QStringLiteral("0140000001"), QStringLiteral("0140000002")},
                       {QStringLiteral("0640000003")});
    openOnConnectedCall();
    // All three numbers begin with 0, so a single digit matches each of them.
    type(QStringLiteral("0"));
    ContactSuggestionPopup* suggestions = content()->suggestions();
    ASSERT_TRUE(suggestions->isVisibleTo(card()));
    ASSERT_EQ(suggestions->rowCount(), 3);
    QStringList numbers;
    for (int row = 0; row < suggestions->rowCount(); ++row)
        numbers << suggestions->model().contactAt(row).matchedNumber.value_or(QString());
    EXPECT_EQ(numbers, (QStringList{"0140000001", "0140000002", "0640000003"}));
    QListView* list = suggestions->list();
    // The rectangle is in viewport coordinates, hence the click on the viewport rather than on the
    // list.
    const QRect second = list->visualRect(suggestions->model().index(1));
    // A card scrolled out of view would not receive the click, and the failure further down would
    // be misleading.
    ASSERT_TRUE(list->viewport()->rect().contains(second.center())) << "the second card shows";
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, second.center().y()));
    settle();
    EXPECT_EQ(content()->numberField()->text(), QStringLiteral("0140000002"));
    EXPECT_EQ(screen->state().transferTarget(), QStringLiteral("0140000002"));
    // Taking a number does not narrow the suggestions to it, so another card can still be chosen.
    EXPECT_EQ(suggestions->rowCount(), 3);
    EXPECT_TRUE(suggestions->isVisibleTo(card()));

    // From the keyboard, the field keeping the focus: four Downs stop at the last card,
    // two Ups come back to the first, Enter takes it.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(content()->numberField(), Qt::Key_Down);
    // Rows count from 0, so the last of three is 2 and the extra Down presses do not wrap round.
    // The two Ups then go 2, 1, 0, and Return takes the first number.
    EXPECT_EQ(suggestions->currentRow(), 2);
    QTest::keyClick(content()->numberField(), Qt::Key_Up);
    QTest::keyClick(content()->numberField(), Qt::Key_Up);
    QTest::keyClick(content()->numberField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(content()->numberField()->text(), QStringLiteral("0140000001"));
    EXPECT_EQ(screen->state().transferTarget(), QStringLiteral("0140000001"));
}

} // namespace
} // namespace calvoro
