#pragma once

#include <QCoro/QCoroTask>

#include <QString>

// The platform's run-time permissions, as the screens ask about them: a status query,
// a request (which may show the system's prompt) and the system's settings page of the
// application. Tests use a fake.
namespace calvoro {

enum class Permission { camera, microphone };

enum class PermissionStatus { denied, granted, restricted, limited, permanentlyDenied, provisional };

QString permissionName(Permission permission);
QString permissionStatusName(PermissionStatus status);

class PermissionPlatform {
public:
    virtual ~PermissionPlatform() = default;

    virtual QCoro::Task<PermissionStatus> status(Permission permission) = 0;
    // Asks for the permission (the system may prompt) and gives the status after.
    virtual QCoro::Task<PermissionStatus> request(Permission permission) = 0;
    // Opens the system's settings page of the application; false when there is none.
    virtual QCoro::Task<bool> openAppSettings() = 0;
};

} // namespace calvoro
