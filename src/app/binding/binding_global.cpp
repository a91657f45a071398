#include "app/binding/binding_global.h"

#include "app/managers/views/views_manager.h"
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

    // 9. SipUserProfileSession
    co_return;
}

QCoro::Task<> setUp(ServiceRegistry& registry, const BindingServices& services) {
    co_await bindingGlobal(registry, services);
}

} // namespace calvoro
