#include "app/startup/startup.h"

#include "app/api/api_context.h"
#include "app/api/network_access.h"
#include "app/binding/binding_global.h"
#include "app/config/deployment_settings.h"
#include "app/i18n/l10n.h"
#include "app/managers/encryption/encryption_service.h"
#include "app/managers/notifications/notifications_manager.h"
#include "app/managers/services/systray_manager.h"
#include "app/managers/services/window_visibility.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "app/service_registry.h"
#include "app/services/single_instance/single_instance.h"
#include "app/services/update/update_check.h"
#include "app/ui_bridge.h"
#include "base/log.h"
#include "platform/connectivity/connectivity.h"
#include "platform/window/window_host.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace calvoro {

namespace {

const QSize kWindowSize(500, 750);
const QSize kMinimumSize(400, 550);

class StartupError : public ErrorImpl {
public:
    explicit StartupError(const QString& message) : ErrorImpl(message) {}
};

// Throws unless the resource holds exactly one certificate.
void checkRoot(const QString& resource) {
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) throw StartupError(QStringLiteral("Cannot read ") + resource);
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.size() != 1 || certificates.first().isNull())
        throw StartupError(QStringLiteral("No certificate in ") + resource);
}

// Settings for the steps that run without deployment settings: no provisioning
// server, so no version check.
const DeploymentSettings& noSettings() {
    static const DeploymentSettings none;
    return none;
}

} // namespace

void addTrustedRoots() {
    const QStringList files{QStringLiteral(":/assets/certif/isrgrootx1.pem"),
                            QStringLiteral(":/assets/certif/isrg-root-x2.pem")};
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Added from their files, which leaves the configuration looking the system's
    // roots up on demand, at the handshake, as Qt's default does. Qt takes a list
    // given instead (setCaCertificates, addCaCertificates of a list) as the end of
    // that, so the system's roots would have to be read and parsed into it first:
    // about 0.2 s of the start.
    for (const QString& file : files) {
        checkRoot(file);
        configuration.addCaCertificates(file, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    }
    QSslConfiguration::setDefaultConfiguration(configuration);
}

std::optional<QString> deepLinkFrom(const QStringList& arguments) {
    for (const QString& argument : arguments)
        if (argument.contains(QLatin1String("tel:")) || argument.contains(QLatin1String("tel=")))
            return argument;
    return std::nullopt;
}

std::optional<QUrl> startLinkFrom(const QStringList& arguments) {
    static const QString prefix = QStringLiteral("--tel=");
    for (const QString& argument : arguments) {
        if (!argument.startsWith(prefix)) continue;
        const QUrl link(argument.mid(prefix.size()), QUrl::StrictMode);
        if (link.isValid() && !link.isEmpty()) return link;
        return std::nullopt;
    }
    return std::nullopt;
}

QCoro::Task<> main(QStringList arguments, StartupContext& context) {
    ServiceRegistry& registry = ServiceRegistry::instance();
    setMainWindowHost(&context.window);
    // Read first; only the steps that cannot go on without them (6 on) fail for it.
    // The runner tells the user why when step 6 throws it.
    std::optional<DeploymentSettings> loaded;
    std::optional<DeploymentSettingsError> settingsError;
    try {
        loaded = DeploymentSettings::load(context.environment);
    } catch (const DeploymentSettingsError& error) {
        settingsError = error;
        Log::debug(logcat::ui(), error.message());
    }

    // 2. The arguments.
    Log::debug(logcat::ui(),
               QStringLiteral("Start arguments: [%1]").arg(arguments.join(QStringLiteral(", "))));

    // 3. The link for the home screen; storage gives up silently.
    SecureStorageManager& storage =
        registry.put(std::make_unique<SecureStorageManager>(context.store, context.timers));
    // A keyring that refuses (or whose prompt the user cancels) is told once, where the
    // user can see it; the program goes on without storage.
    storage.setOnWriteRefused([&ui = context.ui] {
        if (!ui.isNavigatorMounted()) return false;
        ui.showSnackBar(lookupL10n(ui.navigatorLocale()).secureStorageUnavailable());
        return true;
    });
    auto kept = storage.write(storage_keys::kCallDeepLink, deepLinkFrom(arguments));
    co_await std::move(kept);

    // 4. The version check; an update, once found, starts here and is not awaited.
    NetworkAccess& network = registry.put(std::make_unique<NetworkAccess>(context.environment));
    network.setTimeBound(&context.timers);
    network.trustTestRootInProcess();
    UpdateStatus& status = registry.put(std::make_unique<UpdateStatus>());
    SingleInstance& instance = registry.put(std::make_unique<SingleInstance>(
        context.timers, context.process, SingleInstance::portFrom(context.environment)));
    const DeploymentSettings* settings =
        loaded ? &registry.put(std::make_unique<DeploymentSettings>(*loaded)) : &noSettings();
    // A started update that fails brings the server up then; this process already
    // shows its window, so a taken port is left alone.
    QPointer<SingleInstance> server(&instance);
    auto serveLater = [server, arguments] {
        if (server) server->setupServerSocket(false, arguments, false);
    };
    auto checked = checkForDesktopUpdate(
        UpdateServices{network, context.timers, *settings, context.process, &status, serveLater});
    const UpdateResult update = co_await std::move(checked);

    // 5. The single instance.
    auto single = instance.setupServerSocket(update.updating, arguments);
    if (co_await std::move(single) == SingleInstance::Outcome::HandedOver) co_return;

    // 6. The registry.
    if (!loaded) throw *settingsError;
    registry.put(std::make_unique<ApiContext>(network, context.ui, storage, settings->applicationToken()));
    // The home screen sets the tray up; "Exit" stops the registry's call service.
    registry.put(std::make_unique<SystrayManager>(context.timers, context.process));
    NotificationsManager* notices = nullptr;
    if (context.notifier)
        notices =
            &registry.put(std::make_unique<NotificationsManager>(std::move(context.notifier), context.ui));
    // The network watch of the call layer, for the process's life.
    Connectivity& connectivity = registry.put<Connectivity>(std::make_unique<QtConnectivity>());
    auto bound = setUp(registry, BindingServices{storage, context.timers, context.ui, *settings, notices,
                                                 context.facadeFactory, context.userMedia, context.devices,
                                                 &connectivity});
    co_await std::move(bound);
    // Set up before the call service can report a call; the home screen's own run
    // then does nothing. Not awaited: a slow notification server must not hold the
    // window back.
    if (notices) {
        QCoro::Task<> settingUp = notices->setupDesktopNotifications();
    }

    // 7. The audio back end.
    if (context.initAudioBackend) context.initAudioBackend();

    // 8. The trusted roots.
    addTrustedRoots();

    // 9. The window: sized and placed now, shown and focused on the next turn.
    WindowHost& window = context.window;
    window.resize(kWindowSize);
    window.center();
    window.setMinimumSize(kMinimumSize);
    window.allowShowing();
    context.timers.setTimeout(0, [] {
        if (WindowHost* host = mainWindowHost()) {
            host->show();
            host->raiseAndActivate();
        }
    });

    // 10. The credential key.
    EncryptionService::instance().init(settings->credentialKey());

    // 11. The start link.
    const std::optional<QUrl> startLink = startLinkFrom(arguments);

    // 12. The shell, with the update result as it stands now.
    if (context.buildShell) context.buildShell(status.result(), startLink);

    // 13. After the first frame: the same sizes, centred, shown.
    auto afterFrame = [] {
        if (WindowHost* host = mainWindowHost()) {
            host->setMinimumSize(kMinimumSize);
            host->resize(kWindowSize);
            host->center();
            host->show();
        }
    };
    if (context.afterFirstFrame)
        context.afterFirstFrame(afterFrame);
    else
        context.timers.setTimeout(0, afterFrame);
}

} // namespace calvoro
