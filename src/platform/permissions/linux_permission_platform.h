#pragma once

#include "platform/permissions/permission_platform.h"

namespace calvoro {

// A Linux desktop grants the camera and the microphone to every program: the device
// nodes' access decides, not a per-application permission. So every status is granted,
// no request prompts, and there is no settings page to open.
class LinuxPermissionPlatform final : public PermissionPlatform {
public:
    QCoro::Task<PermissionStatus> status(Permission permission) override;
    QCoro::Task<PermissionStatus> request(Permission permission) override;
    QCoro::Task<bool> openAppSettings() override;
};

} // namespace calvoro
