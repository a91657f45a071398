#pragma once

#include "app/managers/devices/devices_manager.h"
#include "app/models/call/call_session.h"
#include "app/services/update/update_status.h"
#include "platform/notifications/desktop_notifier.h"

#include <QProcessEnvironment>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace calvoro {

class ProcessControl;
class SecureStore;
class TimerService;
class UiBridge;
class WindowHost;

// What the application's start may not build itself: the runner builds the window,
// the screens and the platform services and hands them in.
struct StartupContext {
    WindowHost& window;
    ProcessControl& process;
    UiBridge& ui;
    TimerService& timers;
    // The store under secure storage (the keychain in the program, a memory store in tests).
    SecureStore& store;
    // Builds the application shell into the window from the update result and the
    // start link, and runs it. The result's later changes (a started update that
    // failed) come from the registry's UpdateStatus.
    std::function<void(const UpdateResult& update, const std::optional<QUrl>& startLink)> buildShell;
    // Step 7: sets up the audio player's back end (GStreamer); the runner fills it. Not
    // set: nothing to set up.
    std::function<void()> initAudioBackend;
    // Step 13: registers a callback for the moment after the window's first frame.
    // Not set: the callback runs on the event loop's next turn.
    std::function<void(std::function<void()>)> afterFirstFrame;
    // Where the deployment settings, the test-only host map and instance port come from.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    // The platform under the calls, handed on to the registry's singletons at step 6.
    // Each may be absent (a test's start): then no facade is built, no microphone
    // opened, no device listed, no notice shown.
    // Builds the call service's facade; the program's makes a sip::SIPUAHelper over
    // its WebRTC engine (sipUaHelperFactory).
    SipFacadeFactory facadeFactory = {};
    // The microphone capture of calls.
    sip::UserMedia* userMedia = nullptr;
    // The audio devices, their capture and output routing, and the system's outputs.
    DevicesPlatform devices = {};
    // The desktop's notifier. Step 6 builds the notifications manager over it (the
    // call layer's notices), registers it and sets it up once.
    std::unique_ptr<DesktopNotifier> notifier;
};

// The application's start, from the runner's arguments (without the program) up to
// the running shell:
//   2. log the arguments;  3. keep the first argument holding "tel:" or "tel=" under
//   "call_deep_link" (else delete it);  4. the version check (an update starts here);
//   5. the single-instance server, or the hand-over to the running instance;
//   6. the registry (with the notifications manager and the tray manager, which the
//   home screen sets up);  7. the audio back end;  8. the trusted roots;  9. the window's
//   size and place, shown on the next turn;  10. the credential key;  11. the start
//   link ("--tel=" parsed strictly);  12. the shell;  13. the window after its first frame.
// Completes once the shell runs. Steps 3 to 5 never stop the start; a failure of
// steps 6 to 12 fails the task with that step's error before the shell. A second
// instance hands its link over and ends through `context.process` with 0, and the
// task completes without building anything more.
//
// Owns nothing itself: the process-wide objects it makes (storage, network, update
// status, single-instance server, settings, API context and the bindings' singletons)
// go into ServiceRegistry::instance(), which the runner clears before the event loop
// goes.
QCoro::Task<> main(QStringList arguments, StartupContext& context);

// Step 8: adds the two ISRG roots compiled in as resources to the default TLS
// configuration, keeping the system's roots (loaded on demand, when the configuration
// listed none; else the roots it lists). Throws when a root cannot be read.
void addTrustedRoots();

// Step 11 on this platform: no app-link service, so none unless the first "--tel="
// argument's rest parses as a URI in strict mode.
std::optional<QUrl> startLinkFrom(const QStringList& arguments);

// Step 3: the first argument that contains "tel:" or "tel=", or none.
std::optional<QString> deepLinkFrom(const QStringList& arguments);

} // namespace calvoro
