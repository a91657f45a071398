#pragma once

#include "platform/permissions/permission_platform.h"

#include <QCoro/QCoroTask>

#include <QList>

#include <memory>

namespace calvoro {

// Answers the screens' questions about run-time permissions. On this platform no
// permission is required at start, so the rights screen has nothing to ask.
class PermissionHandlerService {
public:
    // Over the platform's permissions; a test hands its fake.
    explicit PermissionHandlerService(PermissionPlatform& platform);

    // The one instance over the Linux platform, made at first use.
    static PermissionHandlerService& instance();

    // The permissions this platform requires before the program may be used: none.
    QList<Permission> getPermissionsListByPlatform() const;
    // False at the first listed permission that is not granted; true when all are (at
    // once for the empty list).
    QCoro::Task<bool> areAllPermissionsGranted();
    // The permission's status; a denied or permanently denied one is requested and the
    // request's answer given.
    QCoro::Task<PermissionStatus> requestPermissionForCameraActions();
    QCoro::Task<PermissionStatus> requestPermissionForMircoActions();
    // The system's settings page of the application; false where there is none.
    QCoro::Task<bool> openAppSettings();

private:
    QCoro::Task<PermissionStatus> _statusOrRequest(Permission permission);

    PermissionPlatform& _platform;
};

} // namespace calvoro
