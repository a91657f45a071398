#pragma once

#include "app/managers/notifications/call_notices.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/models/call/call_session.h"
#include "app/service_registry.h"
#include "app/ui_bridge.h"
#include "support/fake_peer_connection.h"
#include "support/recording_ui_bridge.h"
#include "support/scripted_sip_facade.h"

#include <memory>
#include <vector>

namespace calvoro::testing {

// The call layer the notices act on: the registry's CallSession over a scripted
// facade, registered, reporting to the given notices, with a fake microphone.
class CallWorld {
public:
    CallWorld(ServiceRegistry& registry, SecureStorageManager& storage, TimerService& timers,
              RecordingUiBridge& ui, CallNotices& notices)
        : facade(std::make_shared<ScriptedSipFacade>(timers)), microphone(timers) {
        session = &registry.put(std::make_unique<CallSession>(
            CallSessionServices{storage, timers, ui, &notices, {}, QString(), &microphone}));
        session->setSipUAHelper(facade);
        facade->reportRegistration(sip::RegistrationStateEnum::REGISTERED);
    }

    // An incoming call that starts ringing.
    std::shared_ptr<ScriptedSipCall> ring(const QString& id, const QString& name) {
        auto call = ScriptedSipFacade::incomingCall(id, name);
        rung.push_back(call);
        facade->report(call, sip::CallStateEnum::CALL_INITIATION);
        return call;
    }
    // The rung calls the call layer answered.
    std::vector<std::shared_ptr<sip::SipCall>> answered() const {
        std::vector<std::shared_ptr<sip::SipCall>> out;
        for (const auto& call : rung)
            if (call->operations.contains(QStringLiteral("answer"))) out.push_back(call);
        return out;
    }

    std::shared_ptr<ScriptedSipFacade> facade;
    sip::testing::FakeUserMedia microphone;
    std::vector<std::shared_ptr<ScriptedSipCall>> rung;
    CallSession* session = nullptr;
};

} // namespace calvoro::testing
