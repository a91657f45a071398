#include "app/binding/binding_global.h"

#include "app/managers/views/views_manager.h"
#include "app/models/session/sip_user_profile_session.h"
#include "app/models/session/user_session.h"
#include "app/service_registry.h"
#include "app/theme/responsive_utils.h"

namespace calvoro {

QCoro::Task<> bindingGlobal(ServiceRegistry& registry, const BindingServices& services) {
    // 1. ResponsiveUtils
    registry.put(std::make_unique<ResponsiveUtils>());

    // 2. ContactsManager

    // 3. CallSession

    // 4. ViewsManager
    registry.put(std::make_unique<ViewsManager>());

    // 5. DevicesManager

    // 6. CallHistoryManager

    // 7. VoicemailsManager

    // 8. UserSession
    registry.put(co_await getUserSessionFromStorage(services.storage));

    // 9. SipUserProfileSession
    registry.put(co_await _getSipUserProfileSession());
}

QCoro::Task<> setUp(ServiceRegistry& registry, const BindingServices& services) {
    co_await bindingGlobal(registry, services);
}

QCoro::Task<std::unique_ptr<SipUserProfileSession>> _getSipUserProfileSession() {
    co_return std::make_unique<SipUserProfileSession>();
}

} // namespace calvoro
