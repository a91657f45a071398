// A user's whole journey through the program, in process under Xvfb with the real
// window: welcome, the login typed on the keyboard, home registered at the exchange, a
// number typed on the dial pad, a call answered with audio both ways, the hang-up, the
// call in Recent, the logout from Account and the welcome screen with the company's
// logo. Every service is the test's own: a private session bus with its keyring,
// PulseAudio, the REST doubles of the exchange and of provisioning behind the host
// map, and Kamailio over WSS with an answering agent. A picture of the window at each
// step lands in the build's test output folder.
#include "app/managers/storage/secure_storage_manager.h"
#include "app/models/call/call_session.h"
#include "app/service_registry.h"
#include "base/log.h"
#include "base/timer_service.h"
#include "platform/secure_storage/keychain_store.h"
#include "runner/runner.h"
#include "support/dbus_session_fixture.h"
#include "support/exchange_double.h"
#include "support/facade_agents.h"
#include "support/pulse_fixture.h"
#include "support/task_probe.h"
#include "support/test_pki.h"
#include "support/wait_until.h"
#include "views/history/call_history_model.h"
#include "views/history/call_history_page.h"
#include "views/history/call_history_view_state.h"
#include "views/home/home_side_rail.h"
#include "views/home/home_welcome_page.h"
#include "views/login/main_login_view.h"
#include "views/phone/dial_number_controller.h"
#include "views/phone/phone_tab_controller.h"
#include "views/profile/main_profile_view.h"
#include "views/shell/app_routes.h"
#include "views/shell/main_app.h"
#include "views/welcome/unlogged_home_welcome_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace calvoro {
namespace {

using testing::ExchangeDouble;
using testing::FacadeAgent;
using testing::FacadeAgents;
using testing::FacadeCallRecord;
using testing::isUnregister;
using testing::KamailioFixture;
using testing::probe;
using testing::PulseFixture;
using testing::registrationsSeen;
using testing::waitUntil;

// The program's session bus with its keyring.
const bool kJourneyBus = (testing::addSessionBusEnvironment(true), true);

constexpr int kDeadline = 30000;
const QString kUser = QStringLiteral("claire");
const QString kDevice = QStringLiteral("1001");
const QString kAgent = QStringLiteral("0612");
const QString kOwnNumber = QStringLiteral("0140000000");

class JourneyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki.isValid()) << pki.error().toStdString();
        pki.trustInDefaultConfiguration();
        ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
        // The deployment's application token, which the exchange and its SIP server
        // both require.
        appToken = qEnvironmentVariable("CALVORO_APPLICATION_TOKEN");
        agents.kamailio().setAppToken(appToken);
        ASSERT_TRUE(agents.start()) << agents.error().toStdString();
        for (ExchangeDouble* d : {&exchange, &provisioning}) {
            d->setApplicationToken(appToken.toUtf8());
            ASSERT_TRUE(d->listen());
        }
        ASSERT_TRUE(cache.isValid() && config.isValid());
        qputenv("CALVORO_PROVISIONING_URL", provisioning.baseUrl().toUtf8());
        qputenv("CALVORO_HOST_MAP",
                (exchange.hostMapEntry() + QLatin1Char(',') + provisioning.hostMapEntry()).toUtf8());
        qputenv("CALVORO_TEST_CA", pki.caCertificatePath().toUtf8());
        qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        shots = QDir(QStringLiteral(CALVORO_SCREENS_OUT_DIR "/journey"));
        shots.removeRecursively();
        ASSERT_TRUE(shots.mkpath(QStringLiteral(".")));
    }

    void TearDown() override {
        runner.reset();
        // The keyring lives as long as the program: nothing of this run stays in it.
        auto wiped = probe(storage.deleteAll());
        EXPECT_TRUE(waitUntil([&] { return wiped.done(); }, kDeadline));
        for (const char* name : {"CALVORO_PROVISIONING_URL", "CALVORO_HOST_MAP", "CALVORO_TEST_CA",
                                 "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            qunsetenv(name);
    }

    // The exchange as a signed-in user finds it: the look-up of the user's domain, the
    // account, the SIP profile naming Kamailio and the program's SIP account on it, a
    // logo, no call records yet.
    void serveTheExchange() {
        const KamailioFixture& kamailio = agents.kamailio();
        provisioning.addLookup(kUser, password, exchange.hostName());
        exchange.addUser(kUser, password);
        // Kamailio takes the bearer it was made with: the login hands out that one.
        const QString refresh = QStringLiteral("refresh-") + kamailio.bearerToken();
        exchange.setTokenPair(kamailio.bearerToken(), refresh);
        exchange.failNext(
            QStringLiteral("/public/getToken"),
            ExchangeDouble::Answer::json(200, QJsonObject{{QStringLiteral("token_type"), 1},
                                                          {QStringLiteral("token"), kamailio.bearerToken()},
                                                          {QStringLiteral("refresh_token"), refresh}}));
        const KamailioFixture::Account& own = kamailio.accounts().at(1);
        exchange.sipProfile[QStringLiteral("domaine")] = QStringLiteral("127.0.0.1");
        exchange.sipProfile[QStringLiteral("wss_port")] = int(kamailio.port());
        exchange.sipProfile[QStringLiteral("callerid")] = kOwnNumber;
        exchange.sipProfile[QStringLiteral("accounts")] =
            QJsonArray{QJsonObject{{QStringLiteral("password"), own.password},
                                   {QStringLiteral("device"), own.user},
                                   {QStringLiteral("label"), QStringLiteral("Desk")}}};
        exchange.callRecords = QJsonArray();
        exchange.voicemails = QJsonArray();
    }

    QWidget& window() const { return runner->window(); }
    AppRouter& router() const {
        auto* app = window().findChild<MainApp*>();
        EXPECT_NE(app, nullptr);
        return *app->router();
    }
    template <class Page> Page* page() const { return qobject_cast<Page*>(router().currentPage()); }
    // Waits until the router shows a page of that kind, its transition over.
    template <class Page> Page* waitForPage() {
        Page* shown = nullptr;
        waitUntil(
            [&] {
                shown = page<Page>();
                return shown && !router().isTransitioning();
            },
            kDeadline);
        return shown;
    }

    // The window as the X server shows it, kept as NN-name.png.
    void shoot(const QString& name) {
        QCoreApplication::processEvents();
        window().repaint();
        QScreen* screen = window().screen();
        ASSERT_NE(screen, nullptr);
        const QPixmap picture = screen->grabWindow(window().winId());
        const QString file =
            shots.filePath(QStringLiteral("%1-%2.png").arg(++shot, 2, 10, QLatin1Char('0')).arg(name));
        EXPECT_TRUE(!picture.isNull() && picture.save(file)) << file.toStdString();
    }

    // A press on the widget where a user's pointer would press it.
    static void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(widget->isVisible() && widget->isEnabled()) << widget->objectName().toStdString();
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    // Keys typed into the widget that has the focus, as a keyboard sends them.
    static void type(const QString& text) {
        for (const QChar c : text)
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    }

    // The rail's entry of that title.
    static HomeMenuDrawerItem* railItem(HomeWelcomePage& home, const QString& title) {
        for (HomeMenuDrawerItem* item : home.rail()->items())
            if (item->entry()->title == title) return item;
        return nullptr;
    }

    ScopedServiceRegistry scope;
    QString appToken;
    const QString password = QStringLiteral("pw-") + QString::number(QCoreApplication::applicationPid()) +
                             QStringLiteral("-journey");
    testing::TestPki pki;
    PulseFixture pulse;
    // "0612" answers; "1001" is the program's own account, which no agent drives.
    FacadeAgents agents{{kAgent}, {kDevice}};
    ExchangeDouble exchange{ExchangeDouble::Role::Exchange, pki, QStringLiteral("pbx.test")};
    ExchangeDouble provisioning{ExchangeDouble::Role::Provisioning, pki, QStringLiteral("prov.test")};
    QTemporaryDir cache;
    QTemporaryDir config;
    QDir shots;
    int shot = 0;
    QtTimerService timers;
    KeychainStore keychain;
    SecureStorageManager storage{keychain, timers};
    std::unique_ptr<Runner> runner;
};

TEST_F(JourneyTest, FromWelcomeThroughACallToRecentAndBackToWelcome) {
    serveTheExchange();
    FacadeAgent& agent = agents.agent(0);
    agent.autoAnswer = true;
    const KamailioFixture& kamailio = agents.kamailio();
    auto context = [&] { return kamailio.logTail().toStdString(); };
    QLoggingCategory::setFilterRules(QStringLiteral("calvoro.*.debug=true"));
    LogCapture log;

    // The program opens on welcome.
    runner = std::make_unique<Runner>();
    runner->start({});
    ASSERT_TRUE(waitUntil([&] { return window().isVisible(); }, kDeadline));
    window().activateWindow();
    UnloggedHomeWelcomeView* welcome = waitForPage<UnloggedHomeWelcomeView>();
    ASSERT_NE(welcome, nullptr) << router().location().toStdString();
    ASSERT_TRUE(waitUntil([&] { return welcome->logoLoaded(); }, kDeadline));
    EXPECT_FALSE(welcome->showsCompanyLogo());
    ASSERT_NO_FATAL_FAILURE(shoot(QStringLiteral("welcome")));

    // Login; the identifier and the password typed, Tab between them, Enter.
    click(welcome->loginButton());
    MainLoginView* login = waitForPage<MainLoginView>();
    ASSERT_NE(login, nullptr) << router().location().toStdString();
    ASSERT_TRUE(
        waitUntil([&] { return QApplication::focusWidget() == login->view().usernameField(); }, kDeadline));
    type(kUser);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), login->view().passwordField());
    type(password);
    EXPECT_EQ(login->view().usernameField()->text(), kUser);
    EXPECT_EQ(login->view().passwordField()->text(), password);
    ASSERT_NO_FATAL_FAILURE(shoot(QStringLiteral("login-typed")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    // The look-up at provisioning, the login at the exchange, then home.
    HomeWelcomePage* home = waitForPage<HomeWelcomePage>();
    ASSERT_NE(home, nullptr) << router().location().toStdString();
    ASSERT_EQ(provisioning.countOf(QStringLiteral("/getpbx/")), 1);
    EXPECT_EQ(provisioning.requestsTo(QStringLiteral("/getpbx/")).at(0).path,
              QStringLiteral("/getpbx/") + ExchangeDouble::lookupKey(kUser, password));
    const auto logins = exchange.requestsTo(QStringLiteral("/public/getToken"));
    ASSERT_EQ(logins.size(), 1u);
    const QJsonObject sent = QJsonDocument::fromJson(logins[0].body).object();
    EXPECT_EQ(sent.value(QStringLiteral("username")).toString(), kUser);
    EXPECT_EQ(sent.value(QStringLiteral("password")).toString(), password);

    // Home registers at Kamailio with the program's account.
    CallSession& calls = ServiceRegistry::instance().get<CallSession>();
    ASSERT_TRUE(waitUntil(
        [&] {
            return calls.registrationState() &&
                   calls.registrationState()->state == sip::RegistrationStateEnum::REGISTERED;
        },
        kDeadline))
        << context();
    const QStringList registered = registrationsSeen(kamailio, kDevice);
    ASSERT_FALSE(registered.isEmpty()) << context();
    EXPECT_FALSE(isUnregister(registered.last()));
    ASSERT_TRUE(waitUntil([&] { return home->rail()->logo()->property("hasLogo").toBool(); }, kDeadline));
    ASSERT_NO_FATAL_FAILURE(shoot(QStringLiteral("home-registered")));

    // "0612" on the dial pad's keys, then the call button.
    QWidget* keypad = home->findChild<QWidget*>(QStringLiteral("phoneKeyboard"));
    ASSERT_NE(keypad, nullptr);
    for (const QChar digit : kAgent)
        ASSERT_NO_FATAL_FAILURE(click(keypad->findChild<QWidget*>(QStringLiteral("key_") + digit)));
    EXPECT_EQ(home->state().phoneTab().numberController().text(), kAgent);
    ASSERT_NO_FATAL_FAILURE(shoot(QStringLiteral("dialled")));
    QWidget* actions = home->findChild<QWidget*>(QStringLiteral("phoneActions"));
    ASSERT_NE(actions, nullptr);
    ASSERT_NO_FATAL_FAILURE(click(actions->findChild<QWidget*>(QStringLiteral("callButton"))));

    // The agent answers; audio flows both ways.
    ASSERT_TRUE(waitUntil(
        [&] { return agent.lastCall() && agent.lastCall()->has(QStringLiteral("CONFIRMED")); }, kDeadline))
        << context();
    const std::shared_ptr<FacadeCallRecord> answered = agent.lastCall();
    ASSERT_TRUE(waitUntil([&] { return bool(calls.displayedCall()); }, kDeadline));
    const SipCallPtr call = calls.displayedCall();
    auto received = [](const std::shared_ptr<sip::SipCall>& c) {
        const auto stats = FacadeAgents::stats(c);
        return stats ? stats->packetsReceived : 0;
    };
    ASSERT_TRUE(waitUntil([&] { return received(answered->call) > 25 && received(call) > 25; }, kDeadline))
        << "agent heard " << received(answered->call) << ", program heard " << received(call);
    ASSERT_NO_FATAL_FAILURE(shoot(QStringLiteral("in-call")));

    // Hangup sends BYE; the exchange then lists the call, as it does once a call ends.
    QWidget* screen = home->findChild<QWidget*>(QStringLiteral("callScreen"));
    ASSERT_NE(screen, nullptr);
    QWidget* hangup = nullptr;
    for (QWidget* button : screen->findChildren<QWidget*>(QStringLiteral("hangupButton")))
        if (button->isVisible()) hangup = button;
    ASSERT_NO_FATAL_FAILURE(click(hangup));
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODate);
    exchange.callRecords.append(QJsonObject{{QStringLiteral("datetime_call"), now},
                                            {QStringLiteral("datetime_answer"), now},
                                            {QStringLiteral("duration"), 4},
                                            {QStringLiteral("billsec"), 3},
                                            {QStringLiteral("callerid"), kOwnNumber},
                                            {QStringLiteral("callername"), QStringLiteral("Claire Dupont")},
                                            {QStringLiteral("destid"), kAgent},
                                            {QStringLiteral("destname"), QJsonValue()},
                                            {QStringLiteral("status"), QStringLiteral("ANSWERED")}});
    // The BYE reaches the exchange. The agent may end first: its connection fails as
    // soon as the program's media is gone, which on loopback comes before the BYE.
    const QRegularExpression bye(QStringLiteral("request BYE sip:%1@\\S+ from sip:%2@").arg(kAgent, kDevice));
    ASSERT_TRUE(waitUntil([&] { return kamailio.log().contains(bye); }, kDeadline)) << context();
    ASSERT_TRUE(waitUntil([&] { return answered->over(); }, kDeadline)) << context();
    EXPECT_TRUE(waitUntil([&] { return calls.calls().empty(); }, kDeadline));

    // Recent shows it after the refresh that follows a call, with no refresh asked.
    CallHistoryPage* recent = home->recentPage();
    ASSERT_NE(recent, nullptr);
    ASSERT_TRUE(waitUntil([&] { return recent->state().shownList().size() == 1; }, kDeadline));
    EXPECT_EQ(recent->state().shownList().at(0).destid, kAgent);
    ASSERT_NO_FATAL_FAILURE(click(railItem(*home, QStringLiteral("Récent"))));
    ASSERT_TRUE(waitUntil([&] { return recent->isVisible() && recent->model().rowCount() >= 1; }, kDeadline));
    ASSERT_NO_FATAL_FAILURE(shoot(QStringLiteral("recent")));

    // Account, Logout: the agent unregisters and welcome comes back with the logo.
    ASSERT_NO_FATAL_FAILURE(click(railItem(*home, QStringLiteral("Compte"))));
    auto* account = home->findChild<MainProfileView*>();
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(waitUntil([&] { return account->isVisible(); }, kDeadline));
    ASSERT_NO_FATAL_FAILURE(shoot(QStringLiteral("account")));
    ASSERT_NO_FATAL_FAILURE(click(account->logoutButton()));
    welcome = waitForPage<UnloggedHomeWelcomeView>();
    ASSERT_NE(welcome, nullptr) << router().location().toStdString();
    const QStringList saves = registrationsSeen(kamailio, kDevice);
    ASSERT_GE(saves.size(), 2) << context();
    EXPECT_TRUE(isUnregister(saves.last())) << saves.last().toStdString();
    ASSERT_TRUE(waitUntil([&] { return welcome->logoLoaded(); }, kDeadline));
    EXPECT_TRUE(welcome->showsCompanyLogo());
    ASSERT_NO_FATAL_FAILURE(shoot(QStringLiteral("welcome-again")));

    QLoggingCategory::setFilterRules(QString());
    const QString text = log.text();
    for (const QString& secret :
         {password, kamailio.bearerToken(), appToken, kamailio.accounts().at(1).password})
        EXPECT_FALSE(text.contains(secret)) << "a secret in the log";
}

} // namespace
} // namespace calvoro
