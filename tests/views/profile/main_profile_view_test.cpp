/*
 * Drives the profile page through its widgets and checks what reaches the fixture's recorders:
 * routes, opened addresses, the order of the logout's steps and the store's calls. Tests put the
 * locale and window size in place before open(), which builds the page over the shell's services;
 * profile and logo may also change later to show that the page follows them. The agent's stop
 * waits on a fake clock, so a logout stays suspended until a test advances it, and the tests use
 * that gap to press again, delete the page or look at the store. The greeting, link and screenshot
 * cases are parameterized over languages.
 */
#include "views/profile/main_profile_view.h"

#include "app/i18n/l10n.h"
#include "app/managers/storage/storage_keys.h"
#include "app/managers/views/custom_menu_item.h"
#include "app/managers/views/views_manager.h"
#include "app/models/session/sip_user_profile_session.h"
#include "app/utils/timer_task.h"
#include "support/png_picture.h"
#include "support/shell_fixture.h"
#include "views/kit/legal_line.h"
#include "views/profile/main_profile_controller.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::ShellFixture;
namespace keys = storage_keys;

// The optionals keep an absent name apart from one that is present but blank; the greeting cases
// need both.
SipUserProfile profileNamed(std::optional<QString> name, std::optional<QString> firstname) {
    SipUserProfile profile;
    profile.name = std::move(name);
    profile.firstname = std::move(firstname);
    return profile;
}

// The page on its own in the window, over the shell's services, with a recorded
// navigation and browser and an agent whose stop takes a second on the fake clock.
class ProfilePage : public ShellFixture {
protected:
    // Each test starts signed in and with a filled menu, so that a missing token or an empty menu
    // afterwards can be put down to the logout.
    void SetUp() override {
        ShellFixture::SetUp();
        signIn();
        views.setMenuItemsList(buildHomeMenu(lookupL10n(QLocale(QLocale::French))));
    }
    // The page is a child of the host window and is not deleted here. The pointer is dropped
    // before the base class takes its part down, so that it cannot dangle.
    void TearDown() override {
        page = nullptr;
        ShellFixture::TearDown();
    }

    // Builds and shows the page once per test. Tests set the locale and the system locale's name
    // before calling it. The reference returned is valid until the page is deleted.
    MainProfileView& open() {
        shell = std::make_unique<ShellServices>(services());
        ProfileServices s{*shell, profiles, &views};
        // A QCoro task starts running when it is called, so the count and "stop" are recorded
        // within the click itself. The task then hangs on the fake clock until a test advances it
        // by 1000.
        s.stopSipAgent = [this]() -> QCoro::Task<> {
            ++stops;
            timeline.append(QStringLiteral("stop"));
            co_await delay(clock, 1000);
            timeline.append(QStringLiteral("stopped"));
        };
        s.navigate = [this](const QString& location) { visited.append(location); };
        s.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        page = new MainProfileView(std::move(s));
        // Adding the page to the layout makes the host its parent and thereby its owner.
        host->layout()->addWidget(page);
        host->show();
        // Qt gives keyboard focus to a widget in the active window; without this the focus checks
        // would find no focus widget.
        QApplication::setActiveWindow(host.get());
        QCoreApplication::processEvents();
        return *page;
    }

    SipUserProfileSession profiles;
    ViewsManager views;
    std::unique_ptr<ShellServices> shell;
    MainProfileView* page = nullptr;
    int stops = 0;
    // One shared record for the stop and for the signal handlers a test connects, so that a single
    // comparison proves the order across objects.
    QStringList timeline;
    QStringList visited;
    QList<QUrl> opened;
};

// One language and profile with the texts expected. An empty optional for the profile stands for a
// user whose profile is not there yet.
struct GreetingCase {
    const char* label;
    QLocale::Language language;
    std::optional<SipUserProfile> profile;
    QString title;
    QString greeting;
};

// GoogleTest finds this by argument lookup and prints the label when a case fails, in place of the
// raw bytes of the struct.
void PrintTo(const GreetingCase& c, std::ostream* os) {
    *os << c.label;
}

class ProfileGreeting : public ProfilePage, public ::testing::WithParamInterface<GreetingCase> {};

TEST_P(ProfileGreeting, TheTitleAndTheGreetingUseTheNamesThatAreThere) {
    const GreetingCase& c = GetParam();
    locale = QLocale(c.language);
    // Set before the page exists, so this covers the first display; the change on an open page has
    // its own test below.
    profiles.setSipSession(c.profile);
    MainProfileView& shown = open();
    EXPECT_EQ(shown.titleLabel()->text(), c.title);
    EXPECT_EQ(shown.greetingLabel()->text(), c.greeting);
    EXPECT_EQ(shown.greetingLabel()->accessibleName(), c.greeting);
}

const auto both = profileNamed(QStringLiteral("Dupont"), QStringLiteral("Claire"));
const auto nameOnly = profileNamed(QStringLiteral("Dupont"), std::nullopt);
const auto firstnameOnly = profileNamed(std::nullopt, QStringLiteral("Claire"));
// Both names are present, one a single space and the other a null string. The case en_blank_names
// expects plain "Welcome" for them, so a check for presence alone would not be enough.
const auto blanks = profileNamed(QStringLiteral(" "), QString());

// The name comes before the first name: Dupont and Claire give "Dupont Claire". With one of them
// missing no stray space remains, and with neither the title and the greeting are both the bare
// word of welcome. The labels become test names, so they must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Languages, ProfileGreeting,
    ::testing::Values(
        GreetingCase{"en_both", QLocale::English, both, "Dupont Claire", "Welcome to Calvoro, Dupont Claire"},
        GreetingCase{"fr_both", QLocale::French, both, "Dupont Claire",
                     "Bienvenue sur Calvoro, Dupont Claire"},
        GreetingCase{"de_both", QLocale::German, both, "Dupont Claire",
                     "Willkommen im Calvoro, Dupont Claire"},
        GreetingCase{"en_none", QLocale::English, std::nullopt, "Welcome", "Welcome"},
        GreetingCase{"fr_none", QLocale::French, std::nullopt, "Bienvenue", "Bienvenue"},
        GreetingCase{"de_none", QLocale::German, std::nullopt, "Willkommen", "Willkommen"},
        GreetingCase{"en_name_only", QLocale::English, nameOnly, "Dupont", "Welcome to Calvoro, Dupont"},
        GreetingCase{"fr_firstname_only", QLocale::French, firstnameOnly, "Claire",
                     "Bienvenue sur Calvoro, Claire"},
        GreetingCase{"de_name_only", QLocale::German, nameOnly, "Dupont", "Willkommen im Calvoro, Dupont"},
        GreetingCase{"en_blank_names", QLocale::English, blanks, "Welcome", "Welcome"}),
    [](const ::testing::TestParamInfo<GreetingCase>& info) { return std::string(info.param.label); });

TEST_F(ProfilePage, TheGreetingFollowsTheProfileOnceItIsFetched) {
    locale = QLocale(QLocale::English);
    MainProfileView& shown = open();
    ASSERT_EQ(shown.greetingLabel()->text(), QStringLiteral("Welcome"));
    // No events are processed between this call and the checks, so the labels must be updated
    // directly by the profile's change.
    profiles.setSipSession(both);
    EXPECT_EQ(shown.titleLabel()->text(), QStringLiteral("Dupont Claire"));
    EXPECT_EQ(shown.greetingLabel()->text(), QStringLiteral("Welcome to Calvoro, Dupont Claire"));
}

TEST_F(ProfilePage, TheSettingsButtonAndConfigureAbsenceGoToTheirRoutes) {
    MainProfileView& shown = open();
    EXPECT_EQ(shown.settingsButton()->toolTip(), QStringLiteral("Paramètres"));
    EXPECT_EQ(shown.settingsButton()->accessibleName(), QStringLiteral("Paramètres"));
    QTest::mouseClick(shown.settingsButton(), Qt::LeftButton);
    QTest::mouseClick(shown.configureAbsenceButton(), Qt::LeftButton);
    // The whole list is compared, so a click that navigated twice would fail as well.
    EXPECT_EQ(visited, (QStringList{"/home/settings", "/home/settings/call_settings"}));
}

// Each key goes to the widget that has the focus at that moment, so every step builds on the one
// before. That is why the focus is asserted before the next key is sent.
TEST_F(ProfilePage, TheKeyboardReachesEveryControlInOrder) {
    MainProfileView& shown = open();
    shown.settingsButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), shown.configureAbsenceButton());
    // Space presses the focused button, which shows that the control can be used from the keyboard
    // and not merely reached.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(visited, QStringList{"/home/settings/call_settings"});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), shown.logoutButton());
    EXPECT_EQ(shown.logoutButton()->accessibleName(), QStringLiteral("Se déconnecter"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), shown.legalLine());
}

struct LinkCase {
    const char* systemLocale;
    QString terms;
    QString privacy;
};

class ProfileLinks : public ProfilePage, public ::testing::WithParamInterface<LinkCase> {};

// Emits the label's signal directly instead of clicking on the text, whose position depends on
// fonts and language. The third link is unknown to the page and must open nothing, so the list
// holds exactly two addresses.
TEST_P(ProfileLinks, TermsAndPrivacyOpenTheLoginsPagesForTheSystemsLanguage) {
    // The interface language is left as it is; the pages opened depend on the system's locale name
    // alone.
    systemLocaleName = QString::fromLatin1(GetParam().systemLocale);
    MainProfileView& shown = open();
    Q_EMIT shown.legalLine()->linkActivated(QStringLiteral("terms"));
    Q_EMIT shown.legalLine()->linkActivated(QStringLiteral("privacy"));
    Q_EMIT shown.legalLine()->linkActivated(QStringLiteral("elsewhere"));
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(GetParam().terms), QUrl(GetParam().privacy)}));
    // Both links are drawn in the primary colour.
    const QString primary = QColor::fromRgba(applicationTheme().colorScheme.primary).name();
    // One count per link: two links give two colour attributes in the rich text.
    EXPECT_EQ(shown.legalLine()->text().count(QStringLiteral("color:") + primary), 2);
}

// French has its own pages and the other languages get the English ones, which is why de-DE
// expects the same addresses as en_US. The names come with an underscore and with a hyphen, so
// both spellings are covered.
INSTANTIATE_TEST_SUITE_P(SystemLanguages, ProfileLinks,
                         ::testing::Values(LinkCase{"fr_FR", "https://maker.test/usage.html",
                                                    "https://maker.test/privacy_all.html"},
                                           LinkCase{"en_US", "https://maker.test/usage_en.html",
                                                    "https://maker.test/privacy_en.html"},
                                           LinkCase{"de-DE", "https://maker.test/usage_en.html",
                                                    "https://maker.test/privacy_en.html"}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                             // GoogleTest does not accept a hyphen in a test name, so de-DE
                             // becomes de_DE.
                             return QString::fromLatin1(info.param.systemLocale)
                                 .replace(QLatin1Char('-'), QLatin1Char('_'))
                                 .toStdString();
                         });

TEST_F(ProfilePage, TheLogoIsTheCompanysOrTheUserIcon) {
    MainProfileView& shown = open();
    // Taken before the logo is set, as the picture to compare against.
    const QImage icon = shown.logoLabel()->pixmap().toImage();
    EXPECT_EQ(shown.logoLabel()->size(), QSize(40, 40));
    // The picture is twice as wide as it is high. Fitted to the 40 wide label with its proportions
    // kept, it is 40 by 20, so the pixel at (20, 10) checked below lies in its middle.
    run(session->setLogoData(testing::pngPicture(Qt::red, QSize(80, 40))));
    const QImage shownLogo = shown.logoLabel()->pixmap().toImage();
    EXPECT_NE(shownLogo, icon);
    EXPECT_EQ(shownLogo.width(), 40);
    EXPECT_EQ(shownLogo.pixelColor(20, 10), QColor(Qt::red));
}

// The logout's steps in order, each after the one before has ended: the agent's stop
// (awaited), the wipe, the empty session, no profile, the empty menu.
TEST_F(ProfilePage, LogoutRunsItsStepsInOrderAndKeepsOnlyTheLogoAndTheCredentials) {
    profiles.setSipSession(both);
    // These bytes are no picture; the test needs the logo's entry in the store and not its
    // display.
    run(session->setLogoData(QByteArray("logo")));
    store.entries.insert(keys::kUserCredential, QStringLiteral("enc-user"));
    store.entries.insert(keys::kPasswordCredential, QStringLiteral("enc-password"));
    // The history and the input device are the entries that the wipe must remove; the credentials
    // above must survive it.
    store.entries.insert(keys::kCallHistory, QStringLiteral("[]"));
    store.entries.insert(keys::kLatestInputDevice, QStringLiteral("mic"));
    MainProfileView& shown = open();
    // Connected after the setup, so that the timeline holds nothing but the logout's own changes.
    QObject::connect(session, &UserSession::changed, [&] {
        timeline.append(QStringLiteral("session"));
        // The wipe has ended before the session is emptied.
        EXPECT_FALSE(store.entries.contains(keys::kCallHistory));
    });
    QObject::connect(&profiles, &SipUserProfileSession::changed,
                     [&] { timeline.append(QStringLiteral("profile")); });
    QObject::connect(&views, &ViewsManager::changed, [&] { timeline.append(QStringLiteral("menu")); });
    // Forgets the calls made by the setup, so that the first entry checked below is the logout's
    // first access to the store.
    store.calls.clear();

    QTest::mouseClick(shown.logoutButton(), Qt::LeftButton);
    // The click has run the sequence up to the clock's delay: "stop" is recorded and "stopped" is
    // not.
    EXPECT_EQ(timeline, QStringList{"stop"});
    EXPECT_FALSE(shown.logoutButton()->isEnabled());
    // Nothing is read or wiped while the agent stops.
    QCoreApplication::processEvents();
    EXPECT_TRUE(store.calls.isEmpty());

    // Ends the delay. The remaining steps go on through the event loop, so the test waits for the
    // menu, the last of them.
    clock.advance(1000);
    ASSERT_TRUE(testing::waitUntil([&] { return timeline.contains(QStringLiteral("menu")); }));
    EXPECT_EQ(timeline, (QStringList{"stop", "stopped", "session", "profile", "menu"}));
    // The push token is looked up before the wipe could remove it. value(0) gives an empty string
    // if there were no calls, so the check fails without a crash.
    EXPECT_EQ(store.calls.value(0), QStringLiteral("read user_fcm_token"));
    EXPECT_EQ(store.entries.keys(),
              (QStringList{keys::kPasswordCredential, keys::kPreviousCompanyImage, keys::kUserCredential}));
    EXPECT_FALSE(session->token());
    EXPECT_FALSE(profiles.profile());
    EXPECT_TRUE(views.menuItems().empty());
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(shown.logoutButton()->isEnabled());
    // With the profile gone the open page falls back to the greeting without names.
    EXPECT_EQ(shown.greetingLabel()->text(), QStringLiteral("Bienvenue"));
}

// Tries three times while the first logout hangs on the clock: a click, a click on the button now
// disabled, and a call straight into the controller, which has to turn down the repeat by itself.
TEST_F(ProfilePage, ADoublePressLogsOutOnce) {
    MainProfileView& shown = open();
    QSignalSpy sessionChanges(session, &UserSession::changed);
    QTest::mouseClick(shown.logoutButton(), Qt::LeftButton);
    QTest::mouseClick(shown.logoutButton(), Qt::LeftButton);
    // Even a press that reaches the state past the disabled button.
    QCoro::Task<> again = shown.controller().handleLogoutButton();
    clock.advance(1000);
    ASSERT_TRUE(testing::waitUntil([&] { return views.menuItems().empty() && sessionChanges.count() > 0; }));
    // Gives a second run that might still be queued the chance to show up in the counts below.
    QCoreApplication::processEvents();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(sessionChanges.count(), 1);
    // Reading the push token comes once in a logout, so a count of one shows that the later
    // attempts did not get as far as the store.
    EXPECT_EQ(store.calls.count(QStringLiteral("read user_fcm_token")), 1);
}

// Home goes, with the page, while the session empties; the sequence runs to its end.
TEST_F(ProfilePage, LogoutEndsWhenThePageGoesOnTheWay) {
    profiles.setSipSession(both);
    MainProfileView& shown = open();
    QTest::mouseClick(shown.logoutButton(), Qt::LeftButton);
    // The agent's stop is suspended at this point, so the page and its button are destroyed in the
    // middle of the logout. What follows must not touch them, and the reference obtained above is
    // invalid from here on.
    delete page;
    page = nullptr;
    clock.advance(1000);
    // The checks look at the fixture's own objects, which outlive the page.
    ASSERT_TRUE(testing::waitUntil([&] { return views.menuItems().empty(); }));
    EXPECT_FALSE(session->token());
    EXPECT_FALSE(profiles.profile());
}

// Baselines of the page in French, English and German, with a profile and the user icon, in the
// usual window and in a small one where the column scrolls.
class ProfileShots : public ProfilePage,
                     public ::testing::WithParamInterface<std::tuple<QLocale::Language, QSize>> {};

TEST_P(ProfileShots, ThePageAsShown) {
    const auto [language, size] = GetParam();
    locale = QLocale(language);
    profiles.setSipSession(both);
    // Sized before the page is built, so that its first layout already has the final dimensions.
    host->resize(size);
    open();
    // The resting page: no control marked by the keyboard.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    QCoreApplication::processEvents();
    // Language and size are part of the name, so every combination has its own baseline; a French
    // one in the usual window ends in _500x750.
    const QString name = QStringLiteral("profile_%1_%2x%3")
                             .arg(lookupL10n(locale).languageCode())
                             .arg(size.width())
                             .arg(size.height());
    EXPECT_TRUE(testing::matchesBaseline(testing::grabWidget(*host), name));
}

// Three languages times two sizes make six pictures.
INSTANTIATE_TEST_SUITE_P(LanguagesAndSizes, ProfileShots,
                         ::testing::Combine(::testing::Values(QLocale::French, QLocale::English,
                                                              QLocale::German),
                                            ::testing::Values(QSize(500, 750), QSize(400, 550))),
                         [](const ::testing::TestParamInfo<std::tuple<QLocale::Language, QSize>>& info) {
                             // Both parts go into the test's name to keep it unique: French at 500
                             // by 750 becomes fr_500x750.
                             const QSize size = std::get<1>(info.param);
                             return QStringLiteral("%1_%2x%3")
                                 .arg(QLocale::languageToCode(std::get<0>(info.param)))
                                 .arg(size.width())
                                 .arg(size.height())
                                 .toStdString();
                         });

} // namespace
} // namespace calvoro
