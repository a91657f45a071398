#include "views/shell/main_app.h"

#include "app/i18n/l10n.h"
#include "app/models/session/user_session.h"
#include "app/theme/theme_controller.h"
#include "base/log.h"
#include "views/kit/custom_snack_bar.h"
#include "views/shell/app_routes.h"
#include "views/shell/shell_call_layer.h"

#include <QGuiApplication>
#include <QHash>

#include <exception>
#include <memory>

namespace calvoro {

// --- MainAppState -------------------------------------------------------------------

MainAppState::MainAppState(MainApp& app) : QObject(&app), _app(app) {}

void MainAppState::initState() {
    const ShellServices& services = _app.services();
    Log::debug(logcat::ui(),
               QStringLiteral("start link: %1")
                   .arg(_app.startLink() ? _app.startLink()->toString() : QStringLiteral("none")));
    _updateFlag = _app.update().updating;
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this,
                &MainAppState::didChangeAppLifecycleState);
    if (services.screenState)
        connect(services.screenState, &ScreenStateService::stateChanged, this, &MainAppState::onScreenState);
    if (services.updateStatus)
        connect(services.updateStatus, &UpdateStatus::changed, this, &MainAppState::_updateStatusChanged);
    connect(&services.session, &UserSession::changed, this, &MainAppState::_sessionChanged);
    build();
}

void MainAppState::build() {
    const ShellServices& services = _app.services();
    _builtWithToken = services.session.token().has_value();
    _builtUpdating = _updateFlag;
    QPointer<MainAppState> self(this);
    AppRouter* router = AppRoutes::routeConfig(
        services, [self] { return self && self->_updateFlag; },
        [self] {
            if (self) self->clearUpdateFlag();
        },
        _app.startLink(),
        [self](bool immediate) {
            if (self) self->performMobileUpdate(immediate);
        },
        &_app);
    _app._setRouter(router);
}

void MainAppState::clearUpdateFlag() {
    _updateFlag = false;
    build();
}

void MainAppState::_updateStatusChanged() {
    const bool updating = _app.services().updateStatus->result().updating;
    if (updating == _updateFlag) return;
    _updateFlag = updating;
    build();
}

void MainAppState::_sessionChanged() {
    const UserSession& session = _app.services().session;
    // Identities only: never a token, a refresh token or a SIP password.
    Log::debug(logcat::ui(),
               QStringLiteral("session changed: session %1, token record %2, SIP account %3")
                   .arg(qHash(quintptr(&session)))
                   .arg(session.token() ? QStringLiteral("present") : QStringLiteral("none"),
                        session.sipAccount() ? QStringLiteral("present") : QStringLiteral("none")));
    const bool hasToken = session.token().has_value();
    if (hasToken != _builtWithToken || _updateFlag != _builtUpdating || !_app.router()) {
        build();
        return;
    }
    // A refreshed token, a new SIP account or logo: the mounted home stays (rebuilding
    // it would restart the SIP service and end live calls), and the user comes back
    // to it from a sub-screen.
    AppRouter* router = _app.router();
    const QString location = router->location();
    if (location.startsWith(QStringLiteral("/home/"))) router->go(QStringLiteral("/home"));
}

void MainAppState::didChangeAppLifecycleState(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) {
        checkWebrtcSession(false);
        return;
    }
    Log::debug(logcat::ui(), QStringLiteral("AppLifecycleState not resumed from main : %1").arg(int(state)));
}

void MainAppState::onScreenState(ScreenState state) {
    Log::debug(logcat::ui(), QStringLiteral("screen state: %1").arg(screenStateName(state)));
    if (state == ScreenState::awaked || state == ScreenState::unlocked) checkWebrtcSession(true);
}

void MainAppState::checkWebrtcSession(bool forceRestart) {
    ShellCallLayer& layer = _app.services().callLayer;
    if (layer.hasLiveCalls()) return;
    if (!forceRestart && layer.isConnected()) return;
    // Signed out there is nothing to start; and a return to the program comes with
    // every focus-in, so one unforced start at a time is enough (the layer's rule).
    if (!_app.services().session.token()) return;
    if (!forceRestart && layer.isStarting()) return;
    QCoro::Task<> running = _restart(forceRestart);
}

QCoro::Task<> MainAppState::_restart(bool force) {
    QPointer<MainAppState> self(this);
    // One report per check, however often the call layer calls back.
    auto reported = std::make_shared<bool>(false);
    auto restarted = _app.services().callLayer.restartService(
        [self, reported] {
            if (!self || *reported) return;
            *reported = true;
            self->_showMissingFacade();
        },
        force);
    co_await std::move(restarted);
}

void MainAppState::_showMissingFacade() {
    const QLocale locale = _app.router() ? _app.router()->locale() : _app.services().locale;
    CustomSnackBar::show(&_app, lookupL10n(locale).anErrorOccurredWhenConnectingToPhoneServer());
}

void MainAppState::performMobileUpdate(bool immediate) {
    // The desktop has no store with an in-app update.
    Q_UNUSED(immediate);
}

// --- MainApp --------------------------------------------------------------------------

MainApp::MainApp(ShellServices services, UpdateResult update, std::optional<QUrl> startLink, QWidget* parent)
    : QWidget(parent), _services(std::move(services)), _update(std::move(update)),
      _startLink(std::move(startLink)) {
    setObjectName(QStringLiteral("mainApp"));
    setWindowTitle(QStringLiteral("Calvoro"));
    setLocale(_services.locale);
    _theme = new ThemeController(_services.preferencesFile.isEmpty() ? ThemeController::userSettingsFile()
                                                                     : _services.preferencesFile,
                                 this);
    _theme->initState();
    _state = new MainAppState(*this);
    _state->initState();
}

MainApp::~MainApp() {
    // The router's pages reach the services while they go.
    delete _router.data();
}

AppRouter* MainApp::router() const {
    return _router;
}

ThemeMode MainApp::themeMode() const {
    return _theme->themeMode();
}

void MainApp::_setRouter(AppRouter* router) {
    AppRouter* previous = _router;
    _router = router;
    router->setGeometry(rect());
    router->show();
    if (previous) {
        // Later, not now: this may run inside a signal of one of its pages.
        previous->hide();
        previous->deleteLater();
    }
    // The new router is the shown navigator.
    AppRoutes::routerKey() = router;
}

void MainApp::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (_router) _router->setGeometry(rect());
}

void MainApp::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QWidget* top = window(); top && top != this) top->setWindowTitle(windowTitle());
}

} // namespace calvoro
