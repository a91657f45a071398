#include "runner/runner.h"

#include "app/config/deployment_settings.h"
#include "app/managers/devices/devices_manager.h"
#include "app/managers/media/audio_backend.h"
#include "app/managers/services/systray_manager.h"
#include "app/managers/services/window_visibility.h"
#include "app/models/sip/sip_session.h"
#include "app/service_registry.h"
#include "base/log.h"
#include "base/timer_service.h"
#include "platform/audio_endpoints/pulse_audio_endpoints.h"
#include "platform/notifications/freedesktop_notifier.h"
#include "platform/screen_state/screen_state_service.h"
#include "platform/secure_storage/keychain_store.h"
#include "platform/webrtc/media_devices.h"
#include "platform/webrtc/webrtc_engine.h"
#include "platform/window/qt_window_host.h"
#include "runner/arguments.h"
#include "runner/display_check.h"
#include "runner/exit_signals.h"
#include "runner/start_failure.h"
#include "views/kit/custom_snack_bar.h"
#include "views/kit/kit_theme.h"
#include "views/shell/shell_factory.h"
#include "views/views_ui_bridge.h"

#include <QApplication>
#include <QIcon>
#include <QVBoxLayout>

#include <cstdio>

#ifndef CALVORO_APPLICATION_ID
#define CALVORO_APPLICATION_ID "com.calvoro.softphone"
#endif

namespace calvoro {

namespace {

// The sound server's devices, watched from once the window is up: showing the window
// need not wait for the server's answer. Until then the list is empty.
class DeferredMediaDevices final : public sip::MediaDevices {
public:
    // Starts watching (once); true when this call started it.
    bool start() {
        if (_devices) return false;
        _devices = std::make_unique<platform::MediaDevices>();
        if (_handler) _devices->setOnDeviceChange(_handler);
        return true;
    }
    std::vector<sip::MediaDeviceInfo> enumerateDevices() const override {
        return _devices ? _devices->enumerateDevices() : std::vector<sip::MediaDeviceInfo>{};
    }
    void setOnDeviceChange(DeviceChangeHandler handler) override {
        _handler = handler;
        if (_devices) _devices->setOnDeviceChange(std::move(handler));
    }

private:
    std::unique_ptr<platform::MediaDevices> _devices;
    DeviceChangeHandler _handler;
};

} // namespace

struct Runner::Parts {
    RunnerHooks hooks;
    QtTimerService timers;
    QtProcessControl qtProcess;
    // The process's end: Qt's loop, or what a test build puts in its place.
    ProcessControl* process = &qtProcess;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<QtWindowHost> host;
    ViewsUiBridge ui;
    KeychainStore store;
    ScreenStateService screenState;
    // Calls' media, the audio devices and the system's outputs; they outlive the
    // registry's singletons, which the destructor clears first.
    platform::WebRtcEngine engine;
    DeferredMediaDevices mediaDevices;
    PulseAudioEndpoints endpoints;
    std::unique_ptr<StartupContext> context;
    QPointer<QWidget> shell;
    std::optional<QCoro::Task<>> startTask;
    std::unique_ptr<ExitSignals> exitSignals;
};

Runner::Runner(RunnerHooks hooks) : _parts(std::make_unique<Parts>()) {
    Parts& p = *_parts;
    p.hooks = std::move(hooks);
    if (p.hooks.process) p.process = p.hooks.process;
    setKitTimers(&p.timers);
    p.window = std::make_unique<QWidget>();
    p.window->setObjectName(QStringLiteral("calvoroMainWindow"));
    p.window->setWindowTitle(QStringLiteral("calvoro"));
    p.window->setWindowIcon(QIcon(QStringLiteral(":/assets/images/app_icon.svg")));
    auto* layout = new QVBoxLayout(p.window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Frameless from here on; the window stays hidden until the application shows it.
    p.host = std::make_unique<QtWindowHost>(*p.window, [this] { _parts->process->exit(0); });
    p.window->resize(kInitialWidth, kInitialHeight);
    SnackBarHost::install(*p.window);
    p.ui.setWindow(p.window.get());
    setMainWindowHost(p.host.get());
    p.screenState.start();
    // A desktop logout, Ctrl+C or kill end the program as the tray's Exit does: the
    // calls ended and the registration removed first. Before the tray manager
    // exists nothing is registered yet, so the program just ends.
    p.exitSignals = std::make_unique<ExitSignals>([this](int) {
        if (auto* tray = ServiceRegistry::instance().find<SystrayManager>())
            tray->exitApplication();
        else
            _parts->process->exit(0);
    });

    auto buildShell = [this](const UpdateResult& update, const std::optional<QUrl>& startLink) {
        Parts& parts = *_parts;
        delete parts.shell.data();
        QWidget* page = parts.hooks.shell ? parts.hooks.shell(*parts.host, update, startLink)
                                          : buildMainApp(*parts.host, update, startLink, &parts.screenState);
        parts.shell = page;
        if (page) parts.window->layout()->addWidget(page);
        parts.ui.setNavigatorMounted(page != nullptr);
        if (SnackBarHost* snackBars = SnackBarHost::of(parts.window.get())) snackBars->raise();
    };
    p.context = std::make_unique<StartupContext>(
        StartupContext{*p.host, *p.process, p.ui, p.timers, p.store, std::move(buildShell)});
    StartupContext& context = *p.context;
    context.initAudioBackend = [] { initAudioBackend(); };
    sip::FacadeServices media;
    media.peerConnections = &p.engine;
    media.userMedia = &p.engine;
    context.facadeFactory = sipUaHelperFactory(p.timers, media);
    context.userMedia = &p.engine;
    context.devices = DevicesPlatform{&p.mediaDevices, &p.engine, &p.endpoints};
    context.notifier = std::make_unique<FreedesktopNotifier>();
}

Runner::~Runner() {
    _parts->exitSignals.reset();
    // The screens hold the singletons (home leaves the call service as it goes): they
    // go before them.
    delete _parts->shell.data();
    _parts->ui.setNavigatorMounted(false);
    // The singletons hold the window host, the timers, the store and the media
    // platform above: they go next, ending their calls while all of that still exists.
    ServiceRegistry::instance().clear();
    setMainWindowHost(nullptr);
    setKitTimers(nullptr);
}

void Runner::start(const QStringList& arguments) {
    Parts& p = *_parts;
    if (p.hooks.onArguments) p.hooks.onArguments(arguments);
    p.startTask = calvoro::main(arguments, *p.context)
                      .then(
                          [this] {
                              // Behind the window's first frame: the device list, then a
                              // first look at it. (libmpv waits for the voice messages.)
                              _parts->timers.setTimeout(0, [this] {
                                  if (!_parts->mediaDevices.start()) return;
                                  if (auto* devices = ServiceRegistry::instance().find<DevicesManager>())
                                      QCoro::Task<> loading = devices->loadDevices();
                              });
                          },
                          [this](const std::exception& error) {
                              const QString why = QString::fromUtf8(error.what());
                              if (dynamic_cast<const DeploymentSettingsError*>(&error)) {
                                  // The user's to mend: said in full, where they can read it.
                                  reportStartFailure(why, [this] { _parts->process->exit(1); });
                                  return;
                              }
                              Log::error(logcat::ui(), QStringLiteral("start-up failed: ") + why);
                              _parts->process->exit(1);
                          });
}

QWidget& Runner::window() const {
    return *_parts->window;
}

QtWindowHost& Runner::host() const {
    return *_parts->host;
}

ViewsUiBridge& Runner::ui() const {
    return _parts->ui;
}

ScreenStateService& Runner::screenState() const {
    return _parts->screenState;
}

platform::WebRtcEngine& Runner::engine() const {
    return _parts->engine;
}

void setUpApplication(QApplication& application) {
    QCoreApplication::setOrganizationName(QStringLiteral(CALVORO_APPLICATION_ID));
    QCoreApplication::setApplicationName(QStringLiteral("calvoro"));
    QCoreApplication::setApplicationVersion(QStringLiteral("5.05.09"));
    QGuiApplication::setDesktopFileName(QStringLiteral("calvoro"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    applyApplicationTheme(application);
}

int runCalvoro(int argc, char** argv, RunnerHooks hooks) {
    if (const std::optional<QString> reason = missingDisplayReason()) {
        std::fprintf(stderr, "%s\n", qPrintable(*reason));
        return 1;
    }
    QApplication application(argc, argv);
    setUpApplication(application);
    Runner runner(std::move(hooks));
    runner.start(entryArguments(QCoreApplication::arguments().mid(1)));
    return application.exec();
}

} // namespace calvoro
