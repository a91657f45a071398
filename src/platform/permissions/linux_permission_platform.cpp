/*
 * Answers permission questions with fixed results: status and request give granted for whichever
 * permission is asked, and opening the settings page logs a line and gives false. No coroutine
 * here awaits anything, so none of them suspends midway. Two helpers turn the enums into text.
 */
#include "platform/permissions/linux_permission_platform.h"

#include "base/log.h"

namespace calvoro {

QString permissionName(Permission permission) {
    switch (permission) {
    case Permission::camera:
        return QStringLiteral("camera");
    case Permission::microphone:
        return QStringLiteral("microphone");
    }
    // Reached just for a value outside the enum. The switch has no default, so compilers can warn
    // when a new enumerator is left without a name.
    return QStringLiteral("unknown");
}

QString permissionStatusName(PermissionStatus status) {
    switch (status) {
    case PermissionStatus::denied:
        return QStringLiteral("denied");
    case PermissionStatus::granted:
        return QStringLiteral("granted");
    case PermissionStatus::restricted:
        return QStringLiteral("restricted");
    case PermissionStatus::limited:
        return QStringLiteral("limited");
    case PermissionStatus::permanentlyDenied:
        return QStringLiteral("permanentlyDenied");
    case PermissionStatus::provisional:
        return QStringLiteral("provisional");
    }
    return QStringLiteral("unknown");
}

QCoro::Task<PermissionStatus> LinuxPermissionPlatform::status(Permission) {
    co_return PermissionStatus::granted;
}

QCoro::Task<PermissionStatus> LinuxPermissionPlatform::request(Permission) {
    co_return PermissionStatus::granted;
}

QCoro::Task<bool> LinuxPermissionPlatform::openAppSettings() {
    Log::info(logcat::ui(),
              QStringLiteral("no settings page for the application's permissions on this platform"));
    co_return false;
}

} // namespace calvoro
