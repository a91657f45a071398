/*
 * Fills the registry at start-up, building each singleton from the services handed in and moving
 * it in before the next is built. The last two steps are awaited, so the set-up can suspend when
 * the managers are already registered. The devices manager reaches the current call through the
 * registry at the time of use, not through a pointer fixed at construction.
 */
#include "app/binding/binding_global.h"

#include "app/config/deployment_settings.h"
#include "app/managers/call_history/call_history_manager.h"
#include "app/managers/contacts/contacts_manager.h"
#include "app/managers/devices/devices_manager.h"
#include "app/managers/views/views_manager.h"
#include "app/managers/voicemail/voicemails_manager.h"
#include "app/models/call/call_session.h"
#include "app/models/session/sip_user_profile_session.h"
#include "app/models/session/user_session.h"
#include "app/service_registry.h"
#include "app/theme/responsive_utils.h"

namespace calvoro {

// Both parameters are references that are used again after a suspension, so the registry and the
// services must stay valid until the task completes.
QCoro::Task<> bindingGlobal(ServiceRegistry& registry, const BindingServices& services) {
    // 1. ResponsiveUtils
    registry.put(std::make_unique<ResponsiveUtils>());

    // 2. ContactsManager
    registry.put(std::make_unique<ContactsManager>(services.storage));

    // 3. CallSession
    registry.put(std::make_unique<CallSession>(CallSessionServices{
        services.storage, services.timers, services.ui, services.notices, services.facadeFactory,
        services.settings.applicationToken(), services.userMedia, services.connectivity}));

    // 4. ViewsManager
    registry.put(std::make_unique<ViewsManager>());

    // 5. DevicesManager, moving the microphone of the call the call view shows
    DevicesPlatform devices = services.devices;
    // The fallback goes into a copy because the services are const; a capture given with the
    // devices takes precedence.
    if (!devices.userMedia) devices.userMedia = services.userMedia;
    // The callback keeps a reference to the registry, which must therefore live as long as the
    // callback can be called.
    registry.put(std::make_unique<DevicesManager>(devices, services.storage,
                                                  [&registry] { return displayedCallMedia(registry); }));

    // 6. CallHistoryManager
    registry.put(std::make_unique<CallHistoryManager>(services.storage));

    // 7. VoicemailsManager
    registry.put(std::make_unique<VoicemailsManager>(services.storage));

    // 8. UserSession
    registry.put(co_await getUserSessionFromStorage(services.storage));

    // 9. SipUserProfileSession
    registry.put(co_await _getSipUserProfileSession());
}

QCoro::Task<> setUp(ServiceRegistry& registry, const BindingServices& services) {
    co_await bindingGlobal(registry, services);
}

sip::RTCPeerConnectionPtr displayedCallMedia(const ServiceRegistry& registry) {
    const CallSession* session = registry.find<CallSession>();
    // A registry without a CallSession and a session that displays no call both give null, so
    // asking between calls is allowed.
    if (!session || !session->displayedCall()) return nullptr;
    return session->displayedCall()->peerConnection();
}

QCoro::Task<std::unique_ptr<SipUserProfileSession>> _getSipUserProfileSession() {
    co_return std::make_unique<SipUserProfileSession>();
}

} // namespace calvoro
