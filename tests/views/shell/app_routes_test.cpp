/*
 * Checks where the application starts and how its router behaves afterwards, depending on a
 * sign-in token, a running update and a tel: link. The tests build the app with makeApp() and read
 * location, stack and current page from router(). Signing in while the app exists replaces the
 * router, so a router pointer kept across signIn() and settle() is stale. Further tests cover the
 * page transition chosen by window width, the shared key that tracks the mounted router and the
 * close button on signed-out pages.
 */
#include "views/shell/app_routes.h"

#include "app/managers/storage/storage_keys.h"
#include "support/shell_fixture.h"
#include "views/kit/custom_action_bar_window.h"
#include "views/shell/not_found_page.h"
#include "views/welcome/unlogged_home_welcome_view.h"

#include <QBuffer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::ShellFixture;

struct StartCase {
    const char* name;
    bool token;
    bool updating;
    bool telLink;
    // Where the router stands once its redirects are done; the page field below is the object name
    // of the widget shown there.
    const char* location;
    const char* page;
};

class FirstScreen : public ShellFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(FirstScreen, FollowsTheTokenTheUpdateAndTheTelLink) {
    const StartCase& c = GetParam();
    // The token has to exist before makeApp(), because the first location is settled while the app
    // is built.
    if (c.token) signIn();
    std::optional<QUrl> link;
    if (c.telLink) link = QUrl(QStringLiteral("tel:0612"));
    makeApp(UpdateResult{c.updating, std::nullopt, c.updating}, link);
    EXPECT_EQ(router().location(), QString::fromLatin1(c.location));
    ASSERT_NE(router().currentPage(), nullptr);
    EXPECT_EQ(router().currentPage()->objectName(), QString::fromLatin1(c.page));
    // Only a tel: link with a token and no update starts right at "/home".
    const bool direct = c.telLink && c.token && !c.updating;
    // This is the location before any redirect. For the case "none" it is "/", although the router
    // above has already moved on to "/unlogged_menu".
    EXPECT_EQ(AppRoutes::initialLocation(c.token, c.updating, link),
              direct ? QStringLiteral("/home") : QStringLiteral("/"));
}

// An update outranks the rest: telDuringUpdate has token, update and link together and still ends
// at "/update". A link without a token changes nothing, so telWithoutToken expects the same page
// as none.
INSTANTIATE_TEST_SUITE_P(
    Shell, FirstScreen,
    ::testing::Values(StartCase{"none", false, false, false, "/unlogged_menu", "unloggedHomeWelcomeView"},
                      StartCase{"token", true, false, false, "/home", "homePlaceholder"},
                      StartCase{"update", false, true, false, "/update", "updatingWelcomeView"},
                      StartCase{"tokenAndUpdate", true, true, false, "/update", "updatingWelcomeView"},
                      StartCase{"telWithToken", true, false, true, "/home", "homePlaceholder"},
                      StartCase{"telWithoutToken", false, false, true, "/unlogged_menu",
                                "unloggedHomeWelcomeView"},
                      StartCase{"telDuringUpdate", true, true, true, "/update", "updatingWelcomeView"}),
    [](const auto& info) { return std::string(info.param.name); });

using AppRoutesTest = ShellFixture;

TEST_F(AppRoutesTest, RedirectsAreReadAtNavigationAndAnUnservedLocationGoesNoFurther) {
    makeApp();
    router().go(QStringLiteral("/home/settings"));
    EXPECT_EQ(router().location(), QStringLiteral("/unlogged_menu"));

    router().go(QStringLiteral("/nowhere"));
    // The unknown location stands alone on the stack with no parent below it, so the page's back
    // button has nothing to pop to and must lead to the signed-out menu by itself.
    EXPECT_EQ(router().stack(), QStringList{QStringLiteral("/nowhere")});
    auto* notFound = qobject_cast<NotFoundPage*>(router().currentPage());
    ASSERT_NE(notFound, nullptr);
    EXPECT_EQ(router().location(), QStringLiteral("/nowhere"));
    QTest::mouseClick(notFound->backButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(router().location(), QStringLiteral("/unlogged_menu"));

    // The same router, once a token exists (the session's change builds a new one;
    // this one reads the token when it navigates).
    AppRouter* same = &router();
    router().push(QStringLiteral("/unlogged_menu/login"));
    EXPECT_EQ(router().stack(), (QStringList{"/unlogged_menu", "/unlogged_menu/login"}));
    router().pop();
    EXPECT_EQ(router().location(), QStringLiteral("/unlogged_menu"));
    signIn();
    settle();
    // Only the addresses are compared. The old router may already be destroyed, so same must not
    // be dereferenced here.
    ASSERT_NE(&router(), same);
    router().go(QStringLiteral("/unlogged_menu/login"));
    // With a token the redirect works the other way round: the login page is no longer served and
    // leads home.
    EXPECT_EQ(router().location(), QStringLiteral("/home"));
    router().go(QStringLiteral("/home/settings/call_settings"));
    // A single go() fills in the parents of the location, so stepping back passes through the
    // settings list.
    EXPECT_EQ(router().stack(), (QStringList{"/home", "/home/settings", "/home/settings/call_settings"}));
    EXPECT_EQ(router().currentPageName(), QStringLiteral("/call_settings"));
    EXPECT_EQ(AppRoutes::redirected(QStringLiteral("/home/"), true, false), QStringLiteral("/home"));
}

TEST_F(AppRoutesTest, BelowNineHundredAndFiveWideThePagesSlideFromThereTheyFade) {
    // The two widths lie on either side of the limit: 904 is the last that slides and 905 the
    // first that fades.
    for (const auto& [width, expected] :
         {std::pair{904, AppRouter::Transition::slide}, std::pair{905, AppRouter::Transition::fade}}) {
        host->resize(width, 750);
        makeApp();
        router().push(QStringLiteral("/unlogged_menu/login"));
        EXPECT_EQ(router().lastTransition(), expected) << width;
        EXPECT_TRUE(router().isTransitioning());
        ASSERT_TRUE(testing::waitUntil([&] { return !router().isTransitioning(); }));
        // Once the transition is over, the page must fill the router exactly, with no offset left
        // from sliding.
        EXPECT_EQ(router().currentPage()->geometry(), router().rect());
        router().pop();
        EXPECT_EQ(router().lastTransition(), expected) << width;
        // Each width needs an app of its own. The pointer is cleared at once so that nothing later
        // touches the deleted app.
        delete app;
        app = nullptr;
    }
}

TEST_F(AppRoutesTest, TheKeyFollowsTheMountedRouter) {
    makeApp();
    EXPECT_EQ(AppRoutes::routerKey().data(), &router());
    signIn();
    settle();
    // Signing in has replaced the router, so the key must have moved to the new one.
    EXPECT_EQ(AppRoutes::routerKey().data(), &router());
    delete app;
    app = nullptr;
    // The key must not keep the address of a destroyed router; it reads as null once the app is
    // gone.
    EXPECT_EQ(AppRoutes::routerKey().data(), nullptr);
}

struct CloseCase {
    const char* name;
    bool updating;
    bool login;
};

class SignedOutClose : public ShellFixture, public ::testing::WithParamInterface<CloseCase> {};

// Unlike the settings pages with a tray present, the pages shown before sign-in must really close
// the window, so closed is the flag to check.
TEST_P(SignedOutClose, TheTitleBarsCloseClosesTheWindow) {
    makeApp(UpdateResult{GetParam().updating, std::nullopt, GetParam().updating});
    if (GetParam().login) {
        router().push(QStringLiteral("/unlogged_menu/login"));
        settle();
    }
    auto* bar = router().currentPage()->findChild<CustomActionBarWindow*>();
    ASSERT_NE(bar, nullptr);
    QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(window.closed);
}

// Welcome and login need no update, and login is reached by one push from the start page. The
// update case stays on the page the app opens with.
INSTANTIATE_TEST_SUITE_P(Shell, SignedOutClose,
                         ::testing::Values(CloseCase{"welcome", false, false},
                                           CloseCase{"login", false, true}, CloseCase{"update", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace calvoro
