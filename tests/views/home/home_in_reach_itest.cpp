// A call or a link is always in reach: home as the program builds it (the shell's
// router with the registry's services) comes back over its sub-screens for an
// incoming call, a call placed from a list and a "tel:" hand-over; the start link
// fills the dial pad once per process; the Recent entry shows the unread calls' dot.
#include "app/services/single_instance/single_instance.h"
#include "home_fixture.h"
#include "views/call/call_screen_widget.h"
#include "views/call/call_view.h"
#include "views/history/call_history_page.h"
#include "views/profile/main_profile_view.h"
#include "views/shell/app_routes.h"
#include "views/shell/main_app.h"

#include <QTest>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::CallStateEnum;
using sip::RegistrationStateEnum;
using testing::callRecord;
using testing::HomeFixture;
using testing::ScriptedSipFacade;
using testing::waitUntil;

// Base for the tests that need the whole shell. The tests reach home through the router and the
// widget tree, so home may disappear and be rebuilt under the same shell.
class HomeInReachTest : public HomeFixture {
protected:
    // The shell uses the fixture's services, so it is deleted and its pending work settled before
    // the base takes those services down. A test that never opened the shell deletes null, which
    // does nothing.
    void TearDown() override {
        delete app;
        app = nullptr;
        settle();
        HomeFixture::TearDown();
    }
    // The shell at "/home", started with `startLink`, the facade registered.
    void openApp(std::optional<QUrl> startLink = std::nullopt) {
        // The registry owns the object and `links` only borrows it, to emit `linkReceived` by
        // hand. It is registered before the shell is built from the registry's services.
        links = &scope->registry().put(std::make_unique<SingleInstance>(clock, process, quint16(0)));
        signInWithAccount();
        ShellServices& services = shellServices();
        services.homeFactory = homeFactory();
        services.startLink = startLink;
        // Copies of the services share this one optional through the pointer. Once the link is
        // taken out of it, a home built later in the same run finds nothing to fill in.
        services.untakenStartLink = std::make_shared<std::optional<QUrl>>(startLink);
        app = new MainApp(services, UpdateResult{}, startLink);
        host->layout()->addWidget(app);
        // Both conditions are needed: the next step talks to the facade, and the tests dereference
        // `home()`. A failed ASSERT here leaves only this helper, not the test that called it.
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return home() && !facades.empty();
        }));
        facade().reportRegistration(RegistrationStateEnum::REGISTERED);
        settle();
    }
    // Looked up afresh at each call, because a logout removes home and a sign-in builds another.
    // It gives null before the shell exists and while nobody is signed in.
    HomeWelcomePage* home() const { return app ? app->findChild<HomeWelcomePage*>() : nullptr; }
    AppRouter& router() const { return *app->router(); }
    QString number() const { return home()->state().phoneTab().numberController().text(); }
    // Ending the transition by hand puts the router in its final state, so home's visibility is
    // read after the animation and not halfway through it.
    void showSubScreen(const QString& location) {
        router().go(location);
        router().finishTransition();
        settle();
        ASSERT_EQ(router().location(), location);
        ASSERT_FALSE(home()->isVisible());
    }
    void expectHomeInFront() {
        router().finishTransition();
        settle();
        // Comparing the whole stack proves that the sub-screen was removed, not merely covered by
        // a second home.
        EXPECT_EQ(router().stack(), QStringList{QStringLiteral("/home")});
        ASSERT_TRUE(home());
        EXPECT_TRUE(home()->isVisible());
    }

    MainApp* app = nullptr;
    SingleInstance* links = nullptr;
};

enum class Trigger { incomingCall, callFromAList, telLink };

struct InReachCase {
    const char* name;
    const char* location;
    Trigger trigger;
};

// GoogleTest finds this by the argument's namespace and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const InReachCase& c, std::ostream* os) {
    *os << c.name;
}

class HomeGivesWayTest : public HomeInReachTest, public ::testing::WithParamInterface<InReachCase> {};

TEST_P(HomeGivesWayTest, ASubScreenOfHomeGivesWayAsItsBackArrowWould) {
    openApp();
    showSubScreen(QString::fromLatin1(GetParam().location));
    switch (GetParam().trigger) {
    case Trigger::incomingCall: {
        auto call = ScriptedSipFacade::incomingCall(QStringLiteral("in-1"), QStringLiteral("Bob"));
        // The call stops at its first state, so home has to come forward while it is still new,
        // before any progress is reported. The screen pointer is asserted before its state is
        // read.
        facade().report(call, CallStateEnum::CALL_INITIATION);
        expectHomeInFront();
        ASSERT_TRUE(home()->callView()->isActive());
        EXPECT_TRUE(home()->callView()->isVisible());
        EXPECT_FALSE(home()->callView()->isMinimized());
        ASSERT_TRUE(home()->callView()->screen());
        EXPECT_EQ(home()->callView()->screen()->state().displayedCall(), call);
        break;
    }
    case Trigger::callFromAList:
        // The facade was registered in `openApp`, so the call need not wait and its "call 0612" is
        // already recorded when home is checked.
        run(home()->state().callFromContact(QStringLiteral("0612"), QStringLiteral("Front Desk")));
        expectHomeInFront();
        EXPECT_TRUE(home()->callView()->isActive());
        EXPECT_TRUE(facade().operations.contains(QStringLiteral("call 0612")));
        break;
    case Trigger::telLink:
        // Emitting the signal directly replaces a hand-over from a second process. The link may
        // fill the number field and show the keyboard page, but no call may reach the facade.
        Q_EMIT links->linkReceived(QUrl(QStringLiteral("tel:0612")));
        expectHomeInFront();
        EXPECT_EQ(number(), QStringLiteral("0612"));
        EXPECT_EQ(home()->pages()->currentIndex(), HomeWelcomeViewState::keyboardPage);
        EXPECT_FALSE(facade().operations.contains(QStringLiteral("call 0612"))) << "never dialled";
        break;
    }
}

// These are chosen pairs, not each screen with each trigger: the call from a list is tried from
// one screen only. The names become part of the test names, so they must be unique and use
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    SubScreens, HomeGivesWayTest,
    ::testing::Values(InReachCase{"CallSettingsCall", "/home/settings/call_settings", Trigger::incomingCall},
                      InReachCase{"SettingsCall", "/home/settings", Trigger::incomingCall},
                      InReachCase{"RightsCall", "/home/rights", Trigger::incomingCall},
                      InReachCase{"CallSettingsListCall", "/home/settings/call_settings",
                                  Trigger::callFromAList},
                      InReachCase{"CallSettingsLink", "/home/settings/call_settings", Trigger::telLink},
                      InReachCase{"RightsLink", "/home/rights", Trigger::telLink}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HomeInReachTest, TheStartLinkFillsTheDialPadOncePerProcess) {
    openApp(QUrl(QStringLiteral("tel:0612")));
    EXPECT_EQ(number(), QStringLiteral("0612"));
    // Logout and a new sign-in in the same run: a new home, an empty dial pad.
    UserSession empty(*storage);
    run(session->setUserSession(empty));
    // Home has to be seen gone before the next sign-in. Otherwise the second wait could be met at
    // once by the old home, whose field still holds 0612.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !home();
    }));
    signInWithAccount();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return home() != nullptr;
    }));
    settle();
    EXPECT_EQ(number(), QString());
    // A later hand-over still reaches the new home.
    Q_EMIT links->linkReceived(QUrl(QStringLiteral("tel:0700")));
    settle();
    EXPECT_EQ(number(), QStringLiteral("0700"));
}

// The rail's Recent entry carries the unread calls' dot; a visit clears it.
class HomeRecentBadgeTest : public HomeInReachTest,
                            public ::testing::WithParamInterface<QLocale::Language> {};

TEST_P(HomeRecentBadgeTest, AMissedCallGivesRecentItsDotUntilItIsVisited) {
    locale = QLocale(GetParam());
    // The record is on the exchange before the shell opens, so the first fetch after sign-in
    // already brings the missed call.
    exchange->callRecords = QJsonArray{callRecord("0612", "1001", "2026-12-16T09:30:15Z")};
    openApp();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return history->hasUnread();
    }));
    HomeSideRail* rail = home()->rail();
    // The entry is searched again at each use, so no pointer is kept across a rebuild of the rail.
    // Null means that no entry has the title.
    auto recent = [&]() -> HomeMenuDrawerItem* {
        for (HomeMenuDrawerItem* i : rail->items())
            if (i->entry()->title == QStringLiteral("Récent")) return i;
        return nullptr;
    };
    ASSERT_TRUE(recent());
    EXPECT_TRUE(recent()->hasPastille());
    EXPECT_EQ(recent()->accessibleDescription(), QStringLiteral("•"));
    for (const QSize size : {QSize(500, 750), QSize(400, 550)}) {
        host->resize(size);
        // Thirty steps of 20 ms move the fake clock by 600 ms after each resize, so that
        // animations are at rest when the picture is taken.
        for (int i = 0; i < 30; ++i) {
            clock.advance(20);
            settle();
        }
        // The rail is French in every language: one picture holds for all three.
        EXPECT_TRUE(testing::matchesBaseline(
            testing::grabWidget(*rail),
            QStringLiteral("home_rail_missed_call_%1x%2").arg(size.width()).arg(size.height())));
    }
    QTest::mouseClick(recent(), Qt::LeftButton);
    settle();
    // The visit has to clear both the history's unread flag and the dot drawn from it.
    EXPECT_FALSE(history->hasUnread());
    EXPECT_FALSE(recent()->hasPastille());
    EXPECT_EQ(home()->pages()->currentWidget(), static_cast<QWidget*>(home()->recentPage()));
}

INSTANTIATE_TEST_SUITE_P(Languages, HomeRecentBadgeTest,
                         ::testing::Values(QLocale::French, QLocale::English, QLocale::German));

} // namespace
} // namespace calvoro
