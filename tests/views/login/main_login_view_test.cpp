/*
 * Drives the login page inside the app shell and checks what a user would meet: links, layout,
 * focus order, keys and looks. LoginScreen opens the page through the router and returns it; the
 * tests then send mouse and key events and read the outcome from the widgets, the page's
 * controller, the router's location or a picture. A language is set before openLogin(), because
 * that call builds the app. Tests that read the focus first activate the host window, and opened
 * links end in a UrlRecorder.
 */
#include "views/login/main_login_view.h"

#include "app/controllers/login/login_controller.h"
#include "support/screenshot.h"
#include "support/shell_fixture.h"
#include "views/kit/custom_action_bar_window.h"
#include "views/kit/kit_theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::ShellFixture;

// Takes the links that the program would hand to the system's browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Kept in order of arrival with repeats, so comparing it with a list checks the number and
    // order of the links too.
    QList<QUrl> opened;
public Q_SLOTS:
    // Has to stay a slot that takes a QUrl: QDesktopServices finds it by the name "open" through
    // the meta-object.
    void open(const QUrl& url) { opened.append(url); }
};

class LoginScreen : public ShellFixture {
protected:
    // Pushes the login route and lets the shell settle before the current page is looked up. Tests
    // leave the returned reference alone once they have navigated away.
    MainLoginView& openLogin() {
        makeApp();
        router().push(QStringLiteral("/unlogged_menu/login"));
        settle();
        auto* page = qobject_cast<MainLoginView*>(router().currentPage());
        EXPECT_NE(page, nullptr);
        return *page;
    }
};

// One system locale and the two pages it must lead to. The name is separate from localeName
// because GoogleTest allows only letters, digits and underscores in a test's name, and "fr-FR" has
// a hyphen.
struct LinkCase {
    const char* name;
    const char* localeName;
    const char* terms;
    const char* privacy;
};

class LegalLinks : public LoginScreen, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LegalLinks, OpenThePagesOfTheSystemsLanguage) {
    // The links are checked against the system's locale name, not against the locale member that
    // other tests set for the shown texts.
    systemLocaleName = QString::fromLatin1(GetParam().localeName);
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    LoginView& view = openLogin().view();
    // Emits the label's signal with the link's target, so the test needs no position of the link
    // within the text.
    Q_EMIT view.legalLine()->linkActivated(QStringLiteral("terms"));
    Q_EMIT view.legalLine()->linkActivated(QStringLiteral("privacy"));
    // URL handlers are registered for the whole process, so this one is taken out before the
    // recorder leaves its scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(recorder.opened, (QList<QUrl>{QUrl(QString::fromLatin1(GetParam().terms)),
                                            QUrl(QString::fromLatin1(GetParam().privacy))}));
}

// Both spellings of a locale, with hyphen and with underscore, are covered, and fr_CA shows that
// the region plays no part for French. German has no pages of its own here: de-DE expects the same
// English ones as en-US.
INSTANTIATE_TEST_SUITE_P(
    Login, LegalLinks,
    ::testing::Values(
        LinkCase{"frFR", "fr-FR", "https://maker.test/usage.html", "https://maker.test/privacy_all.html"},
        LinkCase{"frCA", "fr_CA", "https://maker.test/usage.html", "https://maker.test/privacy_all.html"},
        LinkCase{"enUS", "en-US", "https://maker.test/usage_en.html", "https://maker.test/privacy_en.html"},
        LinkCase{"deDE", "de-DE", "https://maker.test/usage_en.html", "https://maker.test/privacy_en.html"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginScreen, TheLegalLineEndsWithTheProductAndTheEyeShowsThePassword) {
    locale = QLocale(QLocale::English);
    LoginView& view = openLogin().view();
    // The label's text is markup with links; going through a document leaves the words as the
    // reader sees them.
    QTextDocument text;
    text.setHtml(view.legalLine()->text());
    EXPECT_EQ(text.toPlainText(),
              QStringLiteral("By connecting, you accept our Terms of Use and Privacy Policy of Calvoro"));
    EXPECT_EQ(view.passwordField()->echoMode(), QLineEdit::Password);
    QTest::mouseClick(view.eyeButton(), Qt::LeftButton);
    EXPECT_EQ(view.passwordField()->echoMode(), QLineEdit::Normal);
    EXPECT_FALSE(view.domainFieldShown());
}

// Tests both sides of the switch: 784 is the widest full page, 785 the narrowest card. The same
// page is resized, so the layout has to change while it is open.
TEST_F(LoginScreen, UpTo784WideAFullPageFrom785ACard) {
    LoginView& view = openLogin().view();
    for (const auto& [width, card] : {std::pair{784, false}, std::pair{785, true}}) {
        host->resize(width, 750);
        settle();
        EXPECT_EQ(view.scaffold()->isCard(), card) << width;
        const QRect page = view.scaffold()->page()->geometry();
        if (card) {
            EXPECT_EQ(page.size(), QSize(480, 640));
            // One pixel of play for whole-number centres: in a scaffold 785 wide the middle is
            // 392, while a card 480 wide placed at 152 ends at 631 and has its middle at 391.
            EXPECT_LE(std::abs(page.center().x() - view.scaffold()->rect().center().x()), 1);
        } else {
            // The full page takes the whole scaffold except the strip of the title bar at the top.
            EXPECT_EQ(page, view.scaffold()->rect().adjusted(0, view.scaffold()->titleBar()->height(), 0, 0));
        }
    }
}

TEST_F(LoginScreen, MaximisedTheTitleBarSpansTheWindowInItsColourAndTheCardSitsBelowIt) {
    LoginView& view = openLogin().view();
    host->resize(1600, 1000);
    settle();
    LoginScaffold& scaffold = *view.scaffold();
    ASSERT_TRUE(scaffold.isCard());
    const QRect bar = scaffold.titleBar()->geometry();
    EXPECT_EQ(bar, QRect(0, 0, scaffold.width(), bar.height()));
    // QRect::bottom() is the last row inside the bar, so the first free row is one further down.
    EXPECT_GE(scaffold.page()->geometry().top(), bar.bottom() + 1);
    // The buttons sit at the window's right edge, outside the card.
    const QRect close(scaffold.titleBar()->closeButton()->mapTo(&scaffold, QPoint()),
                      scaffold.titleBar()->closeButton()->size());
    EXPECT_FALSE(close.intersects(scaffold.page()->geometry()));
    // QRect::right() is left plus width minus one; a button flush with the edge therefore ends at
    // the width minus one.
    EXPECT_EQ(close.right(), scaffold.width() - 1);
    const QImage shot = scaffold.grab().toImage();
    // Samples the bar at about a quarter of its width, far from the buttons on the right: with a
    // bar 1600 wide the middle is 799 and the sample is at 399. rgb() leaves alpha out of the
    // comparison.
    EXPECT_EQ(shot.pixelColor(bar.center().x() / 2, bar.center().y()).rgb(),
              QColor::fromRgba(applicationTheme().appBar.background).rgb());
}

// What holds the keyboard's focus after each Tab, from the title bar down.
QList<QWidget*> tabChain(QWidget* start, int steps) {
    // The start widget itself is not recorded: the first entry is what the first Tab reached. The
    // window must be active, or QApplication::focusWidget() is null and there is nothing to send
    // the key to.
    QList<QWidget*> chain;
    start->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < steps; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        chain.append(QApplication::focusWidget());
    }
    return chain;
}

// Walks from the minimise button to the legal line, then through the links inside that line and
// out again.
TEST_F(LoginScreen, TabReachesEveryControlInReadingOrderAndNothingInvisible) {
    LoginView& view = openLogin().view();
    QApplication::setActiveWindow(host.get());
    CustomActionBarWindow& bar = *view.scaffold()->titleBar();
    // Nine steps match the nine expected stops, so the walk ends on the legal line, where the
    // second half of the test goes on.
    const QList<QWidget*> chain = tabChain(bar.minimizeButton(), 9);
    const QList<QWidget*> expected{bar.maximizeButton(),      bar.closeButton(),    view.backButton(),
                                   view.usernameField(),      view.passwordField(), view.eyeButton(),
                                   view.keepCredentialsBox(), view.loginButton(),   view.legalLine()};
    // Comparing whole lists catches a missing stop, an extra one and a swapped pair alike.
    EXPECT_EQ(chain, expected);
    for (QWidget* w : chain)
        EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
    // In the legal line each link is a stop that Enter opens; the text around them is none.
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    ASSERT_EQ(QApplication::focusWidget(), view.legalLine());
    QTest::keyClick(view.legalLine(), Qt::Key_Return);
    QTest::keyClick(view.legalLine(), Qt::Key_Tab);
    // This Tab moved from the first link to the second, so the focused widget is still the same
    // label; only the next Return shows that the link changed.
    EXPECT_EQ(QApplication::focusWidget(), view.legalLine());
    QTest::keyClick(view.legalLine(), Qt::Key_Return);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(recorder.opened, (QList<QUrl>{QUrl(QStringLiteral("https://maker.test/usage.html")),
                                            QUrl(QStringLiteral("https://maker.test/privacy_all.html"))}));
    QTest::keyClick(view.legalLine(), Qt::Key_Tab);
    // After the last link Tab must leave the label, or the keyboard would be caught in it.
    EXPECT_NE(QApplication::focusWidget(), view.legalLine());
}

// Toggles the eye twice, by click and by Space, and types on after each toggle without touching
// the field.
TEST_F(LoginScreen, TheEyeKeepsThePasswordsFocusAndTextByMouseAndByKeyboard) {
    MainLoginView& page = openLogin();
    LoginView& view = page.view();
    QApplication::setActiveWindow(host.get());
    view.passwordField()->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(view.passwordField(), QStringLiteral("abc"));
    QTest::mouseClick(view.eyeButton(), Qt::LeftButton);
    EXPECT_TRUE(page.controller().showPassword());
    EXPECT_EQ(QApplication::focusWidget(), view.passwordField());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("def"));
    // The second part must land behind the first: a caret reset to the start would give "defabc",
    // and lost focus would leave "abc".
    EXPECT_EQ(page.controller().password(), QStringLiteral("abcdef"));
    // Tab to the eye, Space hides the password again, and the typing goes on.
    QTest::keyClick(view.passwordField(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), view.eyeButton());
    EXPECT_TRUE(view.eyeButton()->property("keyboardFocus").toBool());
    QTest::keyClick(view.eyeButton(), Qt::Key_Space);
    EXPECT_FALSE(page.controller().showPassword());
    // Space was pressed on the eye, so here the focus has to be handed back to the field, whereas
    // the click before never took it for good.
    EXPECT_EQ(QApplication::focusWidget(), view.passwordField());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("g"));
    EXPECT_EQ(view.passwordField()->text(), QStringLiteral("abcdefg"));
    EXPECT_EQ(view.passwordField()->echoMode(), QLineEdit::Password);
}

// A focused control pressed by Enter and by Space acts as a click does.
struct KeyPress {
    const char* name;
    Qt::Key key;
};

// Runs the same walk over the page's controls once for each key.
class LoginKeys : public LoginScreen, public ::testing::WithParamInterface<KeyPress> {};

TEST_P(LoginKeys, PressTheFocusedControl) {
    MainLoginView& page = openLogin();
    LoginView& view = page.view();
    QApplication::setActiveWindow(host.get());
    const Qt::Key key = GetParam().key;
    // The box is expected to start ticked, so one press must leave the controller with false.
    view.keepCredentialsBox()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view.keepCredentialsBox(), key);
    EXPECT_FALSE(page.controller().keepCredentials());
    // Counts the clicks, so a key that fires the button twice fails as surely as one that does
    // nothing.
    QSignalSpy login(view.loginButton(), &QPushButton::clicked);
    view.loginButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view.loginButton(), key);
    EXPECT_EQ(login.count(), 1);
    view.eyeButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view.eyeButton(), key);
    EXPECT_TRUE(page.controller().showPassword());
    // The back arrow leaves for the welcome screen.
    view.backButton()->setFocus(Qt::TabFocusReason);
    // Comes last because it leaves the login page; from here on only the router is asked.
    QTest::keyClick(view.backButton(), key);
    settle();
    EXPECT_EQ(router().location(), QStringLiteral("/unlogged_menu"));
}

INSTANTIATE_TEST_SUITE_P(Keys, LoginKeys,
                         ::testing::Values(KeyPress{"Enter", Qt::Key_Return},
                                           KeyPress{"Space", Qt::Key_Space}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginScreen, EscapeGoesBackAsTheArrowDoes) {
    LoginView& view = openLogin().view();
    QApplication::setActiveWindow(host.get());
    view.usernameField()->setFocus(Qt::OtherFocusReason);
    // The key goes to the text field, not to the page, so it must pass through the field to have
    // its effect.
    QTest::keyClick(view.usernameField(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(router().location(), QStringLiteral("/unlogged_menu"));
}

// The same button gets a click first and a Tab later, and its keyboardFocus property has to tell
// the two apart.
TEST_F(LoginScreen, TheFocusMarkShowsForTheKeyboardOnly) {
    LoginView& view = openLogin().view();
    QApplication::setActiveWindow(host.get());
    QTest::mouseClick(view.loginButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view.loginButton()->property("keyboardFocus").toBool());
    // The box is the stop before the login button, so a single Tab arrives there by a real focus
    // change.
    view.keepCredentialsBox()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view.keepCredentialsBox(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), view.loginButton());
    EXPECT_TRUE(view.loginButton()->property("keyboardFocus").toBool());
    settle();
    EXPECT_TRUE(
        testing::matchesBaseline(testing::grabWidget(*host), QStringLiteral("login_focus_fr_500x750")));
}

// The height is left out in the table unless it differs from 750.
struct LoginShot {
    const char* name;
    QLocale::Language language;
    int width;
    int height = 750;
};

class LoginScreens : public LoginScreen, public ::testing::WithParamInterface<LoginShot> {};

TEST_P(LoginScreens, MatchTheirBaselines) {
    locale = QLocale(GetParam().language);
    // Size and language are in place before the page is opened, so the picture shows a page first
    // laid out under these conditions.
    host->resize(GetParam().width, GetParam().height);
    openLogin();
    settle();
    EXPECT_TRUE(testing::matchesBaseline(testing::grabWidget(*host), QString::fromLatin1(GetParam().name)));
}

// The 784 and 785 shots hold the looks on either side of the switch from page to card; the 400 by
// 550 ones show the page in little room.
INSTANTIATE_TEST_SUITE_P(Login, LoginScreens,
                         ::testing::Values(LoginShot{"login_fr_500x750", QLocale::French, 500},
                                           LoginShot{"login_de_500x750", QLocale::German, 500},
                                           LoginShot{"login_page_fr_784x750", QLocale::French, 784},
                                           LoginShot{"login_page_en_784x750", QLocale::English, 784},
                                           LoginShot{"login_card_fr_785x750", QLocale::French, 785},
                                           LoginShot{"login_card_de_785x750", QLocale::German, 785},
                                           LoginShot{"login_en_400x550", QLocale::English, 400, 550},
                                           LoginShot{"login_de_400x550", QLocale::German, 400, 550},
                                           LoginShot{"login_maximised_en_1600x1000", QLocale::English, 1600,
                                                     1000}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace calvoro

#include "main_login_view_test.moc"
