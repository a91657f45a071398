#include "views/shell/shell_factory.h"

#include "app/config/deployment_settings.h"
#include "app/controllers/permissions/permission_service.h"
#include "app/i18n/l10n.h"
#include "app/i18n/localization_service.h"
#include "app/managers/contacts/contacts_manager.h"
#include "app/managers/devices/devices_manager.h"
#include "app/managers/encryption/encryption_service.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/models/session/user_session.h"
#include "app/service_registry.h"
#include "base/log.h"
#include "base/timer_service.h"
#include "platform/permissions/linux_permission_platform.h"
#include "views/empty_page.h"
#include "views/kit/kit_theme.h"
#include "views/shell/main_app.h"
#include "views/shell/shell_call_layer.h"

namespace calvoro {

QWidget* buildMainApp(WindowHost& window, const UpdateResult& update, const std::optional<QUrl>& startLink,
                      ScreenStateService* screenState) {
    ServiceRegistry& registry = ServiceRegistry::instance();
    auto* session = registry.find<UserSession>();
    auto* storage = registry.find<SecureStorageManager>();
    if (!session || !storage) {
        Log::warning(logcat::ui(),
                     QStringLiteral("the shell needs the session and the storage: none registered"));
        return new EmptyPage(window);
    }
    static RegistryCallLayer callLayer;
    static LinuxPermissionPlatform permissions;
    static QtTimerService fallbackTimers;
    TimerService* timers = kitTimers();
    const auto* settings = registry.find<DeploymentSettings>();
    ShellServices services{window,
                           timers ? *timers : fallbackTimers,
                           *storage,
                           *session,
                           callLayer,
                           EncryptionService::instance(),
                           settings ? settings->provisioningUrl() : QUrl(),
                           settings ? settings->websiteUrl() : QUrl(),
                           resolveL10nLocale(QLocale::system()),
                           LocalizationService::defaultLocale()};
    services.screenState = screenState;
    services.updateStatus = registry.find<UpdateStatus>();
    services.permissions = &permissions;
    services.permissionList = PermissionHandlerService::instance().getPermissionsListByPlatform();
    services.contacts = registry.find<ContactsManager>();
    services.devices = registry.find<DevicesManager>();
    services.reloadAudioDevices = [] {
        if (auto* devices = ServiceRegistry::instance().find<DevicesManager>()) {
            QCoro::Task<> loading = devices->loadDevices();
        }
    };
    return new MainApp(std::move(services), update, startLink);
}

} // namespace calvoro
