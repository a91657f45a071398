#pragma once

#include "app/startup/startup.h"

#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QApplication;

namespace calvoro {

class QtWindowHost;
class ViewsUiBridge;
namespace platform {
class WebRtcEngine;
}
class ScreenStateService;

// What a test build puts in place of the program's parts.
struct RunnerHooks {
    // Builds the page the window holds in place of the application's shell.
    std::function<QWidget*(WindowHost& window, const UpdateResult& update,
                           const std::optional<QUrl>& startLink)>
        shell;
    // Sees the entry arguments before the application does.
    std::function<void(const QStringList& arguments)> onArguments;
    // Takes the program's end in place of Qt's loop (it must outlive the runner).
    ProcessControl* process = nullptr;
};

// The program around the application: the one main window (created hidden at 500 by
// 750, frameless), its host, the process control, the screens' bridge, the timers,
// the keychain store, the screen-state service, the shell's factory and the platform
// under the calls (the WebRTC engine for the facade and the microphone, GStreamer for
// the call sounds, the desktop notifier, the audio devices and the system's outputs
// over PulseAudio), handed to the application's start. The runner never shows the
// window; the application does. Its end clears the service registry first.
class Runner {
public:
    static constexpr int kInitialWidth = 500;
    static constexpr int kInitialHeight = 750;

    explicit Runner(RunnerHooks hooks = {});
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Runs the application's start with these entry arguments. A start that fails
    // ends the loop with 1.
    void start(const QStringList& arguments);

    QWidget& window() const;
    QtWindowHost& host() const;
    ViewsUiBridge& ui() const;
    ScreenStateService& screenState() const;
    // The calls' peer connections and microphone capture.
    platform::WebRtcEngine& engine() const;

private:
    struct Parts;
    std::unique_ptr<Parts> _parts;
};

// Names the application (organisation = the application identifier, so the data
// folder is <data>/<identifier>/calvoro), sets the version and the desktop file name,
// and keeps the loop running when the last window closes (a dialog or a notice closed
// while the window is hidden must not end the program).
void setUpApplication(QApplication& application);

// The whole program: no display gives a message and 1; otherwise the loop's code
// (0 when the window is closed).
int runCalvoro(int argc, char** argv, RunnerHooks hooks = {});

} // namespace calvoro
