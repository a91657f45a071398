/*
 * Keeps a single tray icon with its menu, turns tray activations into showing, hiding or opening
 * the menu, and ends the program in an orderly way. Exit is a race between the SIP stop and a
 * timer: both lead to _finishExit, where the finished flag lets only the first one through. The
 * set-up also registers isInTray as the test for whether a tray can hold the hidden window, and
 * the destructor withdraws it.
 */
#include "app/managers/services/systray_manager.h"

#include "app/managers/services/window_visibility.h"
#include "app/models/call/call_session.h"
#include "app/service_registry.h"
#include "base/log.h"
#include "platform/window/window_host.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>

#include <exception>

namespace calvoro {

namespace {

// Completes at once without a CallSession, so Exit then goes on without waiting for the timer.
QCoro::Task<> _clearCallService() {
    CallSession* session = ServiceRegistry::instance().find<CallSession>();
    if (!session) co_return;
    QCoro::Task<> cleared = session->clearSipUA(true);
    co_await std::move(cleared);
}

} // namespace

SipStop callSessionSipStop() {
    return _clearCallService;
}

const QString SystrayManager::kTitle = QStringLiteral("Calvoro");
const QString SystrayManager::kIconPath = QStringLiteral(":/assets/images/app_icon.svg");
const QString SystrayManager::kShowHideLabel = QStringLiteral("Show/Hide");
const QString SystrayManager::kExitLabel = QStringLiteral("Exit");

SystrayManager::SystrayManager(TimerService& timers, ProcessControl& process, SipStop stopSip,
                               QObject* parent)
    : QObject(parent), _timers(timers), _process(process), _stopSip(std::move(stopSip)) {}

SystrayManager::~SystrayManager() {
    // The timer's callback captures this. Its weak pointer alone would not hold it back, because a
    // stop still under way keeps the state alive after the manager is gone.
    if (_exit) clearTimer(_timers, _exit->timer);
    // The hidden window would have no way back once the icon is gone.
    setTrayAvailable(nullptr);
}

QCoro::Task<> SystrayManager::initSystemTray() {
    if (_icon) {
        Log::debug(logcat::ui(), QStringLiteral("tray icon already set up; keeping it"));
        if (!_icon->isVisible()) _icon->show();
        co_return;
    }
    _menu = std::make_unique<QMenu>();
    _menu->setTitle(kTitle);
    _showHide = _menu->addAction(kShowHideLabel);
    _exitItem = _menu->addAction(kExitLabel);
    // The lambda does not use this; passing it as the context ends the connection together with
    // the manager.
    connect(_showHide, &QAction::triggered, this, [] { _toggleWindowVisibility(); });
    connect(_exitItem, &QAction::triggered, this, [this] { exitApplication(); });

    _icon = new QSystemTrayIcon(QIcon(kIconPath), this);
    _icon->setObjectName(kTitle);
    // The icon does not take ownership of the menu, so _menu has to keep it.
    _icon->setContextMenu(_menu.get());
    connect(_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { handleTrayEvent(eventName(reason)); });
    _icon->show();

    // The QPointer makes the test answer false, instead of reaching a destroyed manager, should it
    // be asked late.
    setTrayAvailable([self = QPointer<SystrayManager>(this)] { return self && self->isInTray(); });
    Log::debug(logcat::ui(), QStringLiteral("tray icon set up (tray available: %1)")
                                 .arg(QSystemTrayIcon::isSystemTrayAvailable() ? "yes" : "no"));
}

bool SystrayManager::isInTray() const {
    // Offscreen and on a bare X server the icon reports itself visible with no tray
    // to hold it, so the tray's own presence decides too.
    return _icon && _icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

// These names are what handleTrayEvent compares: "click" and "right-click" lead to an action, the
// others are only logged.
QString SystrayManager::eventName(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return QStringLiteral("click");
    case QSystemTrayIcon::Context:
        return QStringLiteral("right-click");
    case QSystemTrayIcon::DoubleClick:
        return QStringLiteral("double-click");
    case QSystemTrayIcon::MiddleClick:
        return QStringLiteral("middle-click");
    case QSystemTrayIcon::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Nothing may be thrown out of here, since it runs from a Qt signal and Qt does not support
// exceptions passing through its event loop.
void SystrayManager::handleTrayEvent(const QString& eventName) {
    try {
        Log::debug(logcat::ui(), QStringLiteral("eventName: ") + eventName);
        if (eventName == QLatin1String("click"))
            _toggleWindowVisibility();
        else if (eventName == QLatin1String("right-click"))
            _openMenu();
    } catch (const std::exception& error) {
        Log::warning(logcat::ui(), QStringLiteral("tray event %1 failed: %2").arg(eventName, error.what()));
    } catch (...) {
        Log::warning(logcat::ui(), QStringLiteral("tray event %1 failed").arg(eventName));
    }
}

void SystrayManager::_openMenu() {
    // Some trays open the attached menu themselves before they report the
    // right-click; it is then open already.
    if (_menu && !_menu->isVisible()) _menu->popup(QCursor::pos());
}

void SystrayManager::exitApplication() {
    // _exit is never reset, so once set it marks the exit as begun for good.
    if (_exit) return;
    // Shared by both sides of the race: _runSipStop holds it strongly, the timer's callback
    // weakly.
    _exit = std::make_shared<ExitState>();
    Log::info(logcat::ui(), QStringLiteral("Exit: stopping the SIP agent"));
    // The timer first: a stop that completes at once then clears it.
    _exit->timer = _timers.setTimeout(kExitStopTimeoutMs, [this, state = std::weak_ptr<ExitState>(_exit)] {
        if (const auto held = state.lock()) _finishExit(*held, true);
    });
    // Not awaited. The coroutine runs at once up to its first real wait, so an immediate stop
    // reaches _finishExit before this call returns.
    _runSipStop(this, _stopSip, _exit);
}

// Static, with everything passed by value: the coroutine's own copies stay valid if the manager is
// destroyed while the stop is under way.
QCoro::Task<> SystrayManager::_runSipStop(QPointer<SystrayManager> self, SipStop stop,
                                          std::shared_ptr<ExitState> state) {
    try {
        // An empty stop function falls through to the finish below, as does one that throws.
        if (stop) {
            QCoro::Task<> stopping = stop();
            co_await std::move(stopping);
        }
    } catch (const std::exception& error) {
        Log::warning(logcat::ui(), QStringLiteral("Exit: the SIP agent's stop failed: %1").arg(error.what()));
    } catch (...) {
        Log::warning(logcat::ui(), QStringLiteral("Exit: the SIP agent's stop failed"));
    }
    if (self && !state->finished) self->_finishExit(*state, false);
}

void SystrayManager::_finishExit(ExitState& state, bool timedOut) {
    // A stop done after 1200 ms sets the flag, clears the timer and exits. One needing 6000 ms
    // loses to the timer at 5000, which logs "5 s" and exits first.
    if (state.finished) return;
    state.finished = true;
    clearTimer(_timers, state.timer);
    if (timedOut)
        Log::warning(logcat::ui(),
                     QStringLiteral("Exit: the SIP agent did not stop within %1 s; ending anyway")
                         .arg(kExitStopTimeoutMs / 1000));
    else
        Log::info(logcat::ui(), QStringLiteral("Exit: the SIP agent has stopped"));
    // Comes last, so the outcome is logged before the program ends.
    _process.exit(0);
}

} // namespace calvoro
