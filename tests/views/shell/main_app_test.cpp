/*
 * Runs the shell against the fixture's fakes and checks two things: which page the router ends on,
 * and when the SIP service is started again. A test changes the session, the update flag, or the
 * screen or program state, lets the pending work finish with settle(), then reads the router and
 * the counters in calls. Page identity matters as well as location, so pointers and
 * FakeHome::built tell a kept home from a rebuilt one. The parameterised part holds the rule for a
 * restart as a table.
 */
#include "views/shell/main_app.h"

#include "app/managers/storage/storage_keys.h"
#include "support/shell_fixture.h"
#include "views/welcome/unlogged_home_welcome_view.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::FakeHome;
using testing::ShellFixture;
using testing::waitUntil;

// Gives a 40 by 20 picture of one colour as base64 text of a PNG, the form in which the sign-out
// test puts the kept logo into the store. The buffer writes straight into bytes, so bytes is
// declared first and outlives it.
QString pngBase64(QColor color) {
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

using MainAppTest = ShellFixture;

// The location alone would not show a home torn down and built anew at the same path, so the page
// pointer and the build count are compared too.
TEST_F(MainAppTest, HomeLivesWhileTheTokenStaysAndSignOutShowsWelcomeWithTheStoredLogo) {
    useFakeHome();
    makeApp();
    EXPECT_EQ(router().location(), QStringLiteral("/unlogged_menu"));
    signIn();
    settle();
    ASSERT_EQ(router().location(), QStringLiteral("/home"));
    QWidget* home = router().currentPage();
    ASSERT_EQ(home->objectName(), QStringLiteral("fakeHome"));
    EXPECT_EQ(calls.starts, 1);

    // A refreshed token, then the SIP account of a profile fetch, each while on a
    // sub-screen of home: back to "/home", the same home, no new start.
    router().go(QStringLiteral("/home/settings"));
    // The token changes its value but is never absent, so the session still counts as signed in.
    run(session->setToken(QStringLiteral("tok-2"), QStringLiteral("refresh-2")));
    settle();
    EXPECT_EQ(router().stack(), QStringList{QStringLiteral("/home")});
    EXPECT_EQ(router().currentPage(), home);
    router().go(QStringLiteral("/home/settings"));
    SipAccount account;
    account.device = QStringLiteral("1001");
    account.password = QStringLiteral("sip-secret");
    run(session->setSipAccount(account));
    settle();
    EXPECT_EQ(router().stack(), QStringList{QStringLiteral("/home")});
    EXPECT_EQ(router().currentPage(), home);
    EXPECT_EQ(calls.starts, 1);
    EXPECT_EQ(FakeHome::built, 1);

    // Sign-out: the emptied session leads to welcome, which shows the kept logo.
    store.entries.insert(storage_keys::kPreviousCompanyImage, pngBase64(Qt::red));
    // A session on the same storage with nothing set in it; putting it in place of the current one
    // is what signs the user out here.
    UserSession empty(*storage);
    run(session->setUserSession(empty));
    settle();
    auto* welcome = qobject_cast<UnloggedHomeWelcomeView*>(router().currentPage());
    ASSERT_NE(welcome, nullptr);
    // The logo may come in after the page is shown, so its loading is waited for before asking
    // which logo it is.
    ASSERT_TRUE(waitUntil([&] { return welcome->logoLoaded(); }));
    EXPECT_TRUE(welcome->showsCompanyLogo());
}

// The app is built by hand here, so that its services carry an UpdateStatus the test can change
// while the app runs.
TEST_F(MainAppTest, AChangeOfTheUpdateFlagRestartsNavigation) {
    UpdateStatus status;
    useFakeHome();
    signIn();
    app = new MainApp(
        [&] {
            ShellServices s = services();
            s.updateStatus = &status;
            return s;
        }(),
        UpdateResult{}, std::nullopt);
    host->layout()->addWidget(app);
    host->show();
    settle();
    router().go(QStringLiteral("/home/settings"));
    // The stack is compared whole: "/update" replaces both home and its settings sub-screen
    // instead of lying on top of them.
    status.setResult(UpdateResult{true, std::nullopt, true});
    settle();
    EXPECT_EQ(router().stack(), QStringList{QStringLiteral("/update")});
    // A default result ends the update. Navigation starts over at "/home", not at the settings
    // screen left before, and with a new home, hence two built in all.
    status.setResult(UpdateResult{});
    settle();
    EXPECT_EQ(router().location(), QStringLiteral("/home"));
    EXPECT_EQ(FakeHome::built, 2);
}

// One row of the restart rule: restarts is true when there is no live call and the check is forced
// or the agent is not connected. For example, connectedForced restarts, while callForced does not,
// although it is forced and not connected.
struct CheckCase {
    const char* name;
    bool liveCalls;
    bool connected;
    bool forced;
    bool restarts;
};

class CheckWebrtcSession : public ShellFixture, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckWebrtcSession, RestartsOnlyWithoutLiveCallsAndWhenForcedOrNotConnected) {
    const CheckCase& c = GetParam();
    signIn();
    makeApp();
    calls.liveCalls = c.liveCalls;
    calls.connected = c.connected;
    SipUserProfile profile;
    profile.domaine = QStringLiteral("pbx.test");
    calls.profile = profile;
    // Forced comes from the screen's wake or unlock, unforced from the return to the program.
    if (c.forced)
        app->state().onScreenState(ScreenState::unlocked);
    else
        app->state().didChangeAppLifecycleState(Qt::ApplicationActive);
    settle();
    // A restart is one profile fetch, one start and one wait for the listener; a refused check
    // does none of the three.
    EXPECT_EQ(calls.fetches, c.restarts ? 1 : 0);
    EXPECT_EQ(calls.starts, c.restarts ? 1 : 0);
    EXPECT_EQ(calls.listenerWaits, c.restarts ? 1 : 0);
    if (c.restarts) {
        // The start must be given the fetched profile, recognised by the domain set above.
        ASSERT_TRUE(calls.startedWith.at(0).has_value());
        EXPECT_EQ(calls.startedWith.at(0)->domaine, QStringLiteral("pbx.test"));
    }
}

INSTANTIATE_TEST_SUITE_P(Shell, CheckWebrtcSession,
                         ::testing::Values(CheckCase{"callForced", true, false, true, false},
                                           CheckCase{"callUnforced", true, false, false, false},
                                           CheckCase{"connectedUnforced", false, true, false, false},
                                           CheckCase{"connectedForced", false, true, true, true},
                                           CheckCase{"disconnectedUnforced", false, false, false, true},
                                           CheckCase{"disconnectedForced", false, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainAppTest, SleepLockOtherLifecycleStatesAndASignedOutSessionStartNothing) {
    makeApp();
    // With the agent not connected and no live call set, a check that got through would restart
    // and show up in the counters.
    calls.connected = false;
    app->state().onScreenState(ScreenState::awaked); // no token: nothing to start
    signIn();
    settle();
    app->state().onScreenState(ScreenState::sleep);
    app->state().onScreenState(ScreenState::locked);
    app->state().didChangeAppLifecycleState(Qt::ApplicationInactive);
    app->state().didChangeAppLifecycleState(Qt::ApplicationHidden);
    settle();
    EXPECT_EQ(calls.fetches, 0);
    EXPECT_EQ(calls.starts, 0);
}

// One check reports the missing facade twice. Between the two reports the hook notes the text and
// dismisses the bar, so a second snack would be seen as a bar showing again at the end.
TEST_F(MainAppTest, TheMissingFacadeSnackIsShownOncePerCheck) {
    signIn();
    makeApp();
    calls.facade = false;
    calls.noFacadeCallbacks = 2;
    SnackBarHost* bar = SnackBarHost::of(host.get());
    QStringList seen;
    calls.betweenCallbacks = [&] {
        seen.append(bar->isShowing() ? bar->text() : QString());
        bar->dismiss();
    };
    app->state().checkWebrtcSession(true);
    settle();
    EXPECT_EQ(seen, QStringList{QStringLiteral(
                        "Une erreur est survenue lors de la connexion au serveur de téléphonie")});
    EXPECT_FALSE(bar->isShowing());
    // The next check reports again.
    calls.betweenCallbacks = {};
    // One report is enough now, and with the hook emptied nothing dismisses the bar before it is
    // looked at.
    calls.noFacadeCallbacks = 1;
    app->state().checkWebrtcSession(true);
    settle();
    EXPECT_TRUE(bar->isShowing());
}

} // namespace
} // namespace calvoro
