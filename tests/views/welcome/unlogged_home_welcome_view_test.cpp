/*
 * Runs the whole application up to its signed-out welcome page and checks the logo, the version
 * ribbon, the way to the login screen and the page's look. Each test puts what it needs into the
 * store or the locale first, then calls makeApp() and takes the welcome view from the router's
 * current page. The logo loads after the page appears, so tests that look at it wait for
 * logoLoaded(). Navigation is read from the router once settle() has let it finish.
 */
#include "views/welcome/unlogged_home_welcome_view.h"

#include "app/managers/storage/storage_keys.h"
#include "support/shell_fixture.h"
#include "views/kit/custom_action_bar_window.h"
#include "views/welcome/version_ribbon.h"

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::ShellFixture;
using testing::waitUntil;

// Draws a logo of fixed size and colours, so the screenshot with a logo stays the same from run to
// run. The test parameters call this while tests are being registered, so it keeps to QImage and
// draws no text, which would need the application object.
QString logoBase64() {
    QImage image(300, 120, QImage::Format_ARGB32);
    image.fill(QColor(0xFF2D3436));
    QPainter painter(&image);
    painter.fillRect(QRect(20, 20, 80, 80), QColor(0xFFE17055));
    painter.fillRect(QRect(120, 40, 160, 40), QColor(0xFF00B894));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

struct LogoCase {
    const char* name;
    // Without a value the key is never written to the store; an empty string is written, and is a
    // case of its own.
    std::optional<QString> stored;
    bool companyLogo;
};

class WelcomeLogo : public ShellFixture, public ::testing::WithParamInterface<LogoCase> {};

TEST_P(WelcomeLogo, ShowsTheStoredLogoElseTheApplicationsIconSilently) {
    // Must come before makeApp(), which builds the page that looks for the logo.
    if (GetParam().stored) store.entries.insert(storage_keys::kPreviousCompanyImage, *GetParam().stored);
    makeApp();
    auto* welcome = qobject_cast<UnloggedHomeWelcomeView*>(router().currentPage());
    ASSERT_NE(welcome, nullptr);
    // The wait also ends when the application's icon is used instead, as the cases without a
    // usable logo rely on it too.
    ASSERT_TRUE(waitUntil([&] { return welcome->logoLoaded(); }));
    EXPECT_EQ(welcome->showsCompanyLogo(), GetParam().companyLogo);
    // The fallback icon carries the application's name for screen readers, while a company logo
    // has no name to give.
    EXPECT_EQ(welcome->logoLabel()->accessibleName(),
              GetParam().companyLogo ? QString() : QStringLiteral("Orlenta"));
    // Both pictures end up at one width; the stored one is 300 pixels wide before the view handles
    // it.
    EXPECT_EQ(welcome->logoLabel()->pixmap().width(), UnloggedHomeWelcomeView::kLogoWidth);
}

// The last two cases fail at different steps: one text is not Base64, the other is but holds no
// picture.
INSTANTIATE_TEST_SUITE_P(Welcome, WelcomeLogo,
                         ::testing::Values(LogoCase{"firstRun", std::nullopt, false},
                                           LogoCase{"stored", logoBase64(), true},
                                           LogoCase{"empty", QString(), false},
                                           LogoCase{"notBase64", QStringLiteral("***not base64***"), false},
                                           LogoCase{"notAPicture", QStringLiteral("aGVsbG8="), false}),
                         [](const auto& info) { return std::string(info.param.name); });

using WelcomeTest = ShellFixture;

TEST_F(WelcomeTest, LoginOpensTheLoginScreenAndTheRibbonReadsTheBuildsVersion) {
    makeApp();
    auto* welcome = qobject_cast<UnloggedHomeWelcomeView*>(router().currentPage());
    ASSERT_NE(welcome, nullptr);
    EXPECT_NE(welcome->findChild<VersionRibbon*>(), nullptr);
    // Pins the text itself, so a new version number has to be entered here as well.
    EXPECT_STREQ(VersionRibbon::kVersion, "5.05.09");
    QTest::mouseClick(welcome->loginButton(), Qt::LeftButton);
    settle();
    // Login is pushed on top of the menu rather than replacing it, so both routes are on the
    // stack.
    EXPECT_EQ(router().stack(), (QStringList{"/unlogged_menu", "/unlogged_menu/login"}));
}

struct ShotCase {
    // Names both the test and its baseline picture, so renaming a case also means renaming the
    // picture. Test names allow only letters, digits and underscores.
    const char* name;
    QLocale::Language language;
    bool logo;
};

class WelcomeScreens : public ShellFixture, public ::testing::WithParamInterface<ShotCase> {};

TEST_P(WelcomeScreens, MatchTheirBaselines) {
    locale = QLocale(GetParam().language);
    if (GetParam().logo) store.entries.insert(storage_keys::kPreviousCompanyImage, logoBase64());
    makeApp();
    auto* welcome = qobject_cast<UnloggedHomeWelcomeView*>(router().currentPage());
    // A picture taken before this could miss the logo.
    ASSERT_TRUE(waitUntil([&] { return welcome->logoLoaded(); }));
    settle();
    EXPECT_TRUE(testing::matchesBaseline(testing::grabWidget(*host), QString::fromLatin1(GetParam().name)));
}

INSTANTIATE_TEST_SUITE_P(Welcome, WelcomeScreens,
                         ::testing::Values(ShotCase{"welcome_fr_500x750", QLocale::French, false},
                                           ShotCase{"welcome_en_500x750", QLocale::English, false},
                                           ShotCase{"welcome_de_500x750", QLocale::German, false},
                                           ShotCase{"welcome_logo_fr_500x750", QLocale::French, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WelcomeKey {
    const char* name;
    Qt::Key key;
};

class WelcomeKeys : public ShellFixture, public ::testing::WithParamInterface<WelcomeKey> {};

// The title bar's three buttons, then Login: Tab reaches them in that order, and the
// focused Login opens the login screen by Enter as by Space.
TEST_P(WelcomeKeys, TabReachesLoginAfterTheTitleBarAndTheKeyPressesIt) {
    makeApp();
    // Qt reports a focus widget only for the active window, and the key clicks below are sent to
    // that widget.
    QApplication::setActiveWindow(host.get());
    auto* welcome = qobject_cast<UnloggedHomeWelcomeView*>(router().currentPage());
    ASSERT_NE(welcome, nullptr);
    CustomActionBarWindow* bar = welcome->findChild<CustomActionBarWindow*>();
    ASSERT_NE(bar, nullptr);
    // Starting on the first button, three Tabs give maximize, close and Login. Each Tab goes to
    // the widget the one before it reached.
    bar->minimizeButton()->setFocus(Qt::TabFocusReason);
    QList<QWidget*> chain;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        chain.append(QApplication::focusWidget());
    }
    EXPECT_EQ(chain, (QList<QWidget*>{bar->maximizeButton(), bar->closeButton(), welcome->loginButton()}));
    EXPECT_TRUE(welcome->loginButton()->property("keyboardFocus").toBool());
    // A Qt push button takes Space by itself but Return only when it is a default or auto-default
    // button, so neither key's result stands for the other's.
    QTest::keyClick(welcome->loginButton(), GetParam().key);
    settle();
    EXPECT_EQ(router().location(), QStringLiteral("/unlogged_menu/login"));
}

// The Enter case sends Key_Return, the main key; the keypad's Key_Enter is a different code.
INSTANTIATE_TEST_SUITE_P(Keys, WelcomeKeys,
                         ::testing::Values(WelcomeKey{"Enter", Qt::Key_Return},
                                           WelcomeKey{"Space", Qt::Key_Space}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace calvoro
