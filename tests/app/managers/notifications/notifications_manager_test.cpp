/*
 * Drives the notifications manager against a fake desktop notifier and checks which notices it
 * shows, in which language and with which buttons, and what a click or button press then does. The
 * base fixture hands the manager its notifier, UI bridge and a system locale, and registers a fake
 * main window for the clicks that bring it forward. Tests either ask the manager for a notice
 * directly or, in the later fixture, ring a call in a call world built around the same manager. A
 * press on Accept or Deny then travels from the notifier through the manager to the call layer.
 */
#include "app/managers/notifications/notifications_manager.h"

#include "app/managers/notifications/call_world.h"
#include "app/managers/services/window_visibility.h"
#include "base/log.h"
#include "support/fake_clock.h"
#include "support/fake_desktop_notifier.h"
#include "support/fake_window_host.h"
#include "support/memory_secure_store.h"
#include "support/recording_ui_bridge.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::CallStateEnum;
using sip::testing::FakeClock;
using testing::CallWorld;
using testing::FakeDesktopNotifier;
using testing::FakeWindowHost;
using testing::MemorySecureStore;
using testing::RecordingUiBridge;

// The manager is declared last and so destroyed first, while the UI bridge, the window and the
// locale read by its lambda still exist.
class NotificationsManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Ownership moves into the manager on the next step, so the raw pointer is taken before
        // the move and is valid only while the manager lives.
        auto owned = std::make_unique<FakeDesktopNotifier>();
        notifier = owned.get();
        // The lambda reads `systemLocale` when it is called, not here, so a test may still change
        // the locale after SetUp.
        manager =
            std::make_unique<NotificationsManager>(std::move(owned), ui, [this] { return systemLocale; });
        window.readyToShow = true;
        window.visible = true;
        // The host is registered globally and points at a member of this fixture, so TearDown has
        // to clear it before the fixture dies.
        setMainWindowHost(&window);
    }
    void TearDown() override { setMainWindowHost(nullptr); }

    // Blocks until the manager's coroutine has finished, so the notifier can be inspected straight
    // after the call.
    void showCall(const QString& name, const QString& id, bool withButtons = true) {
        QCoro::waitFor(manager->createCallDesktopNotification(name, id, withButtons));
    }

    RecordingUiBridge ui;
    FakeWindowHost window;
    QLocale systemLocale{QLocale::French, QLocale::France};
    FakeDesktopNotifier* notifier = nullptr;
    std::unique_ptr<NotificationsManager> manager;
};

// One language row: the navigator's locale and the UTF-8 texts expected for a call from Bob.
struct CallNoticeTexts {
    QLocale locale;
    const char* title;
    const char* body;
    const char* accept;
    const char* deny;
};

class CallNoticeLanguageTest : public NotificationsManagerTest,
                               public ::testing::WithParamInterface<CallNoticeTexts> {};

TEST_P(CallNoticeLanguageTest, TheCallNoticeSpeaksTheNavigatorsLanguage) {
    // The system locale stays French here, so the English and German rows pass only if the texts
    // follow the navigator and not the system.
    ui.locale = GetParam().locale;
    showCall("Bob", "call-1");
    const DesktopNotice* notice = notifier->shown("call-1");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->title, QString::fromUtf8(GetParam().title));
    EXPECT_EQ(notice->body, QString::fromUtf8(GetParam().body));
    // Guards the indexing below. The order matters too: Accept is action 0 and Deny is action 1,
    // the indices that `pressAction` uses in the later tests.
    ASSERT_EQ(notice->actions.size(), 2);
    EXPECT_EQ(notice->actions[0].key, "accept");
    EXPECT_EQ(notice->actions[0].text, QString::fromUtf8(GetParam().accept));
    EXPECT_EQ(notice->actions[1].key, "deny");
    EXPECT_EQ(notice->actions[1].text, QString::fromUtf8(GetParam().deny));
    EXPECT_EQ(notice->urgency, NoticeUrgency::Critical);
    EXPECT_EQ(notice->category, "call.incoming");
    EXPECT_TRUE(notice->persistent);
    // The test never asks for a setup: showing the first notice does it, and exactly once.
    EXPECT_EQ(notifier->setups, QStringList{"Calvoro|calvoro"});
}

INSTANTIATE_TEST_SUITE_P(
    Languages, CallNoticeLanguageTest,
    ::testing::Values(CallNoticeTexts{QLocale(QLocale::French, QLocale::France), "Nouvel appel entrant",
                                      "Appel entrant de Bob", "Accepter", "Refuser"},
                      CallNoticeTexts{QLocale(QLocale::English, QLocale::UnitedKingdom), "New incoming call",
                                      "Incoming call from Bob", "Accept", "Deny"},
                      CallNoticeTexts{QLocale(QLocale::German, QLocale::Austria), "Neuer eingehender Anruf",
                                      "Eingehender Anruf von Bob", "Akzeptieren", "Ablehnen"},
                      // The navigator only ever holds a resolved locale; should it not, the
                      // resolution's French is taken rather than a failed load.
                      CallNoticeTexts{QLocale(QLocale::Spanish, QLocale::Spain), "Nouvel appel entrant",
                                      "Appel entrant de Bob", "Accepter", "Refuser"}));

TEST_F(NotificationsManagerTest, ACallBesideAnotherHasNoButtons) {
    showCall("Alice", "call-1");
    // The caller decides about the buttons. The second notice comes without them and must not
    // strip the two that the first already has.
    showCall("Bob", "call-2", false);
    ASSERT_NE(notifier->shown("call-2"), nullptr);
    EXPECT_TRUE(notifier->shown("call-2")->actions.isEmpty());
    EXPECT_EQ(notifier->shown("call-1")->actions.size(), 2);
}

TEST_F(NotificationsManagerTest, WithoutANavigatorNothingIsShownOrSetUp) {
    // Both kinds of notice have to give up before the setup step, so even the list of setups stays
    // empty.
    ui.navigatorMounted = false;
    showCall("Bob", "call-1");
    QCoro::waitFor(manager->createNotification("t", "b", [] {}));
    EXPECT_TRUE(notifier->shownNotices.isEmpty());
    EXPECT_TRUE(notifier->setups.isEmpty());
}

TEST_F(NotificationsManagerTest, NoServerShowsNothingAndFailsNothing) {
    notifier->available = false;
    showCall("Bob", "call-1");
    QCoro::waitFor(manager->createNotification("t", "b", [] {}));
    EXPECT_TRUE(notifier->shownNotices.isEmpty());
    EXPECT_EQ(notifier->setups.size(), 2); // asked again each time: a server may come later
    // The third request finds a server and shows its notice, so the two failed setups before it
    // must not be remembered as final.
    notifier->available = true;
    showCall("Bob", "call-1");
    EXPECT_NE(notifier->shown("call-1"), nullptr);
}

TEST_F(NotificationsManagerTest, AServerWithoutActionsGetsNoButtons) {
    // The call asks for buttons, but the notifier reports no support for them. The notice is still
    // shown, only without actions, so there is nothing at index 0 to press.
    notifier->actions = false;
    showCall("Bob", "call-1");
    ASSERT_NE(notifier->shown("call-1"), nullptr);
    EXPECT_TRUE(notifier->shown("call-1")->actions.isEmpty());
    EXPECT_FALSE(notifier->pressAction("call-1", 0));
}

TEST_F(NotificationsManagerTest, ABodyClickOnTheCallNoticeBringsAHiddenOrMinimisedWindowForward) {
    // Hidden and minimised at once, so that bringing the window forward needs both the restore and
    // the show step.
    window.visible = false;
    window.minimized = true;
    showCall("Bob", "call-1");
    ASSERT_TRUE(notifier->click("call-1"));
    EXPECT_TRUE(window.visible);
    EXPECT_FALSE(window.minimized);
    EXPECT_TRUE(window.active);
    // The order is part of the check: the window is restored and shown before it is raised, and
    // always-on-top is held only around the raise. Without the final "alwaysOnTop:0" it would stay
    // above other windows.
    EXPECT_EQ(window.calls,
              QStringList({"restore", "show", "alwaysOnTop:1", "raiseAndActivate", "alwaysOnTop:0"}));
}

TEST_F(NotificationsManagerTest, RemovingACallNoticeClosesOnlyThatOne) {
    showCall("Alice", "call-1");
    showCall("Bob", "call-2", false);
    manager->removeCallNotification("call-1");
    manager->removeCallNotification("call-9"); // never shown: nothing to do
    EXPECT_FALSE(notifier->isShown("call-1"));
    EXPECT_TRUE(notifier->isShown("call-2"));
}

TEST_F(NotificationsManagerTest, VoiceMessageNoticesShareOneIdentifierAndHaveNoButtons) {
    QCoro::waitFor(manager->createNotification("Nouveau message vocal de Bob", "Cliquez", [] {}));
    QCoro::waitFor(manager->createNotification("Nouveau message vocal de Eve", "Cliquez", [] {}));
    ASSERT_EQ(notifier->shownNotices.size(), 2);
    // `shownNotices` keeps both requests, while `shown` finds the one current under an identifier.
    // With both under "6000", the notice from Eve takes the place of the one from Bob.
    EXPECT_EQ(notifier->shownNotices[0].identifier, "6000");
    EXPECT_EQ(notifier->shownNotices[1].identifier, "6000");
    EXPECT_TRUE(notifier->shownNotices[1].actions.isEmpty());
    EXPECT_EQ(notifier->shown("6000")->title, "Nouveau message vocal de Eve");
}

TEST_F(NotificationsManagerTest, AVoiceMessageClickShowsTheWindowBeforeTheCallback) {
    window.visible = false;
    bool windowShownFirst = false;
    int clicks = 0;
    // The callback samples the window at the moment it runs. Checking the window after the click
    // would not tell which of the two came first.
    QCoro::waitFor(manager->createNotification("t", "b", [&] {
        ++clicks;
        windowShownFirst = window.visible && window.active;
    }));
    ASSERT_TRUE(notifier->click("6000"));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(windowShownFirst);
}

TEST_F(NotificationsManagerTest, AClosedNoticeLeavesItsDiagnosticLine) {
    // The capture has to exist before the notice is closed, or the line would be missed.
    LogCapture log;
    showCall("Bob", "call-1");
    ASSERT_TRUE(notifier->dismiss("call-1", NoticeCloseReason::Dismissed));
    // The line carries the notice's identifier and the close reason as a number; `Dismissed`
    // prints as 2.
    EXPECT_TRUE(log.contains("onClose call-1 - 2")) << log.text().toStdString();
}

// A system locale and the language code that the setup has to settle on for it.
struct SetupCase {
    QLocale system;
    const char* language;
};

class NotificationsSetupTest : public NotificationsManagerTest,
                               public ::testing::WithParamInterface<SetupCase> {};

TEST_P(NotificationsSetupTest, SetupTakesTheResolvedLanguageOnce) {
    // Set after the manager was built, which works because the manager asks for the locale only
    // during the setup.
    systemLocale = GetParam().system;
    QCoro::waitFor(manager->setupDesktopNotifications());
    // The repeat must change nothing: the notifier's list of setups still holds a single entry at
    // the end.
    QCoro::waitFor(manager->setupDesktopNotifications());
    EXPECT_TRUE(manager->isSetUp());
    EXPECT_EQ(manager->setupLanguage(), GetParam().language);
    // Fatal on failure, because the next check dereferences the optional.
    ASSERT_TRUE(manager->newVoiceMailChannel().has_value());
    EXPECT_EQ(manager->newVoiceMailChannel()->id, "missing_call");
    EXPECT_EQ(notifier->setups, QStringList{"Calvoro|calvoro"});
}

// The territory is ignored, so Canadian French gives "fr". A language other than German, English
// or French falls back to French, as Spanish and the C locale do here.
INSTANTIATE_TEST_SUITE_P(Locales, NotificationsSetupTest,
                         ::testing::Values(SetupCase{QLocale(QLocale::German, QLocale::Germany), "de"},
                                           SetupCase{QLocale(QLocale::English, QLocale::UnitedStates), "en"},
                                           SetupCase{QLocale(QLocale::French, QLocale::Canada), "fr"},
                                           SetupCase{QLocale(QLocale::Spanish, QLocale::Spain), "fr"},
                                           SetupCase{QLocale(QLocale::C), "fr"}));

// Accept and Deny pressed on the notice of a call that the call layer holds in a given
// state (the notice still shown, as it is until the call layer withdraws it).
class CallNoticeActionTest : public NotificationsManagerTest {
protected:
    void SetUp() override {
        // The base comes first because the call world takes the manager that it creates.
        NotificationsManagerTest::SetUp();
        storage = std::make_unique<SecureStorageManager>(store, fakeClock);
        world = std::make_unique<CallWorld>(scope.registry(), *storage, fakeClock, ui, *manager);
        // Drops the window calls made during the setup, so that a test sees only those it caused
        // itself.
        window.calls.clear();
    }
    void TearDown() override {
        // The world is built on the manager, the storage and the registry, so it goes first, while
        // these and the registered window host are still in place.
        world.reset();
        NotificationsManagerTest::TearDown();
    }

    FakeClock fakeClock;
    MemorySecureStore store;
    std::unique_ptr<SecureStorageManager> storage;
    ScopedServiceRegistry scope;
    std::unique_ptr<CallWorld> world;
};

// A call state and whether the buttons must treat a call in that state as still ringing.
struct ActionCase {
    CallStateEnum state;
    bool ringing;
};

class CallNoticeStateTest : public CallNoticeActionTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(CallNoticeStateTest, AcceptAnswersOnlyARingingCallAndLeavesTheNotice) {
    window.visible = false;
    // Ringing a call in the world also shows its notice through the manager, under the call's own
    // identifier.
    auto call = world->ring("uuid-1", "Bob");
    ASSERT_TRUE(notifier->isShown("uuid-1"));
    // Written straight into the call instead of being reported through the facade: a reported
    // CONFIRMED would make the call layer withdraw the notice before the button could be pressed.
    call->lastState = sip::CallState(GetParam().state);
    ASSERT_TRUE(notifier->pressAction("uuid-1", 0));
    // Runs what is due on the fake clock, without moving time on, before the outcome is read.
    fakeClock.runDue();
    if (GetParam().ringing) {
        ASSERT_EQ(world->answered().size(), 1u);
        EXPECT_EQ(world->answered()[0], call);
        EXPECT_TRUE(window.visible);
        EXPECT_TRUE(window.active);
    } else {
        EXPECT_TRUE(world->answered().empty());
        EXPECT_TRUE(window.calls.isEmpty()); // not brought forward either
    }
    // Accepting never removes the notice, whatever the state; that is left to the call layer once
    // the call is confirmed or over.
    EXPECT_TRUE(notifier->isShown("uuid-1"));
    EXPECT_FALSE(call->operations.contains("hangup 603"));
}

TEST_P(CallNoticeStateTest, DenyRefusesOnlyARingingCallAndRemovesTheNoticeInEveryCase) {
    auto call = world->ring("uuid-1", "Bob");
    call->lastState = sip::CallState(GetParam().state);
    ASSERT_TRUE(notifier->pressAction("uuid-1", 1));
    // Compares two booleans, so each row checks both directions: a ringing call must be refused
    // with 603, SIP's Decline, and a call in another state must not be hung up.
    EXPECT_EQ(call->operations.contains("hangup 603"), GetParam().ringing)
        << call->operations.join(',').toStdString();
    // The session forgets the call only if it was really refused. An answered or held call must
    // still be found under its notice's identifier.
    EXPECT_EQ(world->session->getCallByNotifId(QString("uuid-1")) == nullptr, GetParam().ringing);
    EXPECT_FALSE(notifier->isShown("uuid-1"));
    EXPECT_TRUE(world->answered().empty());
}

// Only the two states before an answer count as ringing. From ACCEPTED on, a late press must
// neither answer nor hang up.
INSTANTIATE_TEST_SUITE_P(States, CallNoticeStateTest,
                         ::testing::Values(ActionCase{CallStateEnum::CALL_INITIATION, true},
                                           ActionCase{CallStateEnum::PROGRESS, true},
                                           ActionCase{CallStateEnum::ACCEPTED, false},
                                           ActionCase{CallStateEnum::CONFIRMED, false},
                                           ActionCase{CallStateEnum::STREAM, false},
                                           ActionCase{CallStateEnum::HOLD, false}));

TEST_F(CallNoticeActionTest, AcceptOrDenyForACallThatIsGoneOnlyRemovesOnDeny) {
    // Shown through the manager alone, so the session knows no call with this identifier and both
    // buttons meet a failed lookup.
    showCall("Bob", "uuid-gone");
    ASSERT_TRUE(notifier->pressAction("uuid-gone", 0));
    EXPECT_TRUE(notifier->isShown("uuid-gone"));
    ASSERT_TRUE(notifier->pressAction("uuid-gone", 1));
    EXPECT_FALSE(notifier->isShown("uuid-gone"));
    EXPECT_TRUE(world->answered().empty());
}

TEST_F(CallNoticeActionTest, TheCallLayerWithdrawsTheNoticeOnceTheCallIsConfirmedOrOver) {
    auto first = world->ring("uuid-1", "Alice");
    // Reported through the facade, unlike the direct write in the button tests, so that the call
    // layer reacts and withdraws the notice itself.
    world->facade->report(first, CallStateEnum::CONFIRMED);
    EXPECT_FALSE(notifier->isShown("uuid-1"));
    auto second = world->ring("uuid-2", "Bob");
    EXPECT_TRUE(notifier->shown("uuid-2")->actions.isEmpty()); // beside a live call: no buttons
    // The second call ends without ever being confirmed; that must withdraw its notice as well.
    world->facade->report(second, CallStateEnum::ENDED);
    EXPECT_FALSE(notifier->isShown("uuid-2"));
}

} // namespace
} // namespace calvoro
