#pragma once

#include <QCoro/QCoroTask>

#include <memory>

namespace calvoro {

class DeploymentSettings;
class SecureStorageManager;
class ServiceRegistry;
class SipUserProfileSession;
class TimerService;
class UiBridge;

// What the singletons are built from: the process's single instances (secure
// storage, timers, the screens' bridge, the deployment settings), handed in so that a
// test passes its own.
struct BindingServices {
    SecureStorageManager& storage;
    TimerService& timers;
    UiBridge& ui;
    const DeploymentSettings& settings;
};

// Registers the application's singletons in `registry`, in this order (each slot is
// built at that point, so whatever its constructor starts, starts in this order):
//   1. ResponsiveUtils
//   2. ContactsManager
//   3. CallSession
//   4. ViewsManager
//   5. DevicesManager
//   6. CallHistoryManager
//   7. VoicemailsManager
//   8. UserSession, read back from secure storage (getUserSessionFromStorage)
//   9. SipUserProfileSession, holding no profile
// Completes when every singleton is registered.
QCoro::Task<> bindingGlobal(ServiceRegistry& registry, const BindingServices& services);

// The registry's set-up: runs bindingGlobal.
QCoro::Task<> setUp(ServiceRegistry& registry, const BindingServices& services);

// A new SipUserProfileSession that holds no profile.
QCoro::Task<std::unique_ptr<SipUserProfileSession>> _getSipUserProfileSession();

} // namespace calvoro
