#pragma once

#include "app/services/update/update_status.h"
#include "platform/screen_state/screen_state_service.h"
#include "views/shell/shell_services.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

namespace calvoro {

class AppRouter;
class MainApp;
class ThemeController;
enum class ThemeMode;

// The shell's state, for the life of the process: the update flag, the router it
// builds over the session, and the restarts of the SIP service on the return to the
// program, on wake and on unlock.
class MainAppState final : public QObject {
    Q_OBJECT
public:
    explicit MainAppState(MainApp& app);

    bool updateFlag() const { return _updateFlag; }
    // Clears the update flag and rebuilds (the update screen's callback; nothing calls
    // it on the desktop).
    void clearUpdateFlag();

    // Restarts the SIP service unless a call is live or (unforced) the agent is
    // connected; its work runs on by itself.
    void checkWebrtcSession(bool forceRestart = false);
    // Checks whether the mobile stores' in-app update is wanted: never on the desktop.
    void performMobileUpdate(bool immediate);

    void didChangeAppLifecycleState(Qt::ApplicationState state);
    void onScreenState(ScreenState state);

    // Runs once the program is built: subscriptions and the first router.
    void initState();
    // A new router at the initial location.
    void build();

private:
    void _sessionChanged();
    void _updateStatusChanged();
    QCoro::Task<> _restart(bool force);
    void _showMissingFacade();

    MainApp& _app;
    bool _updateFlag = false;
    // What the shown router was built for: a change of either builds a new one.
    bool _builtWithToken = false;
    bool _builtUpdating = false;
};

// The root of the screens: the themed, localised and routed application in the
// window. It watches the session and keeps the mounted home screen while the session
// keeps its token.
class MainApp final : public QWidget {
    Q_OBJECT
public:
    MainApp(ShellServices services, UpdateResult update, std::optional<QUrl> startLink,
            QWidget* parent = nullptr);
    ~MainApp() override;

    const ShellServices& services() const { return _services; }
    const UpdateResult& update() const { return _update; }
    const std::optional<QUrl>& startLink() const { return _startLink; }
    MainAppState& state() { return *_state; }
    AppRouter* router() const;
    ThemeMode themeMode() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class MainAppState;
    void _setRouter(AppRouter* router);

    ShellServices _services;
    UpdateResult _update;
    std::optional<QUrl> _startLink;
    ThemeController* _theme = nullptr;
    QPointer<AppRouter> _router;
    MainAppState* _state = nullptr;
};

} // namespace calvoro
