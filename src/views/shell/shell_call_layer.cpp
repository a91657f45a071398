/*
 * Runs a start of the SIP service as a chain of awaited steps: profile, service, then the optional
 * wait for a facade. The base class fixes that order and counts the runs, while the
 * registry-backed class supplies the steps. It looks the call session up anew for each query or
 * step, and without one it reports no calls and no connection.
 */
#include "views/shell/shell_call_layer.h"

#include "app/controllers/account/account_services.h"
#include "app/models/call/call_session.h"
#include "base/log.h"

namespace calvoro {

QCoro::Task<bool> ShellCallLayer::restartService(std::function<void()> onNoFacade, bool force) {
    if (_starting > 0 && !force) co_return false;
    // A count, not a flag, because forced starts may overlap: with two running, the first to end
    // leaves 1, and isStarting() stays true.
    ++_starting;
    // The layer outlives the screens that ask, so only the count needs keeping right.
    try {
        auto fetched = fetchSipUserProfile();
        std::optional<SipUserProfile> profile = co_await std::move(fetched);
        auto started = startWebRTCService(std::move(profile));
        co_await std::move(started);
        if (onNoFacade) {
            auto waited = setupSipUAListener(std::move(onNoFacade));
            co_await std::move(waited);
        }
    } catch (const std::exception& error) {
        // A standard exception ends here, so the count still drops and the caller gets true: the
        // result says that a start ran, not that it succeeded.
        Log::warning(logcat::ui(),
                     QStringLiteral("the SIP service's start failed: ") + QString::fromUtf8(error.what()));
    }
    --_starting;
    co_return true;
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
