#pragma once

#include "app/managers/devices/devices_manager.h"
#include "app/models/call/call_session.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace calvoro {

class CallNotices;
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
    // The call layer's notices (none: no notice) and its facade factory (none: the
    // call service builds nothing; the product passes sipUaHelperFactory's).
    CallNotices* notices = nullptr;
    SipFacadeFactory facadeFactory = {};
    // The microphone capture of calls.
    sip::UserMedia* userMedia = nullptr;
    // The audio devices and the system's outputs (none: the devices manager lists
    // nothing); its capture and output routing, when not given, are the calls'
    // userMedia above, so that a chosen output reaches the calls.
    DevicesPlatform devices = {};
    // The network watch of the call layer (none: not watched).
    Connectivity* connectivity = nullptr;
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

// The peer connection of the call that the registry's CallSession displays; none
// without one.
sip::RTCPeerConnectionPtr displayedCallMedia(const ServiceRegistry& registry);

// A new SipUserProfileSession that holds no profile.
QCoro::Task<std::unique_ptr<SipUserProfileSession>> _getSipUserProfileSession();

} // namespace calvoro
