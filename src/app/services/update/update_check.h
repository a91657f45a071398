#pragma once

#include "app/config/deployment_settings.h"
#include "app/services/update/update_status.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <functional>

namespace calvoro {

class NetworkAccess;
class ProcessControl;
class TimerService;

// What the version check and the installer start work with. The network, the timers,
// the settings and the process control must live as long as the process.
struct UpdateServices {
    NetworkAccess& network;
    TimerService& timers;
    const DeploymentSettings& settings;
    ProcessControl& process;
    // Told when a started update ends without installing; null: nobody hears it.
    QPointer<UpdateStatus> status;
    // Runs after the status fell (the single-instance server's start).
    std::function<void()> afterFailedUpdate;
};

// Asks the provisioning server for the announced version (the settings' version
// key). When it is newer than the build's, starts the installer (not awaited) and
// gives (true, none, true), which it also sets on the status first. A failed check (no answer within 3 s, an
// error status, a body that is not an object, a "value" that is no version text) is no update: (false, none,
// false). Never throws.
QCoro::Task<UpdateResult> checkForDesktopUpdate(UpdateServices services);

// Downloads, verifies and runs the installer of `version`. Exit 0: this process ends
// with 0. Anything else: the status falls to (false, none, false) and
// afterFailedUpdate runs.
QCoro::Task<> _triggerDesktopUpdate(QString version, UpdateServices services);

} // namespace calvoro
