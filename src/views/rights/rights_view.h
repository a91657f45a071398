#pragma once

#include "platform/permissions/permission_platform.h"
#include "views/kit/overlay.h"
#include "views/shell/screen_page.h"

#include <QList>
#include <QObject>

#include <QCoro/QCoroTask>

class QCheckBox;
class QPushButton;
class QVBoxLayout;

namespace calvoro {

class RightsView;

// The rights screen's state: what the platform answers for each listed permission,
// read at creation, after each request and on each return to the program.
class RightsViewController final : public QObject {
    Q_OBJECT
public:
    RightsViewController(RightsView& view, PermissionPlatform* platform, QList<Permission> permissions);

    bool microphoneGranted() const { return _microphone; }
    bool cameraGranted() const { return _camera; }
    int listed() const { return _listed; }
    int granted() const { return _granted; }
    const QList<Permission>& permissions() const { return _permissions; }
    bool isGranted(Permission permission) const;
    // Reads done so far (a test waits on it).
    int reads() const { return _reads; }

    void initState();
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    QCoro::Task<> initPermissions();
    // Switching a row on: asks for the permission, then reads the list again.
    QCoro::Task<> request(Permission permission);
    // Opens the platform's settings page of the application.
    QCoro::Task<> openAppSettings();

Q_SIGNALS:
    void changed();

private:
    RightsView& _view;
    PermissionPlatform* _platform;
    QList<Permission> _listed_permissions;
    QList<Permission> _permissions;
    bool _microphone = false;
    bool _camera = false;
    int _listed = 0;
    int _granted = 0;
    int _reads = 0;
};

// Asks for the permissions calls need: Skip, the heading, a switch per listed
// permission and Next once all are granted. The back key does not leave it.
class RightsView final : public ScreenPage {
    Q_OBJECT
public:
    explicit RightsView(const ShellServices& services, QWidget* parent = nullptr);

    RightsViewController& controller() const { return *_controller; }
    QPushButton* skipButton() const { return _skip; }
    QPushButton* nextButton() const { return _next; }
    // The switch of a permission's row; null when it has none.
    QCheckBox* switchOf(Permission permission) const;
    // The "Required permission" dialog, while open.
    const OverlayHandle& settingsDialog() const { return _dialog; }

    // Shows the "Required permission" dialog on the window's overlay.
    void showAppSettings();

private:
    void _rebuild();
    void _leave();

    RightsViewController* _controller = nullptr;
    QPushButton* _skip = nullptr;
    QPushButton* _next = nullptr;
    QWidget* _rows = nullptr;
    QVBoxLayout* _rowsLayout = nullptr;
    OverlayHandle _dialog;
};

} // namespace calvoro
