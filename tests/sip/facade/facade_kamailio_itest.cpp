// The facade against a real exchange: started from a profile record pointing at the
// Kamailio fixture over secure WebSocket it registers, hears a MESSAGE that sipp sends
// through the exchange, and unregisters at its stop; against sipp as a registrar over
// TCP it hears an out-of-dialog NOTIFY.
#include "sip/facade/facade_fixture.h"

#include "base/timer_service.h"
#include "sip/ua/message.h"
#include "support/kamailio_fixture.h"
#include "support/sipp_fixture.h"
#include "support/wait_until.h"

namespace calvoro::sip::testing {
namespace {

using calvoro::testing::KamailioFixture;
using calvoro::testing::SippFixture;
using calvoro::testing::waitUntil;

// The same bound serves each wait of these tests: for a state heard, a message, a stop or sipp's
// exit.
constexpr int kDeadline = 20000;

// Searches the whole history, not just the latest entry, so a state that was entered and left
// again still counts as heard.
bool heard(const RecordingListener& listener, RegistrationStateEnum state) {
    for (const auto& r : listener.registrations)
        if (r.state == state) return true;
    return false;
}

class FacadeKamailioItest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the timers outlive the facade built on them, and
    // the listener outlives the facade that holds its address.
    QtTimerService timers;
    KamailioFixture kamailio;
    RecordingListener listener;
    std::unique_ptr<SIPUAHelper> facade;

    void SetUp() override {
        // A failed start returns from SetUp here, before the facade exists; that is the null
        // TearDown looks for.
        ASSERT_TRUE(kamailio.start()) << kamailio.error().toStdString();
        kamailio.trustCa();
        facade = std::make_unique<SIPUAHelper>(timers);
        facade->addSipUaHelperListener(&listener);
    }
    void TearDown() override {
        if (facade) {
            bool done = false;
            // Runs also after a test that stopped the facade itself, where it completes again. The
            // listener is removed only after the wait, so it can still hear the unregistering.
            facade->stop([&] { done = true; });
            waitUntil([&] { return done; }, kDeadline);
            facade->removeSipUaHelperListener(&listener);
        }
    }

    // The profile of account `index` on the fixture: its domain is the exchange's
    // loopback address, whose certificate the fixture's CA signed.
    SipProfileRecord profile(int index) const {
        SipProfileRecord p;
        p.domaine = QStringLiteral("127.0.0.1");
        p.wss_port = kamailio.port();
        p.name = QStringLiteral("Facade ") + kamailio.accounts().at(index).user;
        p.device = kamailio.accounts().at(index).user;
        p.password = kamailio.accounts().at(index).password;
        return p;
    }
};

TEST_F(FacadeKamailioItest, RegistersFromTheProfileHearsAMessageAndUnregistersAtStop) {
    // Account 0 is the one that registers; account 1 plays the sender further down.
    const UaSettings settings =
        getUaSettingsFromSipUserProfile(profile(0), kamailio.bearerToken(), kamailio.appToken());
    // An empty result means only that the settings were accepted. The registration itself comes
    // later, through the listener, which is why the next line waits.
    ASSERT_FALSE(facade->start(settings).has_value());
    ASSERT_TRUE(waitUntil([&] { return heard(listener, RegistrationStateEnum::REGISTERED); }, kDeadline))
        << kamailio.logTail().toStdString();
    EXPECT_GE(listener.connectionChanges, 2); // connecting, connected
    EXPECT_TRUE(facade->connected());

    SippFixture sipp(QStringLiteral("uac_message.xml"));
    sipp.setRemote(QStringLiteral("127.0.0.1"), kamailio.tcpPort());
    const KamailioFixture::Account& bob = kamailio.accounts().at(1);
    // sipp signs in as account 1 and addresses account 0, so the exchange has to route the MESSAGE
    // to the binding the facade has just registered.
    sipp.setAuthentication(bob.user, bob.password);
    sipp.setKey(QStringLiteral("from"), bob.user);
    sipp.setKey(QStringLiteral("to"), kamailio.accounts().at(0).user);
    ASSERT_TRUE(sipp.start()) << sipp.error().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !listener.messages.empty(); }, kDeadline))
        << sipp.diagnostics().toStdString() << kamailio.logTail().toStdString();
    EXPECT_EQ(listener.messages[0].request->body().trimmed(), QStringLiteral("hello from sipp"));
    // The text is read from the request's body; the `data` of the message object stays empty for a
    // received MESSAGE.
    EXPECT_TRUE(listener.messages[0].message->data.isEmpty());
    // Hearing the MESSAGE is not the end for sipp: its exit code is meaningful only once its
    // scenario has finished.
    ASSERT_TRUE(sipp.waitForExit(kDeadline));
    EXPECT_EQ(sipp.exitCode(), 0) << sipp.diagnostics().toStdString();

    bool done = false;
    facade->stop([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }, kDeadline));
    EXPECT_TRUE(heard(listener, RegistrationStateEnum::UNREGISTERED));
    EXPECT_FALSE(facade->connected());
    // A stop keeps the agent object, so a non-null `ua()` says nothing about being connected.
    EXPECT_NE(facade->ua(), nullptr);
}

TEST_F(FacadeKamailioItest, AnUpgradeWithoutTheTokensIsRefusedAndNothingRegisters) {
    UaSettings settings =
        getUaSettingsFromSipUserProfile(profile(0), QStringLiteral("wrong"), QStringLiteral("wrong"));
    // Wrong tokens are well-formed settings, so start still succeeds; the refusal shows only when
    // the server answers the upgrade.
    ASSERT_FALSE(facade->start(settings).has_value());
    // That nothing registers cannot be waited for directly. The second connection change, after
    // the one for connecting, marks the point from which the checks below mean something.
    ASSERT_TRUE(waitUntil([&] { return listener.connectionChanges >= 2; }, kDeadline));
    EXPECT_FALSE(heard(listener, RegistrationStateEnum::REGISTERED));
    EXPECT_FALSE(facade->connected());
}

TEST(FacadeSippItest, AnOutOfDialogNotifyOverTcpReachesTheListeners) {
    QtTimerService timers;
    SippFixture registrar(QStringLiteral("uas_register_notify.xml"));
    ASSERT_TRUE(registrar.start()) << registrar.error().toStdString();
    RecordingListener listener;
    SIPUAHelper facade(timers);
    facade.addSipUaHelperListener(&listener);
    UaSettings settings;
    // Over TCP the agent is given a host and a port in place of the WebSocket URL.
    settings.transportType = TransportType::TCP;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = QString::number(registrar.port());
    settings.uri = QStringLiteral("sip:alice@calvoro.test");
    settings.password = QStringLiteral("pw-") + createRandomToken(12);
    ASSERT_FALSE(facade.start(settings).has_value());
    // Waits for the NOTIFY rather than the registration, which is then looked up in the listener's
    // history.
    ASSERT_TRUE(waitUntil([&] { return !listener.notifies.empty(); }, kDeadline))
        << registrar.diagnostics().toStdString();
    const Notify& notify = listener.notifies[0];
    EXPECT_EQ(notify.request->getHeader(QStringLiteral("Event")), QStringLiteral("Event_Refresh_CDR"));
    EXPECT_EQ(notify.request->body().trimmed(), QStringLiteral("cdr refreshed"));
    EXPECT_TRUE(heard(listener, RegistrationStateEnum::REGISTERED));
    bool done = false;
    facade.stop([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }, kDeadline));
    // The stop comes before this wait, so that sipp has seen the agent's whole exchange by the
    // time its exit code is read.
    ASSERT_TRUE(registrar.waitForExit(kDeadline));
    EXPECT_EQ(registrar.exitCode(), 0) << registrar.diagnostics().toStdString();
    facade.removeSipUaHelperListener(&listener);
}

} // namespace
} // namespace calvoro::sip::testing
