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
#include "support/memory_secure_store.h"
#include "support/recording_audio_player.h"
#include "support/recording_call_notices.h"
#include "support/recording_ui_bridge.h"
#include "support/scripted_sip_facade.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace calvoro::testing {

using sip::testing::FakeClock;

// The home screen and the history list, recording what the call layer asks of them.
class RecordingHome final : public HomeWelcomeView, public CallHistoryView {
public:
    void startCall(const CallData& data, const std::shared_ptr<sip::SipCall>& callToTransfer) override {
        calls << QStringLiteral("startCall ") + data.uuid.value_or(QStringLiteral("null")) +
                     (callToTransfer ? QStringLiteral(" transfer") : QString());
        started = data;
        transferred = callToTransfer;
    }
    void answerCall(const std::shared_ptr<sip::SipCall>& call) override {
        calls << QStringLiteral("answerCall ") + call->id().value_or(QStringLiteral("null"));
    }
    void onConcurrentCall(const std::shared_ptr<sip::SipCall>& call, const sip::CallState&) override {
        calls << QStringLiteral("onConcurrentCall ") + call->id().value_or(QStringLiteral("null"));
    }
    void cancelConcurrentCall(const QString& callId) override {
        calls << QStringLiteral("cancelConcurrentCall ") + callId;
    }
    void handleIncomingLink(const QUrl& link) override { calls << QStringLiteral("link ") + link.toString(); }
    void refreshOrGetNextCallHistory(bool fullRefresh) override {
        calls << QStringLiteral("refreshHistory %1").arg(fullRefresh ? "full" : "next");
    }
    QStringList calls;
    std::optional<CallData> started; // the last startCall's record
    std::shared_ptr<sip::SipCall> transferred;
};

// A CallSession in a registry of its own, with a signed-in session and a SIP profile,
// on the fake clock, the scripted facade, the recording bridge, notices and player.
class CallSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserMediaManager::instance().setBackend(audio.factory(), [](const QString& asset) { return asset; });
        PortRegistry::clear();
        KeptPorts::clear();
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
        userSession = &registry.put(std::make_unique<UserSession>(storage, token, account));
        profiles = &registry.put(std::make_unique<SipUserProfileSession>());
        SipUserProfile profile;
        profile.domaine = QStringLiteral("pbx.calvoro.test");
        profile.wss_port = 8089;
        profile.name = QStringLiteral("Alice");
        profiles->setSipSession(profile);
        ui.home = &home;
        ui.callHistory = &home;
        session = &registry.put(std::make_unique<CallSession>(
            CallSessionServices{storage, clock, ui, &notices,
                                [this](sip::CallLayerHooks& hooks) {
                                    auto facade = std::make_shared<ScriptedSipFacade>(clock);
                                    facade->hooks = &hooks;
                                    facade->stopMode = stopMode;
                                    facades.push_back(facade);
                                    return facade;
                                },
                                QStringLiteral("AppToken0123456789abcdefABCDEF01"), nullptr}));
        clock.runDue();
    }
    void TearDown() override {
        QCoro::waitFor(UserMediaManager::instance().stopRingingTone());
        UserMediaManager::instance().setBackend({}, {});
        PortRegistry::clear();
        KeptPorts::clear();
    }

    // Starts the call service on a new scripted facade.
    ScriptedSipFacade& start() {
        session->startWebRTCService();
        clock.runDue();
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
        QStringList out;
        for (const auto& player : audio.players)
            out << player->calls.join(QLatin1Char(','));
        return out;
    }

    FakeClock clock;
    MemorySecureStore store;
    SecureStorageManager storage{store, clock};
    RecordingUiBridge ui;
    RecordingCallNotices notices;
    RecordingHome home;
    RecordingAudioBackend audio;
    ScriptedSipFacade::StopMode stopMode = ScriptedSipFacade::StopMode::Immediately;
    std::vector<std::shared_ptr<ScriptedSipFacade>> facades;
    ScopedServiceRegistry scope;
    UserSession* userSession = nullptr;
    SipUserProfileSession* profiles = nullptr;
    CallSession* session = nullptr;
};

} // namespace calvoro::testing
