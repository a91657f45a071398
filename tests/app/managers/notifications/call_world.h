#pragma once

#include "app/managers/notifications/call_notices.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/models/call/call_session.h"
#include "app/service_registry.h"
#include "app/ui_bridge.h"
#include "support/recording_ui_bridge.h"
#include "support/scripted_sip_facade.h"

#include <memory>
#include <vector>

namespace calvoro::testing {

// The home screen's call operations, recorded.
class RecordingHomeView final : public HomeWelcomeView {
public:
    void startCall(const CallData&, const std::shared_ptr<sip::SipCall>&) override {}
    void answerCall(const std::shared_ptr<sip::SipCall>& call) override { answered.push_back(call); }
    void onConcurrentCall(const std::shared_ptr<sip::SipCall>&, const sip::CallState&) override {}
    void cancelConcurrentCall(const QString&) override {}
    void handleIncomingLink(const QUrl&) override {}

    std::vector<std::shared_ptr<sip::SipCall>> answered;
};

// The call layer the notices act on: the registry's CallSession over a scripted
// facade, reporting to the given notices, with the home screen recorded.
class CallWorld {
public:
    CallWorld(ServiceRegistry& registry, SecureStorageManager& storage, TimerService& timers,
              RecordingUiBridge& ui, CallNotices& notices)
        : facade(std::make_shared<ScriptedSipFacade>(timers)) {
        ui.home = &home;
        session = &registry.put(std::make_unique<CallSession>(
            CallSessionServices{storage, timers, ui, &notices, {}, QString(), nullptr}));
        session->setSipUAHelper(facade);
    }

    // An incoming call that starts ringing.
    std::shared_ptr<ScriptedSipCall> ring(const QString& id, const QString& name) {
        auto call = ScriptedSipFacade::incomingCall(id, name);
        facade->report(call, sip::CallStateEnum::CALL_INITIATION);
        return call;
    }

    std::shared_ptr<ScriptedSipFacade> facade;
    RecordingHomeView home;
    CallSession* session = nullptr;
};

} // namespace calvoro::testing
