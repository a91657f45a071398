#pragma once

#include "base/timer_service.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace calvoro {

class ProcessControl;

// Stops the SIP agent for good: unregisters, ends the calls and closes the transport;
// completes once that has been carried out.
using SipStop = std::function<QCoro::Task<>()>;

// The product's stop: the registry's CallSession clears the call service and waits for
// the agent's stop (nothing to wait for without a CallSession or a running service).
SipStop callSessionSipStop();

// The tray icon with its menu ("Show/Hide", "Exit"). The home screen sets it up each
// time it starts; there is only ever one icon. While the icon sits in a tray, hiding
// the window hides it there; otherwise hiding minimises (window_visibility).
class SystrayManager final : public QObject {
    Q_OBJECT

public:
    // How long "Exit" waits for the SIP agent's stop before it ends the program anyway.
    static constexpr int kExitStopTimeoutMs = 5000;

    static const QString kTitle;         // "Calvoro"
    static const QString kIconPath;      // the application icon among the assets
    static const QString kShowHideLabel; // "Show/Hide"
    static const QString kExitLabel;     // "Exit"

    SystrayManager(TimerService& timers, ProcessControl& process, SipStop stopSip = callSessionSipStop(),
                   QObject* parent = nullptr);
    ~SystrayManager() override;
    SystrayManager(const SystrayManager&) = delete;
    SystrayManager& operator=(const SystrayManager&) = delete;

    // Creates the icon and its menu and shows it. A later call keeps the icon it made
    // first (shown again should it have been hidden), so restarting the home screen
    // never adds a second one.
    QCoro::Task<> initSystemTray();

    // A tray event by its name ("click", "right-click", ...): a click shows or hides
    // the window, a right-click opens the menu. Every event is logged.
    void handleTrayEvent(const QString& eventName);
    static QString eventName(QSystemTrayIcon::ActivationReason reason);

    // The menu's "Exit": stops the SIP agent, waiting at most kExitStopTimeoutMs, then
    // ends the program with 0 whatever the stop did. A second "Exit" while the first
    // waits changes nothing.
    void exitApplication();
    bool isExiting() const { return bool(_exit); }

    // Whether the icon is shown in a tray that can hold the hidden window.
    bool isInTray() const;

    // Null before initSystemTray.
    QSystemTrayIcon* trayIcon() const { return _icon; }
    QMenu* contextMenu() const { return _menu.get(); }
    QAction* showHideAction() const { return _showHide; }
    QAction* exitAction() const { return _exitItem; }

private:
    struct ExitState {
        TimerId timer = kNoTimer;
        bool finished = false;
    };
    static QCoro::Task<> _runSipStop(QPointer<SystrayManager> self, SipStop stop,
                                     std::shared_ptr<ExitState> state);
    void _finishExit(ExitState& state, bool timedOut);
    void _openMenu();

    TimerService& _timers;
    ProcessControl& _process;
    SipStop _stopSip;
    std::unique_ptr<QMenu> _menu;     // a top-level widget: no parent to own it
    QSystemTrayIcon* _icon = nullptr; // child of this
    QAction* _showHide = nullptr;     // children of the menu
    QAction* _exitItem = nullptr;
    std::shared_ptr<ExitState> _exit;
};

} // namespace calvoro
