/*
 * Collects the registered services into the bundles that the shell and the home page are built
 * from, then creates those widgets. buildMainApp does its lookups at once and hands the result to
 * MainApp together with a home factory; that factory does its own lookups later, when it is
 * called, so home sees what the registry holds then. A required service that is missing leads to a
 * log line and an EmptyPage, not to a null widget. The start link travels in a shared cell, which
 * the first home to ask for it empties.
 */
#include "views/shell/shell_factory.h"

#include "app/api/api_context.h"
#include "app/config/deployment_settings.h"
#include "app/controllers/permissions/permission_service.h"
#include "app/i18n/l10n.h"
#include "app/i18n/localization_service.h"
#include "app/managers/call_history/call_history_manager.h"
#include "app/managers/contacts/contacts_manager.h"
#include "app/managers/devices/devices_manager.h"
#include "app/managers/encryption/encryption_service.h"
#include "app/managers/notifications/notifications_manager.h"
#include "app/managers/services/systray_manager.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/views/views_manager.h"
#include "app/managers/voicemail/voicemails_manager.h"
#include "app/models/call/call_session.h"
#include "app/models/session/sip_user_profile_session.h"
#include "app/models/session/user_session.h"
#include "app/service_registry.h"
#include "app/services/single_instance/single_instance.h"
#include "base/log.h"
#include "base/timer_service.h"
#include "platform/permissions/linux_permission_platform.h"
#include "views/empty_page.h"
#include "views/home/home_welcome_page.h"
#include "views/kit/custom_cached_image.h"
#include "views/kit/kit_theme.h"
#include "views/profile/main_profile_view.h"
#include "views/shell/main_app.h"
#include "views/shell/shell_call_layer.h"

namespace calvoro {

void picturesFromTheRegistry() {
    CustomCachedImage::setSources({[] { return ServiceRegistry::instance().find<UserSession>(); },
                                   [] { return ServiceRegistry::instance().find<ApiContext>(); }});
}

QWidget* buildMainApp(WindowHost& window, const UpdateResult& update, const std::optional<QUrl>& startLink,
                      ScreenStateService* screenState) {
    ServiceRegistry& registry = ServiceRegistry::instance();
    auto* session = registry.find<UserSession>();
    auto* storage = registry.find<SecureStorageManager>();
    // These two are tested because ShellServices holds them as references, so they are
    // dereferenced below. The services stored as pointers may be null.
    if (!session || !storage) {
        Log::warning(logcat::ui(),
                     QStringLiteral("the shell needs the session and the storage: none registered"));
        return new EmptyPage(window);
    }
    // ShellServices keeps references and pointers to the three statics here, and they must outlive
    // the shell. The first call that gets this far creates them; later calls reuse them.
    static RegistryCallLayer callLayer([] { return ServiceRegistry::instance().find<CallSession>(); });
    picturesFromTheRegistry();
    static LinuxPermissionPlatform permissions;
    static QtTimerService fallbackTimers;
    TimerService* timers = kitTimers();
    const auto* settings = registry.find<DeploymentSettings>();
    // The values go in by position, in the order of the fields in ShellServices. The two URLs have
    // the same type, so swapping them would still compile. Without deployment settings both stay
    // empty.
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
    // The lambda copies the pointer, since `services` is moved away below. It is set even when
    // there are no devices and then does nothing. Dropping the task does not stop the loading: a
    // QCoro coroutine starts at once and runs on without its Task.
    services.reloadAudioDevices = [devices = services.devices] {
        if (devices) QCoro::Task<> loading = devices->loadDevices();
    };
    services.startLink = startLink;
    // A shared pointer, so that copies of the bundle look at one and the same cell: a link taken
    // through one copy is gone for the others too.
    services.untakenStartLink = std::make_shared<std::optional<QUrl>>(startLink);
    services.homeFactory = homeFactory();
    return new MainApp(std::move(services), update, startLink);
}

ProfilePageFactory profilePageFactory() {
    return [](HomeWelcomeViewState& state, QWidget* parent) -> QWidget* {
        const HomeServices& s = state.services();
        // The logout outlives home (the emptied session takes it away): the stop holds
        // only the call layer, which the registry keeps.
        ProfileServices profile{s.shell, s.profiles, &s.views,
                                [calls = &s.calls] { return calls->clearSipUA(true); }};
        return new MainProfileView(std::move(profile), parent);
    };
}

HomeFactory homeFactory(ProfilePageFactory profilePage) {
    // The default is put in before the capture, so the page gets a factory it can call.
    if (!profilePage) profilePage = profilePageFactory();
    return [profilePage](const ShellServices& shell, QWidget* parent) -> QWidget* {
        ServiceRegistry& registry = ServiceRegistry::instance();
        auto* calls = registry.find<CallSession>();
        auto* views = registry.find<ViewsManager>();
        auto* history = registry.find<CallHistoryManager>();
        auto* voicemails = registry.find<VoicemailsManager>();
        auto* profiles = registry.find<SipUserProfileSession>();
        // All six are dereferenced for HomeServices just below. The contacts come from the shell's
        // bundle, the other five from the registry at this moment.
        if (!calls || !views || !history || !voicemails || !profiles || !shell.contacts) {
            Log::warning(logcat::ui(),
                         QStringLiteral("home needs the call layer and the managers: one is missing"));
            return new EmptyPage(shell.window, parent);
        }
        HomeServices services{shell, *calls, *views, *history, *voicemails, *profiles, *shell.contacts};
        services.devices = shell.devices;
        services.tray = registry.find<SystrayManager>();
        services.notifications = registry.find<NotificationsManager>();
        services.links = registry.find<SingleInstance>();
        // The first call returns the link and leaves none in the cell, so a second call, or a home
        // built later, gets nullopt. The lambda shares ownership of the cell and does not depend
        // on the `shell` reference after this call.
        services.takeStartLink = [untaken = shell.untakenStartLink]() -> std::optional<QUrl> {
            return untaken ? std::exchange(*untaken, std::nullopt) : std::nullopt;
        };
        services.network = registry.find<NetworkAccess>();
        return new HomeWelcomePage(std::move(services), profilePage, parent);
    };
}

} // namespace calvoro
