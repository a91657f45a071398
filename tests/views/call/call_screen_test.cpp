/*
 * Puts the call screen widget in front of a scripted SIP facade and checks what it shows and what
 * it sends. Calls are made by the fixture or the scripted facade and moved from state to state by
 * reporting on the facade; the session passes on which call is displayed, and the screen's buttons
 * are compared by their titles. A press ends up as a string in the call's own list of operations,
 * so a test reads there what the screen asked of the call. After a report or a press, settle lets
 * pending work run before the screen is read, and the timed steps advance the fixture's clock by
 * hand.
 */
#include "views/call/call_screen_widget.h"

#include "views/call/call_screen_fixture.h"
#include "views/call/call_screen_parts.h"

#include <QAction>
#include <QApplication>
#include <QGraphicsEffect>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::CallStateEnum;
using testing::audioDevice;
using testing::CallScreenTest;
using testing::ScriptedSipFacade;

// An incoming call is still silent on the screen at CALL_INITIATION: the direction is known but
// the panel stays hidden. PROGRESS is the state that brings the panel with its two buttons, so the
// order of the two reports matters here.
TEST_F(CallScreenTest, AnIncomingCallOffersAcceptFromProgressAndAcceptAnswersIt) {
    CallScreenWidget& view = makeScreen();
    auto call = incoming(QStringLiteral("in-1"), CallStateEnum::CALL_INITIATION);
    EXPECT_EQ(view.state().callDirection(), QStringLiteral("INCOMING"));
    EXPECT_FALSE(view.panelCard()->isVisible());
    facade->report(call, CallStateEnum::PROGRESS);
    settle();
    EXPECT_EQ(shownButtons(), (QStringList{"Accept", "Hangup"}));
    EXPECT_EQ(view.nameLabel()->text(), QStringLiteral("Bob"));
    EXPECT_EQ(view.kindLabel()->text(), QStringLiteral("Voice call"));
    // The press goes to a point ten pixels above the button's centre, through real mouse events
    // rather than click(), so the button's own hit handling takes part.
    QTest::mouseClick(view.button(CallButton::accept), Qt::LeftButton, {},
                      view.button(CallButton::accept)->rect().center() - QPoint(0, 10));
    settle();
    // The whole list is compared, not just searched: a second answer, or another operation sent
    // along with it, fails the test.
    EXPECT_EQ(call->operations, QStringList{"answer"});
}

// Accept depends on the direction of the displayed call, not on what the screen showed before. An
// outgoing call fails first, and the incoming one that follows on the same screen must then get
// its Accept button.
TEST_F(CallScreenTest, TheAcceptButtonFollowsTheCallDisplayedNow) {
    CallScreenWidget& view = makeScreen();
    auto out = ScriptedSipFacade::outgoingCall();
    // The session is told of the outgoing call before the facade reports any state, as when a user
    // dials. waitFor runs the coroutine to its end, so the report below finds the call data in
    // place.
    QCoro::waitFor(session->startOutgoingCall(std::make_shared<CallData>(
        CallData{QStringLiteral("Poste 1001"), QStringLiteral("0612"), QStringLiteral("Front Desk"), true,
                 true, false, QStringLiteral("out-1")})));
    facade->report(out, CallStateEnum::CONNECTING);
    settle();
    EXPECT_EQ(shownButtons(), QStringList{"Hangup"});
    EXPECT_EQ(view.state().timeLabel(), QStringLiteral("00:00"));
    EXPECT_TRUE(out->timerRunning); // an outgoing call counts its ringing time
    // The failure frees the screen for the next call. Without it the incoming call would come as a
    // second one beside a live call.
    facade->report(out, CallStateEnum::FAILED);
    settle();
    auto in = incoming(QStringLiteral("in-2"), CallStateEnum::PROGRESS);
    EXPECT_EQ(session->displayedCall(), in);
    EXPECT_EQ(shownButtons(), (QStringList{"Accept", "Hangup"}));
}

// ACCEPTED and CONFIRMED are told apart: at ACCEPTED the call can be hung up but its timer is
// still, and at CONFIRMED the timer starts and the full row of buttons appears.
TEST_F(CallScreenTest, ConnectedCallCountsAndHangupIsOfferedBeforeTheTimer) {
    CallScreenWidget& view = makeScreen();
    auto call = incoming(QStringLiteral("in-1"), CallStateEnum::PROGRESS);
    facade->report(call, CallStateEnum::ACCEPTED);
    settle();
    EXPECT_FALSE(call->timerRunning);
    EXPECT_EQ(shownButtons(), QStringList{"Hangup"});
    facade->report(call, CallStateEnum::CONFIRMED);
    settle();
    ASSERT_TRUE(call->timerRunning);
    EXPECT_EQ(shownButtons(), (QStringList{"New", "Unmuted", "Keypad", "Hold", "Hangup", "Transfer"}));
    QStringList shown;
    // The seconds are fed straight to the callback the screen's time comes from. 3599 is 59
    // minutes and 59 seconds, the last value without an hour; 3725 is 3600 + 2 * 60 + 5 and so
    // reads 1:02:05, the hour without a leading zero.
    for (int seconds : {1, 3599, 3725}) {
        call->timerCallback(seconds);
        shown << view.timeLabel()->text();
    }
    EXPECT_EQ(shown, (QStringList{"00:01", "59:59", "1:02:05"}));
    QTest::keyClick(view.button(CallButton::hangup), Qt::Key_Space);
    // A hangup is accepted with or without the 603 code, since what counts here is that the space
    // key reaches the button.
    EXPECT_TRUE(call->operations.contains(QStringLiteral("hangup 603")) ||
                call->operations.contains(QStringLiteral("hangup")))
        << call->operations.join(',').toStdString();
}

// Mute and hold are two separate facts about one call. The HOLD reported after MUTED must not wipe
// the mute, or the button would read Unmuted and the next press would mute again instead of
// unmuting.
TEST_F(CallScreenTest, MuteThenHoldKeepsMutedAndReadsTheCallsRecord) {
    withDevices({audioDevice(sip::kAudioInputKind, "mic", "Built-in Microphone")});
    CallScreenWidget& view = makeScreen();
    auto call = incoming(QStringLiteral("in-1"), CallStateEnum::CONFIRMED);
    QTest::mouseClick(view.button(CallButton::mute), Qt::LeftButton, {},
                      view.button(CallButton::mute)->rect().center() - QPoint(0, 10));
    settle();
    EXPECT_TRUE(call->operations.contains(QStringLiteral("mute 1 0")));
    // The press above has only asked for the mute. The state reported here is the call's
    // confirmation of it, with the audio muted and the video not.
    sip::CallState muted{CallStateEnum::MUTED};
    muted.audio = true;
    muted.video = false;
    facade->report(call, muted);
    facade->report(call, CallStateEnum::HOLD);
    settle();
    EXPECT_EQ(shownButtons(), (QStringList{"New", "Muted", "Keypad", "Resume", "Hangup", "Transfer"}));
    // Clearing the record leaves just the two presses below to compare, in the order they were
    // made.
    call->operations.clear();
    view.button(CallButton::mute)->click();
    view.button(CallButton::resume)->click();
    settle();
    EXPECT_EQ(call->operations, (QStringList{"unmute 1 0", "unhold"}));
}

// No devices are given to the fixture, so there is no input to mute. The button is dimmed through
// an enabled graphics effect while the button itself stays enabled, and a press still mutes the
// call.
TEST_F(CallScreenTest, WithoutAnInputMuteIsHalfTransparentAndStillWorks) {
    CallScreenWidget& view = makeScreen();
    auto call = incoming(QStringLiteral("in-1"), CallStateEnum::CONFIRMED);
    ActionButton* mute = view.button(CallButton::mute);
    ASSERT_TRUE(mute->graphicsEffect());
    EXPECT_TRUE(mute->graphicsEffect()->isEnabled());
    mute->click();
    settle();
    EXPECT_EQ(call->operations, QStringList{"mute 1 0"});
}

// Opening the keypad swaps the panel's buttons for Hold, Hangup and Back, and Back restores the
// usual row, which starts with New.
TEST_F(CallScreenTest, KeypadSendsEachKeysOwnCharacterAndBackHidesIt) {
    CallScreenWidget& view = makeScreen();
    auto call = incoming(QStringLiteral("in-1"), CallStateEnum::CONFIRMED);
    view.button(CallButton::keypad)->click();
    EXPECT_TRUE(view.key(QStringLiteral("0"))->isVisible());
    EXPECT_EQ(shownButtons(), (QStringList{"Hold", "Hangup", "Back"}));
    for (const char* key : {"0", "*", "#", "9"})
        view.key(QString::fromLatin1(key))->click();
    // The filter keeps the entries containing "dtmf", in order, so a tone that is lost, doubled or
    // swapped shows up.
    EXPECT_EQ(call->operations.filter(QStringLiteral("dtmf")),
              (QStringList{"dtmf 0", "dtmf *", "dtmf #", "dtmf 9"}));
    view.button(CallButton::back)->click();
    EXPECT_FALSE(view.key(QStringLiteral("0"))->isVisible());
    EXPECT_EQ(shownButtons().first(), QStringLiteral("New"));
}

// Typed keys are tones just while the keypad is open. The same call gets a key before it opens,
// several while it is open and one after it closes, and the record must hold the middle ones
// alone.
TEST_F(CallScreenTest, TheKeyboardsDigitsStarAndHashSendTonesWhileTheKeypadIsOpen) {
    CallScreenWidget& view = makeScreen();
    view.activateWindow();
    // Keyboard focus needs an active window: without this wait focusWidget() could be null further
    // down.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto call = incoming(QStringLiteral("in-1"), CallStateEnum::CONFIRMED);
    // Closed, the keypad sends nothing for typed keys.
    QTest::keyClicks(&view, QStringLiteral("1"));
    QTest::mouseClick(view.button(CallButton::keypad), Qt::LeftButton, {},
                      view.button(CallButton::keypad)->rect().center() - QPoint(0, 10));
    settle();
    ASSERT_TRUE(view.key(QStringLiteral("5"))->isVisible());
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    // Letters, and the keypad's own labels as words, are not keys.
    QTest::keyClicks(focused, QStringLiteral("5a#"));
    // The numeric pad's 8 arrives with its own modifier and must count like the digit of the main
    // row.
    QTest::keyClick(focused, Qt::Key_8, Qt::KeypadModifier);
    // Four keys were typed with the keypad open and three tones came out: the letter a is dropped.
    // The 1 typed before opening is missing as well.
    EXPECT_EQ(call->operations.filter(QStringLiteral("dtmf")), (QStringList{"dtmf 5", "dtmf #", "dtmf 8"}));
    view.button(CallButton::back)->click();
    // Closing the keypad may leave no widget with the focus, hence the fallback to the screen
    // itself.
    QTest::keyClicks(QApplication::focusWidget() ? QApplication::focusWidget() : &view, QStringLiteral("7"));
    EXPECT_EQ(call->operations.filter(QStringLiteral("dtmf")).size(), 3);
}

// The screen's hang-up of a call that failed unseen drops it: nothing is left to
// send, and the call view goes.
TEST_F(CallScreenTest, ADisplayedCallThatFailedIsDropped) {
    makeScreen();
    auto call = incoming(QStringLiteral("in-1"), CallStateEnum::CONFIRMED);
    // The state is set on the call directly and not through the facade's report, so no listener
    // hears of the failure.
    call->setState(sip::CallState(CallStateEnum::FAILED)); // the state the call layer has not seen yet
    session->setIsCallMinimized(true);
    // Coming back from minimised makes the screen look at the call again. That is where the
    // failure is found and the call removed from the session, with no hangup sent on a call that
    // is already over.
    session->setIsCallMinimized(false);
    settle();
    EXPECT_TRUE(session->calls().empty());
    EXPECT_FALSE(session->hasCallStarted());
    EXPECT_TRUE(call->operations.filter(QStringLiteral("hangup")).isEmpty());
}

// Two calls share the session here, and the list must hold the one that is neither ringing nor
// displayed. As the displayed call changes, the row changes with it: first the first call, then
// the second, then the first again.
TEST_F(CallScreenTest, OtherCallsAreListedWithoutTheRingingAndTheShownOne) {
    CallScreenWidget& view = makeScreen();
    auto first = incoming(QStringLiteral("in-1"), CallStateEnum::CONFIRMED, std::nullopt);
    auto second = ScriptedSipFacade::incomingCall(QStringLiteral("in-2"), QStringLiteral("<b>Carol</b>"));
    facade->report(second, CallStateEnum::CALL_INITIATION);
    settle();
    EXPECT_TRUE(view.otherCallRows().empty()); // ringing: not listed
    // Displaying the second call turns the first into the other one, so it is the first that
    // should be listed once the second has stopped ringing.
    session->setDisplayedCall(second);
    facade->report(second, CallStateEnum::CONFIRMED);
    facade->report(first, CallStateEnum::HOLD);
    settle();
    ASSERT_EQ(view.otherCallRows().size(), 1u);
    OtherCallRow* row = view.otherCallRows().front();
    // The first call came with nullopt where a name could be, and its row shows this text in place
    // of an empty label.
    EXPECT_EQ(row->nameLabel()->text(), QStringLiteral("Inconnu"));
    EXPECT_TRUE(row->held());
    EXPECT_EQ(view.nameLabel()->text(), QStringLiteral("<b>Carol</b>"));
    // A caller chooses the name. Under Qt's default format the tags would be read as rich text and
    // the name shown as a bold Carol; plain text keeps the characters as they came.
    EXPECT_EQ(view.nameLabel()->textFormat(), Qt::PlainText);
    // The held call's button resumes it (holding the shown one), which shows it.
    row->holdButton()->click();
    settle();
    EXPECT_TRUE(first->operations.contains(QStringLiteral("unhold")))
        << first->operations.join(',').toStdString();
    EXPECT_TRUE(second->operations.contains(QStringLiteral("hold")))
        << second->operations.join(',').toStdString();
    EXPECT_EQ(session->displayedCall(), first);
    // A press on a row shows its call; its red button ends it.
    ASSERT_EQ(view.otherCallRows().size(), 1u);
    // The list now stands for the second call, so the row is fetched again instead of reusing the
    // earlier pointer.
    row = view.otherCallRows().front();
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 20, row->height() / 2));
    settle();
    EXPECT_EQ(session->displayedCall(), second);
    ASSERT_EQ(view.otherCallRows().size(), 1u);
    view.otherCallRows().front()->hangupButton()->click();
    settle();
    // The first call is ended from its row while the second stays displayed, so the row's button
    // acts on its own call and not on the displayed one.
    EXPECT_TRUE(first->operations.contains(QStringLiteral("hangup 603")))
        << first->operations.join(',').toStdString();
}

// The speaker button is a toggle that remembers where the sound was: the second press must go back
// to the receiver, not merely leave the speaker.
TEST_F(CallScreenTest, SpeakerTwiceComesBack) {
    withDevices({audioDevice(sip::kAudioInputKind, "mic", "Microphone"),
                 audioDevice(sip::kAudioOutputKind, "spk", "Speaker"),
                 audioDevice(sip::kAudioOutputKind, "ear", "Receiver")});
    // The last output given is the receiver. Selecting it before the screen is made fixes the
    // starting point that the second press is compared with.
    devices->selectAudioOutput(devices->audioOutputs().back());
    settle();
    CallScreenWidget& view = makeScreen();
    incoming(QStringLiteral("in-1"), CallStateEnum::CONFIRMED);
    ActionButton* speaker = view.button(CallButton::speaker);
    ASSERT_TRUE(speaker->isVisible());
    EXPECT_EQ(speaker->options().title, QStringLiteral("Disabled"));
    speaker->click();
    settle();
    EXPECT_TRUE(view.state().speakerOn());
    EXPECT_EQ(devices->selectedOutput()->deviceId, QStringLiteral("spk"));
    EXPECT_EQ(speaker->options().title, QStringLiteral("Enabled"));
    speaker->click();
    settle();
    EXPECT_FALSE(view.state().speakerOn());
    EXPECT_EQ(devices->selectedOutput()->deviceId, QStringLiteral("ear"));
}

// The menu has one entry for inputs and one for outputs, each with a submenu of devices. A choice
// selects the device in the devices manager, and the screen's speaker state follows that too, not
// just its own button.
TEST_F(CallScreenTest, TheDeviceMenuListsChoosesAndCloses) {
    withDevices({audioDevice(sip::kAudioInputKind, "mic", "Built-in Microphone"),
                 audioDevice(sip::kAudioInputKind, "usb", "USB Microphone"),
                 audioDevice(sip::kAudioOutputKind, "hp", "Headphones"),
                 audioDevice(sip::kAudioOutputKind, "spk", "Speaker")});
    CallScreenWidget& view = makeScreen(QLocale(QLocale::French));
    incoming(QStringLiteral("in-1"), CallStateEnum::CONFIRMED);
    ASSERT_TRUE(view.deviceMenuButton()->isVisible());
    view.deviceMenu()->popup(QPoint(0, 0));
    settle();
    const QList<QAction*> entries = view.deviceMenu()->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_TRUE(entries[0]->text().startsWith(QStringLiteral("Changer le periphérique d'entrée : ")));
    EXPECT_TRUE(entries[1]->text().startsWith(QStringLiteral("Changer le periphérique de sortie : ")));
    QMenu* outputs = entries[1]->menu();
    ASSERT_TRUE(outputs);
    QStringList names;
    for (QAction* a : outputs->actions())
        names << a->text();
    // The output labelled Speaker is shown in the screen's French, while Headphones keeps the
    // label the device came with.
    EXPECT_EQ(names, (QStringList{"Headphones", "Haut-parleur"}));
    outputs->actions()[1]->trigger();
    settle();
    EXPECT_EQ(devices->selectedOutput()->deviceId, QStringLiteral("spk"));
    EXPECT_TRUE(view.state().speakerOn());
    EXPECT_FALSE(view.deviceMenu()->isVisible());
    // The entries were read before the output changed and are used again here, so this step also
    // relies on the menu keeping its actions through a device change.
    entries[0]->menu()->actions()[1]->trigger();
    settle();
    EXPECT_EQ(devices->selectedInput()->deviceId, QStringLiteral("usb"));
}

TEST_F(CallScreenTest, ABluetoothOutputShowsItsLabelAndAPressMovesToAnother) {
    withDevices({audioDevice(sip::kAudioInputKind, "mic", "Microphone"),
                 audioDevice(sip::kAudioOutputKind, "bt", "Jabra Evolve", "bluetooth"),
                 audioDevice(sip::kAudioOutputKind, "spk", "Speaker"),
                 audioDevice(sip::kAudioOutputKind, "hp", "Headphones")});
    devices->selectAudioOutput(devices->audioOutputs().front());
    settle();
    CallScreenWidget& view = makeScreen();
    incoming(QStringLiteral("in-1"), CallStateEnum::CONFIRMED);
    ActionButton* bluetooth = view.button(CallButton::bluetooth);
    ASSERT_TRUE(bluetooth->isVisible());
    EXPECT_EQ(bluetooth->options().title, QStringLiteral("Jabra Evolve"));
    bluetooth->click();
    settle();
    // The outputs are bt, spk and hp in that order. The press goes to the headphones although the
    // speaker comes earlier in the list, so taking the next device would not do.
    EXPECT_EQ(devices->selectedOutput()->deviceId, QStringLiteral("hp"));
}

TEST_F(CallScreenTest, TabReachesEveryPanelButtonAndSpacePressesIt) {
    CallScreenWidget& view = makeScreen();
    auto call = incoming(QStringLiteral("in-1"), CallStateEnum::CONFIRMED);
    QStringList reached;
    view.minimizeButton()->setFocus();
    // Twelve tabs are more than the six buttons, which leaves room for other widgets in the focus
    // chain and for a wrap back to the start. Other widgets are skipped by the cast and a title
    // met again is not added twice, so the list gives the buttons in their tab order.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (auto* button = qobject_cast<ActionButton*>(QApplication::focusWidget()))
            if (!reached.contains(button->options().title)) reached << button->options().title;
    }
    EXPECT_EQ(reached, (QStringList{"New", "Unmuted", "Keypad", "Hold", "Hangup", "Transfer"}));
    view.button(CallButton::hold)->setFocus();
    QTest::keyClick(view.button(CallButton::hold), Qt::Key_Space);
    EXPECT_EQ(call->operations, QStringList{"hold"});
}

// A screen that lost its place among the facade's listeners must get it back after a resume, but
// just once and not before there is a call.
TEST_F(CallScreenTest, AResumeListensAgainOnceACallExists) {
    CallScreenWidget& view = makeScreen();
    facade->removeSipUaHelperListener(&view.state());
    view.state().applicationResumed();
    clock.advance(1000);
    settle();
    // A full second passes without a call and the screen is still not listening: the resume waits
    // for a call instead of giving up or adding itself early.
    EXPECT_EQ(std::count(facade->listeners.begin(), facade->listeners.end(), &view.state()), 0);
    incoming(QStringLiteral("in-1"), CallStateEnum::CALL_INITIATION);
    clock.advance(100);
    settle();
    EXPECT_EQ(std::count(facade->listeners.begin(), facade->listeners.end(), &view.state()), 1);
    // The session stays ahead of the screen in the list after the screen is added again. The cast
    // gives the address of the listener part of the session, which is what the list holds.
    EXPECT_EQ(facade->listeners.front(), static_cast<sip::SipUaHelperListener*>(session));
    screen.reset();
    // Destroying the screen must take its entry out of the list, not leave a null one in its
    // place; the session's is the one that remains.
    EXPECT_EQ(std::count(facade->listeners.begin(), facade->listeners.end(), nullptr), 0);
    EXPECT_EQ(facade->listeners.size(), 1u);
}

} // namespace
} // namespace calvoro
