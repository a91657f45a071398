/*
 * Builds the world that the call layer's tests run in and gives them short steps to drive it.
 * SetUp fills a private registry with the sessions first and the CallSession last, whose facade
 * factory keeps each scripted facade it makes. A test calls start() to get a facade, then reports
 * calls and registrations through it and reads the results from the session, the recorders or the
 * spies. Time stands still until the test moves the clock, so asynchronous work needs a runDue()
 * or an advance.
 */
#pragma once

#include "app/managers/media/user_media_manager.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/models/call/call_session.h"
#include "app/models/session/sip_user_profile_session.h"
#include "app/models/session/user_session.h"
#include "app/ports/ports.h"
#include "app/service_registry.h"
#include "app/ui_bridge.h"
#include "support/fake_clock.h"
#include "support/fake_peer_connection.h"
#include "support/memory_secure_store.h"
#include "support/recording_audio_player.h"
#include "support/recording_call_notices.h"
#include "support/recording_ui_bridge.h"
#include "support/scripted_sip_facade.h"

#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace calvoro::testing {

using sip::testing::FakeClock;

// A CallSession in a registry of its own, with a signed-in session and a SIP profile,
// on the fake clock, the scripted facade, a fake microphone, the recording bridge,
// notices and player; spies on the facts the screens take.
class CallSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The media manager is shared by the whole process, so it gets this test's recording
        // backend before the call layer can play anything.
        UserMediaManager::instance().setBackend(audio.factory(), [](const QString& asset) { return asset; });
        // Port names are held outside the fixture too; a name left by an earlier test would
        // otherwise receive this one's messages.
        PortRegistry::clear();
        ServiceRegistry& registry = scope.registry();
        AccountData token;
        token.tokenType = 1;
        token.token = QStringLiteral("bearer-Secret-7731");
        token.refreshToken = QStringLiteral("refresh-Secret-7732");
        token.domainName = QStringLiteral("pbx.calvoro.test");
        SipAccount account;
        account.device = QStringLiteral("1001");
        account.password = QStringLiteral("sip-Pa55-7733");
        account.label = QStringLiteral("Poste 1001");
        // The registry takes ownership and put() returns a reference to the stored object, so the
        // pointers kept here are valid as long as scope lives.
        userSession = &registry.put(std::make_unique<UserSession>(storage, token, account));
        profiles = &registry.put(std::make_unique<SipUserProfileSession>());
        SipUserProfile profile;
        profile.domaine = QStringLiteral("pbx.calvoro.test");
        profile.wss_port = 8089;
        profile.name = QStringLiteral("Alice");
        profiles->setSipSession(profile);
        session = &registry.put(std::make_unique<CallSession>(
            CallSessionServices{storage, clock, ui, &notices,
                                [this](sip::CallLayerHooks& hooks) {
                                    // The facade is shared: the session gets one handle and
                                    // facades keeps another, so a test can still inspect a facade
                                    // after the session has dropped it.
                                    auto facade = std::make_shared<ScriptedSipFacade>(clock);
                                    facade->hooks = &hooks;
                                    // Read when the facade is made: a test that wants another stop
                                    // mode must set it before start().
                                    facade->stopMode = stopMode;
                                    facades.push_back(facade);
                                    return facade;
                                },
                                QStringLiteral("AppToken0123456789abcdefABCDEF01"), &microphone}));
        offered = std::make_unique<QSignalSpy>(session, &CallSession::concurrentCallOffered);
        withdrawn = std::make_unique<QSignalSpy>(session, &CallSession::concurrentCallWithdrawn);
        historyRefreshes = std::make_unique<QSignalSpy>(session, &CallSession::historyRefreshDue);
        clock.runDue();
    }
    void TearDown() override {
        // The ringing tone is stopped while the recording backend is still in place; only then is
        // the backend taken out, before the audio member it came from is destroyed.
        QCoro::waitFor(UserMediaManager::instance().stopRingingTone());
        UserMediaManager::instance().setBackend({}, {});
        PortRegistry::clear();
    }

    // Starts the call service on a new scripted facade.
    ScriptedSipFacade& start() {
        session->startWebRTCService();
        clock.runDue();
        // The newest facade is the last in the list. After a second start() the first reference
        // stays valid, because facades still owns that object.
        return *facades.back();
    }
    // The incoming call `id` reported at CALL_INITIATION.
    std::shared_ptr<ScriptedSipCall> ring(ScriptedSipFacade& facade, const QString& id,
                                          const std::optional<QString>& name = QStringLiteral("Bob")) {
        auto call = ScriptedSipFacade::incomingCall(id, name);
        facade.report(call, sip::CallStateEnum::CALL_INITIATION);
        return call;
    }
    // What each player the call layer made was asked, in order.
    QStringList sounds() const {
        // One entry per player, with its calls joined by commas: two players give a list of two
        // strings, however many calls each had.
        QStringList out;
        for (const auto& player : audio.players)
            out << player->calls.join(QLatin1Char(','));
        return out;
    }

    // Declaration order matters, as members are destroyed in reverse. The clock, storage, bridge,
    // notices, microphone and audio stand before scope, so they outlive the CallSession that uses
    // them; the spies stand after it and go before the session they watch.
    FakeClock clock;
    MemorySecureStore store;
    SecureStorageManager storage{store, clock};
    RecordingUiBridge ui;
    RecordingCallNotices notices;
    sip::testing::FakeUserMedia microphone{clock};
    RecordingAudioBackend audio;
    ScriptedSipFacade::StopMode stopMode = ScriptedSipFacade::StopMode::Immediately;
    std::vector<std::shared_ptr<ScriptedSipFacade>> facades;
    ScopedServiceRegistry scope;
    // Not owned: these three point into the registry and are set in SetUp.
    UserSession* userSession = nullptr;
    SipUserProfileSession* profiles = nullptr;
    CallSession* session = nullptr;
    std::unique_ptr<QSignalSpy> offered;
    std::unique_ptr<QSignalSpy> withdrawn;
    std::unique_ptr<QSignalSpy> historyRefreshes;
};

} // namespace calvoro::testing
