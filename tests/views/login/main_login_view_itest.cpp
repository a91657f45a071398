#include "views/login/main_login_view.h"

#include "app/controllers/login/login_controller.h"
#include "app/managers/encryption/encryption_service.h"
#include "app/managers/storage/storage_keys.h"
#include "app/models/session/sip_user_profile_session.h"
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
const QString kLoginFailedFr = QStringLiteral(
    "Une erreur est survenue durant la connexion. Veuillez verifier le nom de domaine et les identifiants.");

// The shell over the REST doubles: the welcome screen, then the login form, typed
// into with the keyboard.
class LoginShellTest : public testing::RestFixture {
protected:
    void SetUp() override {
        RestFixture::SetUp();
        testing::prepareScreenshots();
        applyApplicationTheme(*qApp);
        setKitTimers(&clock);
        scope->registry().put(std::make_unique<SipUserProfileSession>());
        encryption.init(QStringLiteral("0123456789abcdefABCDEF+/"));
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
                               QUrl(provisioning->baseUrl()),
                               QUrl(QStringLiteral("https://maker.test")),
                               QLocale(QLocale::French, QLocale::France),
                               QStringLiteral("fr_FR")};
        services.preferencesFile = preferences.filePath(QStringLiteral("Calvoro.ini"));
        app = new MainApp(services, UpdateResult{}, std::nullopt);
        layout->addWidget(app);
        host->show();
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
    void TearDown() override {
        host.reset();
        setKitTimers(nullptr);
        RestFixture::TearDown();
    }
    void settle() {
        QCoreApplication::processEvents();
        if (app->router()) app->router()->finishTransition();
        QCoreApplication::processEvents();
    }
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
    ASSERT_TRUE(waitUntil([&] { return session->sipAccount().has_value(); }, 20000));
    EXPECT_EQ(exchange->countOf(QStringLiteral("/softphone/getSipAccounts/desktop")), 1);
    EXPECT_EQ(session->token()->token, exchange->token());
    EXPECT_TRUE(ui.snackBars.isEmpty()) << ui.snackBars.join('|').toStdString();
}

TEST_F(LoginShellTest, WhileTheAnswerIsHeldTheFormIsReadOnlyAndLoginIgnoresPresses) {
    provisioning->hold(QStringLiteral("/getpbx/"));
    type(kUser, kPassword);
    enter();
    ASSERT_TRUE(waitUntil([&] { return provisioning->heldCount() == 1; }));
    EXPECT_TRUE(loading());
    for (QLineEdit* field : {view->usernameField(), view->passwordField()})
        EXPECT_TRUE(field->isReadOnly());
    EXPECT_TRUE(view->backButton()->isHidden());
    EXPECT_FALSE(view->loginButton()->isEnabled());
    EXPECT_TRUE(view->progressBar()->isVisible());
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
    type(kUser, QStringLiteral("no-lookup-for-this"));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(view->domainFieldShown());
        enter();
        ASSERT_TRUE(waitUntil([&] { return page->controller().failedLookups() == i && !loading(); }));
        settle();
    }
    ASSERT_TRUE(view->domainFieldShown());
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
    EXPECT_TRUE(provisioning->requests().empty());
    EXPECT_TRUE(exchange->requests().empty());
    EXPECT_FALSE(loading());
}

struct RefusalCase {
    const char* name;
    bool notJson;
};

class LoginRefused : public LoginShellTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LoginRefused, ShowsTheSignInMessageAndLeavesTheSessionAndStorageUntouched) {
    if (GetParam().notJson)
        exchange->failNext(QStringLiteral("/public/getToken"),
                           ExchangeDouble::Answer::text(200, "<html>welcome</html>", "text/html"));
    else
        provisioning->addLookup(kUser, QStringLiteral("wrong"), QStringLiteral("pbx.test"));
    type(kUser, GetParam().notJson ? kPassword : QStringLiteral("wrong"));
    enter();
    ASSERT_TRUE(
        waitUntil([&] { return exchange->countOf(QStringLiteral("/public/getToken")) == 1 && !loading(); }));
    EXPECT_TRUE(ui.snackBars.contains(kLoginFailedFr)) << ui.snackBars.join('|').toStdString();
    EXPECT_FALSE(session->token().has_value());
    EXPECT_FALSE(store.entries.contains(keys::kUserData));
    EXPECT_FALSE(store.entries.contains(keys::kUserCredential));
    EXPECT_EQ(app->router()->location(), QStringLiteral("/unlogged_menu/login"));
}

INSTANTIATE_TEST_SUITE_P(Login, LoginRefused,
                         ::testing::Values(RefusalCase{"refused", false}, RefusalCase{"notJson", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace calvoro
