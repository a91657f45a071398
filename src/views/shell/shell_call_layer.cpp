#include "views/shell/shell_call_layer.h"

#include "app/controllers/account/account_services.h"
#include "app/models/call/call_session.h"
#include "app/service_registry.h"

namespace calvoro {

CallSession* RegistryCallLayer::_callSession() {
    return ServiceRegistry::instance().find<CallSession>();
}

bool RegistryCallLayer::hasLiveCalls() const {
    const CallSession* calls = _callSession();
    return calls && !calls->calls().empty();
}

bool RegistryCallLayer::isConnected() const {
    const CallSession* calls = _callSession();
    return calls && calls->sipUAHelper() && calls->sipUAHelper()->connected();
}

QCoro::Task<std::optional<SipUserProfile>> RegistryCallLayer::fetchSipUserProfile() {
    co_return co_await getSipUserProfileFromStartApp();
}

QCoro::Task<> RegistryCallLayer::startWebRTCService(std::optional<SipUserProfile> profile) {
    if (CallSession* calls = _callSession()) co_await calls->startWebRTCService(std::move(profile));
}

QCoro::Task<> RegistryCallLayer::setupSipUAListener(std::function<void()> onNoFacade) {
    if (CallSession* calls = _callSession()) co_await calls->setupSipUAListener(std::move(onNoFacade));
}

} // namespace calvoro
