/*
 * Puts permission questions to the platform object held by reference and turns a refusal into a
 * new request. The camera and microphone entry points share one helper, which reads the status
 * first and prompts only after a denial. The settings call is handed straight to the platform. The
 * start-up check walks a list that is empty here, so it finishes without asking the platform.
 */
#include "app/controllers/permissions/permission_service.h"

#include "base/log.h"
#include "platform/permissions/linux_permission_platform.h"

namespace calvoro {

PermissionHandlerService::PermissionHandlerService(PermissionPlatform& platform) : _platform(platform) {}

PermissionHandlerService& PermissionHandlerService::instance() {
    static LinuxPermissionPlatform platform;
    // The platform is declared first so that it is built before the service that refers to it and
    // destroyed after it.
    static PermissionHandlerService service(platform);
    return service;
}

QList<Permission> PermissionHandlerService::getPermissionsListByPlatform() const {
    return {};
}

QCoro::Task<bool> PermissionHandlerService::areAllPermissionsGranted() {
    const QList<Permission> required = getPermissionsListByPlatform();
    for (const Permission permission : required) {
        const PermissionStatus status = co_await _platform.status(permission);
        if (status != PermissionStatus::granted) co_return false;
    }
    co_return true;
}

QCoro::Task<PermissionStatus> PermissionHandlerService::requestPermissionForCameraActions() {
    return _statusOrRequest(Permission::camera);
}

QCoro::Task<PermissionStatus> PermissionHandlerService::requestPermissionForMircoActions() {
    return _statusOrRequest(Permission::microphone);
}

QCoro::Task<bool> PermissionHandlerService::openAppSettings() {
    return _platform.openAppSettings();
}

QCoro::Task<PermissionStatus> PermissionHandlerService::_statusOrRequest(Permission permission) {
    PermissionStatus status = co_await _platform.status(permission);
    // Any other status is given back as it was read, without a request.
    if (status == PermissionStatus::denied || status == PermissionStatus::permanentlyDenied) {
        Log::debug(logcat::ui(), QStringLiteral("%1 permission %2; requesting it")
                                     .arg(permissionName(permission), permissionStatusName(status)));
        status = co_await _platform.request(permission);
    }
    co_return status;
}

} // namespace calvoro
