// The call service on the real facade against the Kamailio fixture over secure
// WebSocket: built by the product's factory from the profile, the account, the bearer
// and the application token; registered; cleared with a wait until the agent's stop
// was carried out; and a debug log of it all that holds none of the secrets.
#include "app/models/call/call_session.h"

#include "app/i18n/l10n.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/models/session/sip_user_profile_session.h"
#include "app/models/session/user_session.h"
#include "app/models/sip/sip_session.h"
#include "app/service_registry.h"
#include "base/log.h"
#include "support/call_service_steps.h"
#include "support/fake_peer_connection.h"
#include "support/kamailio_fixture.h"
#include "support/memory_secure_store.h"
#include "support/recording_ui_bridge.h"
#include "support/task_probe.h"
#include "support/wait_until.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::isUnregister;
using testing::KamailioFixture;
using testing::probe;
using testing::registrationsSeen;
using testing::waitUntil;

constexpr int kDeadline = 20000;

// Alice's session and SIP profile on the fixture, in the registry: what the call
// service starts from.
void signInAlice(ServiceRegistry& registry, SecureStorageManager& storage, const KamailioFixture& kamailio) {
    const KamailioFixture::Account& alice = kamailio.accounts().at(0);
    AccountData token;
    token.tokenType = 1;
    token.token = kamailio.bearerToken();
    token.refreshToken = QStringLiteral("refresh-") + kamailio.bearerToken();
    registry.put(std::make_unique<UserSession>(
        storage, token, SipAccount{alice.password, alice.user, QStringLiteral("Desk")}));
    SipUserProfile profile;
    profile.domaine = QStringLiteral("127.0.0.1");
    profile.wss_port = kamailio.port();
    profile.name = QStringLiteral("Alice");
    registry.put(std::make_unique<SipUserProfileSession>()).setSipSession(profile);
}

TEST(CallSessionKamailio, RegistersClearsWithWaitAndLogsNoSecret) {
    KamailioFixture kamailio;
    ASSERT_TRUE(kamailio.start()) << kamailio.error().toStdString();
    kamailio.trustCa();
    QLoggingCategory::setFilterRules(QStringLiteral("calvoro.*.debug=true"));
    LogCapture log;

    QtTimerService timers;
    testing::MemorySecureStore store;
    SecureStorageManager storage(store, timers);
    testing::RecordingUiBridge ui;
    ScopedServiceRegistry scope;
    const KamailioFixture::Account& alice = kamailio.accounts().at(0);
    signInAlice(scope.registry(), storage, kamailio);
    CallSession& calls = scope.registry().put(std::make_unique<CallSession>(CallSessionServices{
        storage, timers, ui, nullptr, sipUaHelperFactory(timers, {}), kamailio.appToken(), nullptr}));

    ASSERT_TRUE(testing::startCallServiceAndRegister(calls, kDeadline)) << kamailio.logTail().toStdString();
    ASSERT_TRUE(calls.sipUAHelper());
    EXPECT_TRUE(calls.sipUAHelper()->connected());
    const SipFacadePtr facade = calls.sipUAHelper();

    auto cleared = probe(calls.clearSipUA(true));
    ASSERT_TRUE(waitUntil([&] { return cleared.done(); }, kDeadline));
    EXPECT_EQ(calls.sipUAHelper(), nullptr);
    // Kamailio writes its log to a file before it answers, so by the end of the wait
    // the un-REGISTER is in it: the last registration it saw asks for expires 0.
    const QStringList saves = registrationsSeen(kamailio, alice.user);
    ASSERT_GE(saves.size(), 2) << kamailio.logTail().toStdString();
    EXPECT_FALSE(isUnregister(saves.first())) << saves.first().toStdString();
    EXPECT_TRUE(isUnregister(saves.last())) << saves.last().toStdString();
    // The stop was carried out: the un-REGISTER written and the transport closed.
    EXPECT_FALSE(facade->connected());
    const auto* helper = dynamic_cast<const sip::SIPUAHelper*>(facade.get());
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(helper->retiringAgents(), 0u);

    QLoggingCategory::setFilterRules(QString());
    const QString text = log.text();
    EXPECT_TRUE(text.contains("REGISTER"));
    for (const QString& secret : {kamailio.bearerToken(), kamailio.appToken(), alice.password})
        EXPECT_FALSE(text.contains(secret)) << "a secret in the log";
}

// A call placed right after the call service restarted (wake, unlock, a new account)
// waits for the new agent's registration: the last agent's REGISTERED does not count.
TEST(CallSessionKamailio, ACallRightAfterARestartLeavesOnceTheNewAgentRegistered) {
    KamailioFixture kamailio;
    ASSERT_TRUE(kamailio.start()) << kamailio.error().toStdString();
    kamailio.trustCa();
    QtTimerService timers;
    testing::MemorySecureStore store;
    SecureStorageManager storage(store, timers);
    testing::RecordingUiBridge ui;
    ScopedServiceRegistry scope;
    const KamailioFixture::Account& bob = kamailio.accounts().at(1);
    signInAlice(scope.registry(), storage, kamailio);
    sip::testing::FakePeerConnectionFactory peers{timers};
    peers.gatherMode = sip::testing::FakePeerConnection::GatherMode::Auto;
    sip::testing::FakeUserMedia media{timers};
    sip::FacadeServices services;
    services.peerConnections = &peers;
    services.userMedia = &media;
    CallSession& calls = scope.registry().put(std::make_unique<CallSession>(CallSessionServices{
        storage, timers, ui, nullptr, sipUaHelperFactory(timers, services), kamailio.appToken(), &media}));
    ASSERT_TRUE(testing::startCallServiceAndRegister(calls, kDeadline)) << kamailio.logTail().toStdString();
    const SipFacadePtr first = calls.sipUAHelper();

    // The restart and, at once, the call.
    auto restarting = probe(calls.startWebRTCService());
    std::optional<bool> registeredWhenPlaced;
    SipFacadePtr placedOn;
    QObject::connect(&calls, &CallSession::callsChanged, &calls, [&] {
        if (registeredWhenPlaced || calls.calls().empty()) return;
        registeredWhenPlaced = calls.isRegistered();
        placedOn = calls.sipUAHelper();
    });
    auto data = std::make_shared<CallData>();
    data->uuid = QStringLiteral("out-restart");
    data->deviceToCall = bob.user;
    data->voiceOnly = true;
    data->hasInitiateCall = true;
    data->hasAccepted = false;
    auto placing = probe(calls.startOutgoingCall(data));
    EXPECT_FALSE(calls.isRegistered());
    ASSERT_TRUE(waitUntil([&] { return registeredWhenPlaced.has_value(); }, kDeadline))
        << kamailio.logTail().toStdString() << ui.snackBars.join('|').toStdString();
    EXPECT_TRUE(restarting.done());
    EXPECT_TRUE(*registeredWhenPlaced);
    EXPECT_NE(placedOn, first);
    EXPECT_EQ(placedOn, calls.sipUAHelper());
    EXPECT_FALSE(ui.snackBars.contains(lookupL10n(ui.locale).anErrorOccurredWhenConnectingToPhoneServer()))
        << ui.snackBars.join('|').toStdString();
    // Bob is not registered: the exchange refuses the call, which ends.
    EXPECT_TRUE(waitUntil([&] { return calls.calls().empty(); }, kDeadline));
}

} // namespace
} // namespace calvoro
