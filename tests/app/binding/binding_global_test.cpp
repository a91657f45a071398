/*
 * Runs the start-up that fills the service registry and checks what each service holds afterwards.
 * A test first puts JSON into the memory store or adds fakes to the services, then calls
 * setUpRegistry() and reads the results through ServiceRegistry::instance(). The order matters
 * because the stored session and histories are read during set-up. A fake clock drives the
 * asynchronous steps, so no real time passes.
 */
#include "app/binding/binding_global.h"

#include "app/config/deployment_settings.h"
#include "app/managers/call_history/call_history_manager.h"
#include "app/managers/contacts/contacts_manager.h"
#include "app/managers/devices/devices_manager.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "app/managers/voicemail/voicemails_manager.h"
#include "app/models/call/call_session.h"
#include "app/models/session/sip_user_profile_session.h"
#include "app/models/session/user_session.h"
#include "app/service_registry.h"
#include "support/fake_audio_platform.h"
#include "support/fake_clock.h"
#include "support/fake_peer_connection.h"
#include "support/memory_secure_store.h"
#include "support/printers.h"
#include "support/recording_ui_bridge.h"
#include "support/scripted_sip_facade.h"
#include "support/task_probe.h"

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::testing::FakeClock;
using testing::probe;
namespace keys = storage_keys;

class BindingGlobalTest : public ::testing::Test {
protected:
    // Set-up is a task whose steps wait on the fake clock, so it is started, the due work is run,
    // and it must then have ended without an error.
    void setUpRegistry() {
        auto running = probe(setUp(scope.registry(), services));
        clock.runDue();
        ASSERT_TRUE(running.done());
        ASSERT_FALSE(running.failed());
    }

    // The order of these members counts: each is built from earlier ones, and the registry scope
    // comes last so that it is destroyed first, while the store, clock and bridge given to its
    // services still exist.
    testing::MemorySecureStore store;
    FakeClock clock;
    SecureStorageManager storage{store, clock};
    testing::RecordingUiBridge ui;
    DeploymentSettings settings;
    BindingServices services{storage, clock, ui, settings};
    ScopedServiceRegistry scope;
};

TEST_F(BindingGlobalTest, RegistersTheStoredSessionAndAnEmptyProfile) {
    store.entries.insert(
        keys::kUserData,
        QStringLiteral(R"({"token_type":1,"token":"t","refresh_token":"r","domain_name":"d.example.test"})"));
    store.entries.insert(keys::kUserSipAccount,
                         QStringLiteral(R"({"password":"p","device":"1001","label":"A"})"));
    setUpRegistry();
    const UserSession& session = ServiceRegistry::instance().get<UserSession>();
    ASSERT_TRUE(session.isSignedIn());
    EXPECT_EQ(session.token()->domainName, std::optional<QString>(QStringLiteral("d.example.test")));
    EXPECT_EQ(session.sipAccount()->device, std::optional<QString>(QStringLiteral("1001")));
    EXPECT_FALSE(ServiceRegistry::instance().get<SipUserProfileSession>().profile().has_value());
}

// One unreadable entry must not stop the start. Both stored parts of the session are removed, so
// the next start does not meet the same bad data, and the remaining services are still registered.
TEST_F(BindingGlobalTest, ACorruptStoredSessionStartsSignedOut) {
    // The null token is what makes the session unreadable, although the text is valid JSON.
    store.entries.insert(keys::kUserData, QStringLiteral(R"({"token_type":1,"token":null})"));
    store.entries.insert(keys::kUserSipAccount, QStringLiteral("{}"));
    setUpRegistry();
    EXPECT_FALSE(ServiceRegistry::instance().get<UserSession>().isSignedIn());
    EXPECT_FALSE(store.entries.contains(keys::kUserData));
    EXPECT_FALSE(store.entries.contains(keys::kUserSipAccount));
    EXPECT_TRUE(ServiceRegistry::instance().contains<SipUserProfileSession>());
}

TEST_F(BindingGlobalTest, RegistersTheDataManagersWhichReadTheirStoredLists) {
    store.entries.insert(keys::kCallHistory,
                         QStringLiteral(R"([{"datetime_call":"2024-05-01T08:00:00Z","datetime_answer":)"
                                        R"("2024-05-01T08:00:04Z","status":"BUSY"}])"));
    // Stored so that the empty contact list below shows a read that did not happen, not an empty
    // store.
    store.entries.insert(keys::kContacts, QStringLiteral(R"([{"id":1,"displayName":"Anne"}])"));
    setUpRegistry();
    ServiceRegistry& registry = ServiceRegistry::instance();
    // The directory is not read at start; the two histories are.
    EXPECT_TRUE(registry.get<ContactsManager>().contacts().isEmpty());
    EXPECT_EQ(registry.get<CallHistoryManager>().callHistoryList().size(), 1);
    EXPECT_TRUE(registry.get<VoicemailsManager>().voicemailList().isEmpty());
}

TEST_F(BindingGlobalTest, RegistersTheDevicesManagerOverThePlatformGiven) {
    setUpRegistry();
    const DevicesManager& devices = ServiceRegistry::instance().get<DevicesManager>();
    // No platform given: nothing listed, nothing chosen, and the stored choices untouched.
    EXPECT_TRUE(devices.devices().empty());
    EXPECT_FALSE(devices.selectedInput());
    // The store records its calls, so this shows that the choice was never looked up, which an
    // empty selection alone would not.
    EXPECT_FALSE(store.calls.contains(QStringLiteral("read latest_input_device")));
}

// The registry's devices manager captures through the calls' user media and moves
// the microphone of the call that the registry's CallSession displays.
TEST_F(BindingGlobalTest, TheDevicesManagerMovesTheMicrophoneOfTheDisplayedCall) {
    sip::testing::FakeUserMedia userMedia{clock};
    testing::FakeMediaDevices media;
    sip::MediaDeviceInfo array{QStringLiteral("arr"), QStringLiteral("arr"),
                               QLatin1String(sip::kAudioInputKind), QStringLiteral("Mic_Array")};
    media.devices = {array};
    // Both fakes go in before set-up, because the devices manager is created from these services
    // there.
    services.userMedia = &userMedia;
    services.devices.mediaDevices = &media;
    setUpRegistry();
    // One finished step can queue the next on the clock, so several rounds are run until the first
    // selection has settled.
    for (int i = 0; i < 10; ++i)
        clock.runDue();
    ServiceRegistry& registry = ServiceRegistry::instance();
    ASSERT_EQ(registry.get<DevicesManager>().selectedInput(), array);
    // Chosen without a call: nothing was captured.
    EXPECT_TRUE(userMedia.requests().empty());

    auto call = testing::ScriptedSipFacade::incomingCall(QStringLiteral("call-1"));
    auto connection = std::make_shared<sip::testing::FakePeerConnection>(
        clock, 1, sip::testing::FakePeerConnection::GatherMode::Auto);
    auto stream = std::make_shared<sip::MediaStream>(QStringLiteral("local"));
    stream->addTrack(
        std::make_shared<sip::testing::FakeMediaTrack>(QStringLiteral("first"), QStringLiteral("audio")));
    // Gives the connection a sender that carries the track "first", the one the selection has to
    // replace.
    connection->addTrack(stream->getAudioTracks().front(), {stream});
    call->peer = connection;
    // The manager reaches the call through the registry's CallSession; it is never handed the call
    // directly.
    registry.get<CallSession>().setDisplayedCall(call);

    // The same microphone is chosen again, but now a call is displayed, so this time it is
    // captured.
    auto selecting = probe(registry.get<DevicesManager>().selectAudioInput(array, false));
    for (int i = 0; i < 10; ++i)
        clock.runDue();
    ASSERT_TRUE(selecting.done());
    ASSERT_EQ(userMedia.requests().size(), 1u);
    EXPECT_EQ(userMedia.requests().front().audio->deviceId, QStringLiteral("arr"));
    ASSERT_EQ(userMedia.tracks().size(), 1u);
    // The existing sender now carries the captured track, so the call goes on over the same
    // connection with another source.
    EXPECT_EQ(connection->getSenders().front()->track(), userMedia.tracks().front());
}

} // namespace
} // namespace calvoro
