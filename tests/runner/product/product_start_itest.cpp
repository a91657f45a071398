// The program's own start, in process under Xvfb, with the platform a desktop gives
// it: a private session bus with a keyring and dbusmock's notification server, a
// private PulseAudio, the exchange's REST double, and Kamailio with sipp for the
// calls. What the start hands the call layer is looked at, then used: a stored
// session registers, and an incoming call rings, shows its notice and is declined
// from it.
#include "app/controllers/account/account_services.h"
#include "app/managers/devices/devices_manager.h"
#include "app/managers/media/user_media_manager.h"
#include "app/managers/notifications/notifications_manager.h"
#include "app/managers/services/systray_manager.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "app/models/call/call_session.h"
#include "app/models/session/user_session.h"
#include "app/service_registry.h"
#include "base/log.h"
#include "base/timer_service.h"
#include "platform/notifications/freedesktop_notifier.h"
#include "platform/secure_storage/keychain_store.h"
#include "platform/webrtc/webrtc_engine.h"
#include "platform/window/window_host.h"
#include "runner/runner.h"
#include "sip/facade/sip_ua_helper.h"
#include "support/call_service_steps.h"
#include "support/dbus_session_fixture.h"
#include "support/exchange_double.h"
#include "support/kamailio_fixture.h"
#include "support/notification_server_fixture.h"
#include "support/pulse_fixture.h"
#include "support/sipp_fixture.h"
#include "support/task_probe.h"
#include "support/test_pki.h"
#include "support/wait_until.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include <csignal>
#include <unistd.h>

namespace calvoro {
namespace {

using testing::ExchangeDouble;
using testing::isUnregister;
using testing::KamailioFixture;
using testing::NotificationServerFixture;
using testing::probe;
using testing::programSessionBus;
using testing::PulseFixture;
using testing::registrationsSeen;
using testing::SippFixture;
using testing::waitUntil;

// The program's session bus with its keyring, for the keychain store, the notifier
// and the screen state alike.
const bool kBus = (testing::addSessionBusEnvironment(true), true);

constexpr int kDeadline = 30000;

class ProductStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki.isValid()) << pki.error().toStdString();
        pki.trustInDefaultConfiguration();
        ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
        ASSERT_TRUE(notices.start(programSessionBus().address(), {"body", "actions", "body-markup"}))
            << notices.error().toStdString();
        exchange.setApplicationToken(appToken.toUtf8());
        ASSERT_TRUE(exchange.listen());
        ASSERT_TRUE(cache.isValid());
        // The deployment settings and the test-only host map, read when the runner is made.
        qputenv("CALVORO_APPLICATION_TOKEN", appToken.toUtf8());
        qputenv("CALVORO_HOST_MAP", exchange.hostMapEntry().toUtf8());
        qputenv("CALVORO_TEST_CA", pki.caCertificatePath().toUtf8());
        qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
    }

    void TearDown() override {
        runner.reset();
        // The keyring lives as long as the program: the next test starts signed out.
        auto wiped = probe(storage.deleteAll());
        EXPECT_TRUE(waitUntil([&] { return wiped.done(); }, kDeadline));
        qunsetenv("CALVORO_HOST_MAP");
        qunsetenv("CALVORO_TEST_CA");
        notices.stop();
    }

    // Makes the program's runner and waits until its start showed the window.
    void startProgram(RunnerHooks hooks = {}) {
        runner = std::make_unique<Runner>(std::move(hooks));
        runner->start({});
        ASSERT_TRUE(waitUntil([&] { return runner->window().isVisible(); }, kDeadline));
    }

    // Keeps a signed-in session in the keychain, as an earlier run left it.
    void storeSession(const QString& bearer, const SipAccount& account) {
        UserSession session(storage);
        AccountData record;
        record.tokenType = 1;
        record.token = bearer;
        record.refreshToken = QStringLiteral("refresh-") + bearer;
        record.domainName = exchange.hostName();
        auto wroteToken = probe(session.setAccountData(record));
        ASSERT_TRUE(waitUntil([&] { return wroteToken.done(); }, kDeadline));
        auto wroteAccount = probe(session.setSipAccount(account));
        ASSERT_TRUE(waitUntil([&] { return wroteAccount.done(); }, kDeadline));
    }

    // One deployment and one sign-in for the exchange's REST interface and its SIP
    // server: Kamailio started, the profile naming it, the first account's session kept.
    void serveAtKamailio(KamailioFixture& kamailio) {
        kamailio.setAppToken(appToken);
        ASSERT_TRUE(kamailio.start()) << kamailio.error().toStdString();
        kamailio.trustCa();
        const KamailioFixture::Account& alice = kamailio.accounts().at(0);
        exchange.setTokenPair(kamailio.bearerToken(), QStringLiteral("refresh-") + kamailio.bearerToken());
        exchange.sipProfile[QStringLiteral("domaine")] = QStringLiteral("127.0.0.1");
        exchange.sipProfile[QStringLiteral("wss_port")] = int(kamailio.port());
        exchange.sipProfile[QStringLiteral("accounts")] =
            QJsonArray{QJsonObject{{QStringLiteral("password"), alice.password},
                                   {QStringLiteral("device"), alice.user},
                                   {QStringLiteral("label"), QStringLiteral("Desk")}}};
        storeSession(kamailio.bearerToken(), SipAccount{alice.password, alice.user, QStringLiteral("Desk")});
    }

    static ServiceRegistry& registry() { return ServiceRegistry::instance(); }

    // The start fills the registry once per process: each test gets one of its own.
    ScopedServiceRegistry scope;
    const QString appToken = QStringLiteral("ProdTok0123456789abcdefABCDEF012");
    testing::TestPki pki;
    ExchangeDouble exchange{ExchangeDouble::Role::Exchange, pki, QStringLiteral("pbx.test")};
    PulseFixture pulse;
    NotificationServerFixture notices;
    QTemporaryDir cache;
    QtTimerService timers;
    KeychainStore keychain;
    SecureStorageManager storage{keychain, timers};
    std::unique_ptr<Runner> runner;
};

TEST_F(ProductStartTest, HandsTheCallLayerItsFacadeNoticesAndMicrophoneAndSetsUpTheDesktop) {
    startProgram();
    CallSession& calls = registry().get<CallSession>();
    const CallSessionServices& services = calls.services();

    // The facade the call service starts is the stack's own, over the engine.
    ASSERT_TRUE(services.facadeFactory);
    const SipFacadePtr facade = services.facadeFactory(calls.hooks());
    EXPECT_NE(dynamic_cast<sip::SIPUAHelper*>(facade.get()), nullptr);
    EXPECT_EQ(services.userMedia, &runner->engine());

    // The notices are the notifications manager's, set up once against the server.
    auto* notifications = registry().find<NotificationsManager>();
    ASSERT_NE(notifications, nullptr);
    EXPECT_EQ(services.notices, notifications);
    ASSERT_TRUE(waitUntil([&] { return notifications->isSetUp(); }, kDeadline))
        << notices.logTail().toStdString();
    EXPECT_TRUE(notifications->notifier().isAvailable());
    EXPECT_TRUE(notifications->notifier().supportsActions());

    // The tray waits for the home screen; its Exit stops the registry's call service.
    EXPECT_TRUE(registry().contains<SystrayManager>());

    // The devices manager lists the sound server's devices and picks the defaults.
    auto& devices = registry().get<DevicesManager>();
    ASSERT_TRUE(waitUntil([&] { return devices.selectedInput() && devices.selectedOutput(); }, kDeadline))
        << pulse.logTail().toStdString();
    QStringList labels;
    for (const sip::MediaDeviceInfo& device : devices.devices())
        labels << device.label;
    labels.sort();
    EXPECT_EQ(labels, (QStringList{"TestHeadset", "TestMicrophone", "TestSpeaker"}));
    EXPECT_EQ(devices.selectedInput()->label, QStringLiteral("TestMicrophone"));

    // The call sounds play through GStreamer on the sound server.
    auto ringing = probe(UserMediaManager::instance().startRingingOutgoingTone());
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto inputs = pulse.sinkInputs();
            return inputs && !inputs->isEmpty();
        },
        kDeadline))
        << pulse.logTail().toStdString();
    auto stopped = probe(UserMediaManager::instance().stopRingingTone());
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto inputs = pulse.sinkInputs();
            return stopped.done() && inputs && inputs->isEmpty();
        },
        kDeadline));
}

TEST_F(ProductStartTest, AStoredSessionRegistersAndAnIncomingCallRingsShowsItsNoticeAndIsDeclinedFromIt) {
    // One deployment and one sign-in for the exchange's REST interface and its SIP server.
    KamailioFixture kamailio;
    ASSERT_NO_FATAL_FAILURE(serveAtKamailio(kamailio));
    const KamailioFixture::Account& alice = kamailio.accounts().at(0);
    const KamailioFixture::Account& bob = kamailio.accounts().at(1);
    QLoggingCategory::setFilterRules(QStringLiteral("calvoro.*.debug=true"));
    LogCapture log;

    startProgram();
    CallSession& calls = registry().get<CallSession>();
    const UserSession* session = registry().find<UserSession>();
    ASSERT_TRUE(session && session->token());
    EXPECT_EQ(session->token()->token, kamailio.bearerToken());

    // The home screen that the stored session opens fetches the SIP profile and starts
    // the call service, which registers. A second start here would race with it: the
    // later one replaces the earlier agent, un-REGISTERing it.
    ASSERT_TRUE(waitUntil([&] { return testing::isRegistered(calls); }, kDeadline))
        << kamailio.logTail().toStdString();
    EXPECT_NE(dynamic_cast<sip::SIPUAHelper*>(calls.sipUAHelper().get()), nullptr);

    // Bob calls through the exchange, which names the call in X-Notifuuid.
    const QString uuid = QStringLiteral("c0ffee00-1234-4abc-9def-0123456789ab");
    SippFixture sipp(QStringLiteral("uac_invite_declined.xml"));
    sipp.setRemote(QStringLiteral("127.0.0.1"), kamailio.tcpPort());
    sipp.setAuthentication(bob.user, bob.password);
    sipp.setKey(QStringLiteral("from"), bob.user);
    sipp.setKey(QStringLiteral("to"), alice.user);
    sipp.setKey(QStringLiteral("notifuuid"), uuid);
    ASSERT_TRUE(sipp.start()) << sipp.error().toStdString();
    ASSERT_TRUE(waitUntil([&] { return calls.getCallByNotifId(uuid) != nullptr; }, kDeadline))
        << sipp.diagnostics().toStdString() << kamailio.logTail().toStdString();

    // It rings on the sound server and shows its notice with the two buttons.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto inputs = pulse.sinkInputs();
            return inputs && !inputs->isEmpty();
        },
        kDeadline));
    auto* notifier = dynamic_cast<FreedesktopNotifier*>(&registry().get<NotificationsManager>().notifier());
    ASSERT_NE(notifier, nullptr);
    ASSERT_TRUE(waitUntil([&] { return notifier->isShown(uuid); }, kDeadline));
    const QList<NotificationServerFixture::NotifyCall> shown = notices.notifyCalls();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].appName, QStringLiteral("Calvoro"));
    EXPECT_EQ(shown[0].summary, QStringLiteral("Nouvel appel entrant"));
    EXPECT_EQ(shown[0].body, QStringLiteral("Appel entrant de Bob"));
    EXPECT_TRUE(shown[0].actions.contains(QStringLiteral("accept")));
    EXPECT_TRUE(shown[0].actions.contains(QStringLiteral("deny")));

    // Deny: the exchange is told with the bearer, sipp hears 603, the ring stops.
    ASSERT_TRUE(notices.emitActionInvoked(notifier->serverId(uuid), QStringLiteral("deny")));
    ASSERT_TRUE(sipp.waitForExit(kDeadline)) << sipp.diagnostics().toStdString();
    EXPECT_EQ(sipp.exitCode(), 0) << sipp.diagnostics().toStdString();
    ASSERT_TRUE(waitUntil([&] { return exchange.cancelledCalls.contains(uuid); }, kDeadline));
    const auto cancels = exchange.requestsTo(QStringLiteral("/softphone/cancelcall/"));
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].method, "DELETE");
    EXPECT_EQ(cancels[0].header("authorization"), ("Bearer " + kamailio.bearerToken()).toUtf8());
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto inputs = pulse.sinkInputs();
            return inputs && inputs->isEmpty();
        },
        kDeadline));
    EXPECT_TRUE(waitUntil([&] { return calls.getCallByNotifId(uuid) == nullptr; }, kDeadline));

    // Unregistered before the program goes.
    auto cleared = probe(calls.clearSipUA(true));
    ASSERT_TRUE(waitUntil([&] { return cleared.done(); }, kDeadline));
    QLoggingCategory::setFilterRules(QString());
    const QString text = log.text();
    for (const QString& secret : {kamailio.bearerToken(), kamailio.appToken(), alice.password})
        EXPECT_FALSE(text.contains(secret)) << "a secret in the log";
}

// The program's end as the runner asks for it, with the time it came.
class EndRecorder final : public ProcessControl {
public:
    void exit(int code) override {
        if (!code_) code_ = code;
    }
    std::optional<int> code_;
};

struct ExitSignal {
    const char* name;
    int signal;
};

class ProductSignalTest : public ProductStartTest, public ::testing::WithParamInterface<ExitSignal> {};

// A desktop logout (SIGTERM, SIGHUP) or Ctrl+C (SIGINT) takes the tray's Exit: the
// registration is removed at the exchange before the loop ends with 0, within 5 s.
TEST_P(ProductSignalTest, EndsAsTheTraysExitDoesWithTheUnregisterSent) {
    KamailioFixture kamailio;
    ASSERT_NO_FATAL_FAILURE(serveAtKamailio(kamailio));
    const KamailioFixture::Account& alice = kamailio.accounts().at(0);
    EndRecorder end;
    RunnerHooks hooks;
    hooks.process = &end;
    startProgram(std::move(hooks));
    CallSession& calls = registry().get<CallSession>();
    auto fetched = probe(getSipUserProfileFromStartApp());
    ASSERT_TRUE(waitUntil([&] { return fetched.done(); }, kDeadline));
    ASSERT_TRUE(testing::startCallServiceAndRegister(calls, kDeadline)) << kamailio.logTail().toStdString();
    ASSERT_FALSE(isUnregister(registrationsSeen(kamailio, alice.user).value(0)));

    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_EQ(::kill(::getpid(), GetParam().signal), 0);
    ASSERT_TRUE(waitUntil([&] { return end.code_.has_value(); }, 15000));
    EXPECT_LT(elapsed.elapsed(), 5000);
    EXPECT_EQ(*end.code_, 0);
    EXPECT_EQ(calls.sipUAHelper(), nullptr);
    const QStringList saves = registrationsSeen(kamailio, alice.user);
    ASSERT_GE(saves.size(), 2) << kamailio.logTail().toStdString();
    EXPECT_TRUE(isUnregister(saves.last())) << saves.last().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, ProductSignalTest,
                         ::testing::Values(ExitSignal{"Term", SIGTERM}, ExitSignal{"Int", SIGINT},
                                           ExitSignal{"Hup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace calvoro
