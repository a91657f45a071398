#pragma once

#include "platform/permissions/permission_platform.h"

#include <QMap>
#include <QStringList>

namespace calvoro::testing {

// Permissions with the statuses a test sets: each status query and request is recorded
// by name ("status:microphone", "request:camera", "openAppSettings"); a request gives
// the answer set for it (granted when none is set) and keeps it as the new status.
class FakePermissionPlatform final : public PermissionPlatform {
public:
    QCoro::Task<PermissionStatus> status(Permission permission) override {
        calls.append(QStringLiteral("status:") + permissionName(permission));
        co_return statuses.value(permission, PermissionStatus::denied);
    }
    QCoro::Task<PermissionStatus> request(Permission permission) override {
        calls.append(QStringLiteral("request:") + permissionName(permission));
        const PermissionStatus answer = requestAnswers.value(permission, PermissionStatus::granted);
        statuses[permission] = answer;
        co_return answer;
    }
    QCoro::Task<bool> openAppSettings() override {
        calls.append(QStringLiteral("openAppSettings"));
        co_return settingsPage;
    }

    QMap<Permission, PermissionStatus> statuses;
    QMap<Permission, PermissionStatus> requestAnswers;
    bool settingsPage = true;
    QStringList calls;
};

} // namespace calvoro::testing
