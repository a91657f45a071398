/*
 * Drives the login form inside the whole shell with clicks and keys, against server doubles. A
 * sign-in first asks the provisioning server (/getpbx/), then the exchange for a token
 * (/public/getToken), then fetches the profile. The tests let it pass or stop it at one of the
 * first two steps, and check what remains: the form, the messages, the session, the storage and
 * the route. The fixture walks from the welcome screen to the form before each test. Answers
 * arrive through the event loop, so a test waits for a condition before it checks anything.
 */
#include "views/login/main_login_view.h"

#include "app/controllers/login/login_controller.h"
#include "app/managers/encryption/encryption_service.h"
#include "app/managers/storage/storage_keys.h"
#include "app/models/session/sip_user_profile_session.h"
#include "base/log.h"
#include "support/fake_clock.h"
#include "support/fake_window_host.h"
#include "support/rest_fixture.h"
#include "support/screenshot.h"
#include "support/shell_fixture.h"
#include "views/kit/custom_snack_bar.h"
#include "views/kit/kit_theme.h"
#include "views/shell/app_routes.h"
#include "views/shell/main_app.h"
#include "views/welcome/unlogged_home_welcome_view.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::ExchangeDouble;
using testing::waitUntil;
namespace keys = storage_keys;

const QString kUser = QStringLiteral("claire");
const QString kPassword = QStringLiteral("pw-claire");
// Shown when the look-up worked but the exchange refused the sign-in or gave an unreadable answer.
// Unlike the look-up text further down, it also mentions the domain name.
const QString kLoginFailedFr = QStringLiteral(
    "Une erreur est survenue durant la connexion. Veuillez verifier le nom de domaine et les identifiants.");

// The shell over the REST doubles: the welcome screen, then the login form, typed
// into with the keyboard.
class LoginShellTest : public testing::RestFixture {
protected:
    // The base goes first because the storage, the session, the scope and the server doubles used
    // below come from it. A failed ASSERT in here makes gtest skip the test body, so tests may use
    // page and view without checking them for null.
    void SetUp() override {
        RestFixture::SetUp();
        testing::prepareScreenshots();
        applyApplicationTheme(*qApp);
        setKitTimers(&clock);
        scope->registry().put(std::make_unique<SipUserProfileSession>());
        encryption.init(QStringLiteral("0123456789abcdefABCDEF+/"));
        // The one pair the provisioning double is told about here; tests that need another
        // password to pass the look-up must add it themselves.
        provisioning->addLookup(kUser, kPassword, QStringLiteral("pbx.test"));
        host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        SnackBarHost::install(*host);
        host->resize(500, 750);
        ShellServices services{window,
                               timers,
                               *storage,
                               *session,
                               calls,
                               encryption,
                               provisioningUrl(),
                               QUrl(QStringLiteral("https://maker.test")),
                               QLocale(QLocale::French, QLocale::France),
                               QStringLiteral("fr_FR")};
        // Preferences go to a temporary directory, so a run neither reads nor changes those of the
        // user.
        services.preferencesFile = preferences.filePath(QStringLiteral("Calvoro.ini"));
        app = new MainApp(services, UpdateResult{}, std::nullopt);
        // The layout makes the window the parent of the app, which is therefore deleted with it.
        layout->addWidget(app);
        host->show();
        // The tests type into whatever has the focus, and that needs an active window.
        QApplication::setActiveWindow(host.get());
        settle();
        auto* welcome = qobject_cast<UnloggedHomeWelcomeView*>(app->router()->currentPage());
        ASSERT_NE(welcome, nullptr);
        QTest::mouseClick(welcome->loginButton(), Qt::LeftButton);
        settle();
        page = qobject_cast<MainLoginView*>(app->router()->currentPage());
        ASSERT_NE(page, nullptr);
        view = &page->view();
    }
    // Where the look-ups go: the provisioning double, unless a test puts a server of its
    // own behind other.test.
    virtual QUrl provisioningUrl() const { return QUrl(provisioning->baseUrl()); }
    // The window goes first, taking the app and its pages with it, while the clock, the services
    // and the servers they use still exist.
    void TearDown() override {
        host.reset();
        setKitTimers(nullptr);
        RestFixture::TearDown();
    }
    // Brings the shell to rest: handles what is pending, ends a page transition at once instead of
    // waiting for its animation, then handles what that caused. Call it before looking at the
    // current page or the focus.
    void settle() {
        QCoreApplication::processEvents();
        if (app->router()) app->router()->finishTransition();
        QCoreApplication::processEvents();
    }
    // Expects a freshly opened form with the focus in the user name field, and reaches the
    // password by Tab, which checks the tab order too. A failed ASSERT leaves only this helper,
    // not the calling test.
    void type(const QString& user, const QString& password) {
        ASSERT_EQ(QApplication::focusWidget(), view->usernameField());
        QTest::keyClicks(view->usernameField(), user);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), view->passwordField());
        QTest::keyClicks(view->passwordField(), password);
    }
    void enter() { QTest::keyClick(view->passwordField(), Qt::Key_Return); }
    bool loading() { return page->controller().isLoading(); }

    sip::testing::FakeClock clock;
    EncryptionService encryption;
    testing::FakeWindowHost window;
    testing::FakeCallLayer calls;
    QTemporaryDir preferences;
    std::unique_ptr<QWidget> host;
    // These three belong to the widget tree under host. The page and its view are the ones found
    // in SetUp and are not looked up again after a navigation.
    MainApp* app = nullptr;
    MainLoginView* page = nullptr;
    LoginView* view = nullptr;
};

TEST_F(LoginShellTest, ASignInTypedWithTheKeyboardLooksUpSignsInFetchesTheProfileAndShowsHome) {
    type(kUser, kPassword);
    enter();
    ASSERT_TRUE(waitUntil([&] { return app->router()->location() == QLatin1String("/home"); }, 20000));
    EXPECT_EQ(provisioning->countOf(QStringLiteral("/getpbx/")), 1);
    EXPECT_EQ(exchange->countOf(QStringLiteral("/public/getToken")), 1);
    // Reaching home does not prove that the profile has arrived, so the account is waited for
    // separately.
    ASSERT_TRUE(waitUntil([&] { return session->sipAccount().has_value(); }, 20000));
    EXPECT_EQ(exchange->countOf(QStringLiteral("/softphone/getSipAccounts/desktop")), 1);
    EXPECT_EQ(session->token()->token, exchange->token());
    // Any message here would mean that a step failed on the way; the text is printed to show
    // which.
    EXPECT_TRUE(ui.snackBars.isEmpty()) << ui.snackBars.join('|').toStdString();
}

TEST_F(LoginShellTest, WhileTheAnswerIsHeldTheFormIsReadOnlyAndLoginIgnoresPresses) {
    // The double keeps the request open until release(), which freezes the form in its loading
    // state for as long as the checks need.
    provisioning->hold(QStringLiteral("/getpbx/"));
    type(kUser, kPassword);
    enter();
    ASSERT_TRUE(waitUntil([&] { return provisioning->heldCount() == 1; }));
    EXPECT_TRUE(loading());
    for (QLineEdit* field : {view->usernameField(), view->passwordField()})
        EXPECT_TRUE(field->isReadOnly());
    // The back arrow stays: a look-up that does not answer can be left.
    EXPECT_TRUE(view->backButton()->isVisible());
    EXPECT_FALSE(view->loginButton()->isEnabled());
    EXPECT_TRUE(view->progressBar()->isVisible());
    // Neither the click nor Enter shows an effect at once. The counts of 1 at the end prove that
    // they started no second sign-in.
    QTest::mouseClick(view->loginButton(), Qt::LeftButton);
    enter();
    EXPECT_TRUE(
        testing::matchesBaseline(testing::grabWidget(*host), QStringLiteral("login_loading_500x750")));
    provisioning->release();
    ASSERT_TRUE(waitUntil([&] { return app->router()->location() == QLatin1String("/home"); }, 20000));
    EXPECT_EQ(provisioning->countOf(QStringLiteral("/getpbx/")), 1);
    EXPECT_EQ(exchange->countOf(QStringLiteral("/public/getToken")), 1);
}

TEST_F(LoginShellTest, ThreeFailedLookUpsBringTheDomainFieldAboveTheIdentifier) {
    // No look-up was added for this password, so each attempt fails at the provisioning server and
    // never gets a token.
    type(kUser, QStringLiteral("no-lookup-for-this"));
    for (int i = 1; i <= 3; ++i) {
        // Checked before each attempt: after one and two failures the field must still be hidden,
        // and only the third brings it.
        EXPECT_FALSE(view->domainFieldShown());
        enter();
        // Both conditions matter: the counter shows that this attempt has failed, and the end of
        // loading that the next Enter will not be ignored.
        ASSERT_TRUE(waitUntil([&] { return page->controller().failedLookups() == i && !loading(); }));
        settle();
    }
    ASSERT_TRUE(view->domainFieldShown());
    // Positions are mapped to the window because the two fields may have different parents.
    EXPECT_LT(view->domainField()->mapTo(host.get(), QPoint()).y(),
              view->usernameField()->mapTo(host.get(), QPoint()).y());
    EXPECT_EQ(QApplication::focusWidget(), view->domainField());
    EXPECT_FALSE(session->token().has_value());
}

TEST_F(LoginShellTest, EmptyFieldsShowTheirErrorsAndSendNothing) {
    enter();
    settle();
    EXPECT_TRUE(view->usernameErrorLabel()->isVisible());
    EXPECT_EQ(view->usernameErrorLabel()->text(), QStringLiteral("Renseignez votre nom d'utilisateur·ice"));
    EXPECT_TRUE(view->passwordErrorLabel()->isVisible());
    EXPECT_EQ(view->passwordErrorLabel()->text(), QStringLiteral("Renseignez votre mot de passe"));
    // The empty lists also cover SetUp: opening the shell and the form sends no request either.
    EXPECT_TRUE(provisioning->requests().empty());
    EXPECT_TRUE(exchange->requests().empty());
    EXPECT_FALSE(loading());
}

struct RefusalCase {
    const char* name;
    bool notJson;
};

// Both cases pass the look-up and fail at the exchange: one by a refusal, the other by a 200 whose
// body is a web page, so the status alone must not count as success.
class LoginRefused : public LoginShellTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LoginRefused, ShowsTheSignInMessageAndLeavesTheSessionAndStorageUntouched) {
    if (GetParam().notJson)
        exchange->failNext(QStringLiteral("/public/getToken"),
                           ExchangeDouble::Answer::text(200, "<html>welcome</html>", "text/html"));
    else
        provisioning->addLookup(kUser, QStringLiteral("wrong"), QStringLiteral("pbx.test"));
    type(kUser, GetParam().notJson ? kPassword : QStringLiteral("wrong"));
    enter();
    // The count makes sure that the token request was really sent; loading alone is also false
    // before anything has started.
    ASSERT_TRUE(
        waitUntil([&] { return exchange->countOf(QStringLiteral("/public/getToken")) == 1 && !loading(); }));
    EXPECT_TRUE(ui.snackBars.contains(kLoginFailedFr)) << ui.snackBars.join('|').toStdString();
    EXPECT_FALSE(session->token().has_value());
    EXPECT_FALSE(store.entries.contains(keys::kUserData));
    EXPECT_FALSE(store.entries.contains(keys::kUserCredential));
    EXPECT_EQ(app->router()->location(), QStringLiteral("/unlogged_menu/login"));
}

// A provisioning server that refuses the connection, fails TLS, never answers, fails
// with 500, or a sign-in answered with something that is not JSON: each shows one
// text and gives the form back; nothing is stored.
enum class Failure { Refused, Untrusted, Silent, Status500, NotJson };

struct FailureCase {
    const char* name;
    Failure failure;
};

const QString kLookupFailedFr =
    QStringLiteral("Une erreur est survenue durant la connexion. Veuillez verifier les identifiants.");

class LoginFailures : public LoginShellTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    // The flag must be set before the base SetUp, which builds the shell and asks
    // provisioningUrl() while doing so. Set afterwards, the shell would already use the normal
    // double.
    void SetUp() override {
        const Failure f = GetParam().failure;
        atOther = f == Failure::Refused || f == Failure::Untrusted || f == Failure::Silent;
        LoginShellTest::SetUp();
    }
    QUrl provisioningUrl() const override {
        return atOther ? QUrl(QStringLiteral("https://other.test")) : LoginShellTest::provisioningUrl();
    }
    bool atOther = false;
};

TEST_P(LoginFailures, ShowOneTextAndGiveTheFormBackWithNothingStored) {
    const Failure f = GetParam().failure;
    // A certificate authority of its own, unknown to the app, so that a server signed by it fails
    // the TLS check.
    testing::TestPki stranger(QStringLiteral("Stranger CA"));
    ASSERT_TRUE(stranger.isValid());
    ExchangeDouble untrusted(ExchangeDouble::Role::Provisioning, stranger, QStringLiteral("other.test"));
    QTcpServer silent;
    QList<QTcpSocket*> held;
    // The untrusted and the silent server share one port, and each listens only in its own case.
    // In the Refused case neither does, which is what makes the connection fail.
    if (f == Failure::Untrusted) {
        ASSERT_TRUE(untrusted.listen(otherPort));
    }
    if (f == Failure::Silent) {
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, otherPort));
        // Connections are accepted and kept, but nothing is ever written to them, so the client
        // waits until its own time limit.
        QObject::connect(&silent, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* socket = silent.nextPendingConnection())
                held.append(socket);
        });
    }
    if (f == Failure::Status500)
        provisioning->failNext(QStringLiteral("/getpbx/"),
                               ExchangeDouble::Answer::json(500, QByteArray("{}")));
    if (f == Failure::NotJson)
        exchange->failNext(QStringLiteral("/public/getToken"),
                           ExchangeDouble::Answer::text(200, "<html>welcome</html>", "text/html"));
    type(kUser, kPassword);
    enter();
    if (f == Failure::Silent) {
        // Waits for the connection before moving the clock, so that the request is under way when
        // its time runs out. The network limit runs on boundClock, not on the kit's clock.
        ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
        EXPECT_TRUE(loading());
        boundClock.advance(NetworkAccess::kTimeBoundMs);
    }
    ASSERT_TRUE(waitUntil([&] { return !loading(); }, 20000));
    settle();
    // Compares the whole list, so a second message for the same failure would fail as well. Only
    // NotJson gets past the look-up and expects the sign-in text.
    EXPECT_EQ(ui.snackBars, QStringList{f == Failure::NotJson ? kLoginFailedFr : kLookupFailedFr})
        << ui.snackBars.join('|').toStdString();
    EXPECT_TRUE(view->loginButton()->isEnabled());
    EXPECT_FALSE(view->passwordField()->isReadOnly());
    // The typed password stays, so the user can try again without entering it anew.
    EXPECT_EQ(view->passwordField()->text(), kPassword);
    EXPECT_FALSE(session->token().has_value());
    EXPECT_FALSE(store.entries.contains(keys::kUserData));
    EXPECT_FALSE(store.entries.contains(keys::kUserCredential));
    EXPECT_EQ(app->router()->location(), QStringLiteral("/unlogged_menu/login"));
    // The sockets are also children of the silent server, so if an ASSERT leaves the test early
    // its destructor deletes them.
    qDeleteAll(held);
}

INSTANTIATE_TEST_SUITE_P(Login, LoginFailures,
                         ::testing::Values(FailureCase{"ConnectionRefused", Failure::Refused},
                                           FailureCase{"CertificateNotTrusted", Failure::Untrusted},
                                           FailureCase{"NoAnswerWithinTheBound", Failure::Silent},
                                           FailureCase{"Status500", Failure::Status500},
                                           FailureCase{"NotJson", Failure::NotJson}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginShellTest, AStalledLookUpIsLeftWithTheBackArrowAndSignsNobodyInLater) {
    // Must exist before the sign-in starts. The log line is the sign that the late answer has been
    // handled; without waiting for it, the checks that nothing happened could pass simply by
    // running too early.
    LogCapture capture;
    provisioning->hold(QStringLiteral("/getpbx/"));
    type(kUser, kPassword);
    enter();
    ASSERT_TRUE(waitUntil([&] { return provisioning->heldCount() == 1; }));
    ASSERT_TRUE(view->backButton()->isVisible());
    QTest::mouseClick(view->backButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(app->router()->location(), QStringLiteral("/unlogged_menu"));
    // The answer comes after all: nobody is signed in behind the user's back.
    provisioning->release();
    ASSERT_TRUE(waitUntil([&] { return capture.contains(QStringLiteral("the sign-in was abandoned")); }));
    // The sign-in stops after the look-up: the exchange is never asked for a token, so none has to
    // be thrown away.
    EXPECT_EQ(exchange->countOf(QStringLiteral("/public/getToken")), 0);
    EXPECT_FALSE(session->token().has_value());
    EXPECT_EQ(app->router()->location(), QStringLiteral("/unlogged_menu"));
}

INSTANTIATE_TEST_SUITE_P(Login, LoginRefused,
                         ::testing::Values(RefusalCase{"refused", false}, RefusalCase{"notJson", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace calvoro
