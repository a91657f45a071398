/*
 * Checks the call view that lies over the home page: when it appears, where it sits, how it
 * shrinks when minimised and what its screen passes on to the call. The session drives it, through
 * the started flag and the states reported for its calls, and the view answers with an animation
 * that runs on the fixture's clock. A test therefore makes the view first, then brings a call,
 * then finishes the animation before it reads the final geometry. The host widget, the button
 * under the view and the two counters are shared by the helper functions and the tests.
 */
#include "views/call/call_view.h"

#include "app/managers/views/views_manager.h"
#include "views/call/call_screen_fixture.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::CallStateEnum;
using testing::CallScreenTest;

// The call view on a stand-in for home, 500 by 750, with a push button under it.
class CallViewTest : public CallScreenTest {
protected:
    // The push button is made before the view, so the view, added to the host later, is stacked
    // above it and covers it at full size. Call this once per test: the members point to the
    // latest button and view.
    HomeCallView& makeView(DevicesManager* withDevices = nullptr) {
        host.resize(500, 750);
        below = new QPushButton(QStringLiteral("below"), &host);
        below->setGeometry(100, 100, 200, 40);
        QObject::connect(below, &QPushButton::clicked, [this] { ++belowPresses; });
        view = new HomeCallView(
            CallViewServices{{*session, clock, withDevices, nullptr, QLocale(QLocale::English)},
                             &views,
                             [this] { ++focusRequests; }},
            host);
        host.show();
        return *view;
    }
    void finishAnimation() {
        // One frame more than the animation's length, so that the frame that finds it finished has
        // run too.
        clock.advance(HomeCallView::kAnimationMs + HomeCallView::kFrameMs);
        settle();
    }

    QWidget host;
    QPushButton* below = nullptr;
    HomeCallView* view = nullptr;
    ViewsManager views;
    int belowPresses = 0;
    int focusRequests = 0;
};

TEST_F(CallViewTest, ShowsFromTheStartedCallBesideTheRailAndBelowTheTitleBar) {
    HomeCallView& v = makeView();
    EXPECT_FALSE(v.isVisible());
    session->setHasCallStarted(true); // placed, no SIP answer yet
    settle();
    EXPECT_TRUE(v.isVisible());
    EXPECT_TRUE(v.isAnimating());
    clock.advance(HomeCallView::kAnimationMs / 2);
    EXPECT_TRUE(v.isAnimating());
    finishAnimation();
    EXPECT_FALSE(v.isAnimating());
    // The host is 500 by 750; taking 80 from the left and 30 from the top leaves 420 by 720. The
    // smaller host further down gives 400 - 80 = 320 and 550 - 30 = 520 by the same rule, with no
    // animation to wait for.
    EXPECT_EQ(v.geometry(), QRect(80, 30, 420, 720));
    ASSERT_TRUE(v.screen());
    EXPECT_TRUE(v.screen()->isVisible());
    host.resize(400, 550);
    settle();
    EXPECT_EQ(v.geometry(), QRect(80, 30, 320, 520));
    session->setHasCallStarted(false);
    settle();
    // The clock has not moved since the flag was cleared, so the view hides without an animation.
    EXPECT_FALSE(v.isVisible());
}

// Minimising shrinks the view to a strip and hides the screen without destroying it, so the same
// screen comes back when the call's state changes.
TEST_F(CallViewTest, MinimisedTheScreenLivesHiddenAndTheMouseReachesThePageBelow) {
    HomeCallView& v = makeView();
    incoming(QStringLiteral("in-1"), CallStateEnum::CONFIRMED);
    finishAnimation();
    CallScreenWidget* screen = v.screen();
    QTest::mouseClick(screen->minimizeButton(), Qt::LeftButton);
    EXPECT_TRUE(session->isCallMinimized());
    finishAnimation();
    // The strip covers y from 30 to 80 and the button under it starts at 100, so the view no
    // longer lies over the button.
    EXPECT_EQ(v.geometry(), QRect(80, 30, 420, 50));
    EXPECT_FALSE(screen->isVisible());
    EXPECT_EQ(v.screen(), screen);
    // childAt asks the host which widget lies at that point. The click further down is sent to the
    // button directly and would reach it even if it were covered, so this is the check that
    // counts.
    QWidget* hit = host.childAt(below->geometry().center());
    EXPECT_EQ(hit, below);
    QTest::mouseClick(below, Qt::LeftButton);
    EXPECT_EQ(belowPresses, 1);
    // A new state of a call brings the view back.
    facade->report(session->displayedCall(), CallStateEnum::HOLD);
    finishAnimation();
    EXPECT_EQ(v.geometry(), QRect(80, 30, 420, 720));
    EXPECT_TRUE(screen->isVisible());
    EXPECT_NE(host.childAt(below->geometry().center()), below);
}

TEST_F(CallViewTest, NewShowsTheKeyboardWithTheFocusInTheNumberField) {
    auto keyboard = CustomMenuItem::create(SVGIcon::keyboard, QStringLiteral("Clavier"));
    auto recent = CustomMenuItem::create(SVGIcon::incoming_call, QStringLiteral("Récents"));
    auto phone = CustomMenuItem::create(SVGIcon::phone, QStringLiteral("Téléphone"), {keyboard, recent});
    views.setMenuItemsList({phone});
    // Another entry is selected first, so that finding the keyboard selected later proves the
    // press on New changed it.
    views.selectMenuItem(recent);
    HomeCallView& v = makeView();
    incoming(QStringLiteral("in-1"), CallStateEnum::CONFIRMED);
    finishAnimation();
    v.screen()->button(CallButton::newCall)->click();
    EXPECT_EQ(views.selectedItem(), keyboard);
    // The counter is raised by the callback given to the view in makeView, which stands for the
    // page putting the focus in its number field.
    EXPECT_EQ(focusRequests, 1);
    EXPECT_TRUE(session->isCallMinimized());
    finishAnimation();
    EXPECT_FALSE(v.screen()->isVisible());
}

TEST_F(CallViewTest, TheHostsCallbacksReachTheCallLayer) {
    HomeCallView& v = makeView();
    auto call = incoming(QStringLiteral("in-1"), CallStateEnum::CONFIRMED);
    CallScreenWidget& screen = *v.screen();
    screen.button(CallButton::hold)->click();
    screen.button(CallButton::keypad)->click();
    screen.key(QStringLiteral("5"))->click();
    // Nothing is settled between the presses and this check: each operation must reach the call
    // within the press itself.
    EXPECT_EQ(call->operations, (QStringList{"hold", "dtmf 5"}));
    screen.button(CallButton::hangup)->click();
    EXPECT_TRUE(call->operations.last().startsWith(QStringLiteral("hangup")));
}

TEST_F(CallViewTest, AcceptAnswersTheCall) {
    HomeCallView& v = makeView();
    auto call = incoming(QStringLiteral("in-1"), CallStateEnum::PROGRESS);
    finishAnimation();
    v.screen()->button(CallButton::accept)->click();
    settle();
    EXPECT_EQ(call->operations, QStringList{"answer"});
}

// A later call never starts with what the last one left: its own time, a closed
// keypad, and the speaker as the devices manager has it now.
TEST_F(CallViewTest, EachCallAfterAnIdleViewStartsWithAFreshScreen) {
    withDevices({audioDevice(sip::kAudioInputKind, "mic", "Microphone"),
                 audioDevice(sip::kAudioOutputKind, "spk", "Speaker"),
                 audioDevice(sip::kAudioOutputKind, "ear", "Receiver")});
    HomeCallView& v = makeView(devices.get());
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        // The second call finds the speaker chosen meanwhile; the others the receiver.
        settle();
        // Index 0 is the speaker and 1 the receiver, in the order given above. Round 2 therefore
        // starts with the speaker on and round 3 with it off again, so a speaker state kept from
        // the previous call shows up in either round.
        devices->selectAudioOutput(devices->audioOutputs()[n == 2 ? 0 : 1]);
        settle();
        const QString id = QStringLiteral("in-%1").arg(n);
        auto call = incoming(id, CallStateEnum::CONFIRMED);
        finishAnimation();
        ASSERT_TRUE(v.screen());
        CallScreenWidget& screen = *v.screen();
        // Both the state and the label are read: a label still showing 00:05 from the last call
        // would be wrong even with the state reset.
        EXPECT_EQ(screen.state().timeLabel(), QStringLiteral("00:00"));
        EXPECT_EQ(screen.timeLabel()->text(), QStringLiteral("00:00"));
        EXPECT_FALSE(screen.state().showNumPad());
        EXPECT_EQ(screen.state().speakerOn(), n == 2);
        EXPECT_EQ(screen.button(CallButton::speaker)->options().title,
                  n == 2 ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
        // What this call leaves behind: five seconds on its clock and the keypad open.
        ASSERT_TRUE(call->timerCallback);
        // Round 1 has nothing before it; what is left here is what rounds 2 and 3 must not find.
        call->timerCallback(5);
        screen.button(CallButton::keypad)->click();
        ASSERT_TRUE(screen.state().showNumPad());
        EXPECT_EQ(screen.state().timeLabel(), QStringLiteral("00:05"));
        facade->report(call, CallStateEnum::ENDED);
        settle();
        finishAnimation();
        // The view has to be idle before the next round, since it is a call after an idle view
        // that gets the fresh screen.
        EXPECT_FALSE(v.isActive());
    }
}

} // namespace
} // namespace calvoro
