#pragma once

#include <QObject>
#include <QSize>

#include <functional>

// The main window as the application sees it. The runner creates one top-level window,
// hidden, and hands its host to the application, which decides when it may be shown
// and brings it forward; the tray, the single-instance server, the notices and the
// title bar go through this seam, so tests run them on a fake host.
namespace calvoro {

class WindowHost {
public:
    // Height of the custom title bar, in device-independent pixels.
    static constexpr int kTitleBarHeight = 30;

    virtual ~WindowHost() = default;

    // The window may be shown from now on (the runner keeps it hidden until then).
    virtual void allowShowing() = 0;
    virtual bool isReadyToShow() const = 0;

    virtual void show() = 0;
    virtual void hide() = 0;
    // Raises the window and gives it the keyboard focus.
    virtual void raiseAndActivate() = 0;
    virtual void minimize() = 0;
    // Back from minimised to the state before (normal or maximised).
    virtual void restore() = 0;
    // Maximises a normal window, brings a maximised one back to its earlier geometry.
    virtual void toggleMaximized() = 0;
    virtual void setAlwaysOnTop(bool onTop) = 0;

    virtual bool isVisible() const = 0;
    virtual bool isMinimized() const = 0;
    virtual bool isMaximized() const = 0;
    virtual bool isAlwaysOnTop() const = 0;

    virtual QSize size() const = 0;
    virtual void resize(const QSize& size) = 0;
    virtual QSize minimumSize() const = 0;
    virtual void setMinimumSize(const QSize& size) = 0;
    virtual QSize maximumSize() const = 0;
    virtual void setMaximumSize(const QSize& size) = 0;
    // Centres the window on the screen under the pointer.
    virtual void center() = 0;
    // Hands the move to the window manager (a press on the title bar's move area).
    virtual void startSystemMove() = 0;

    // Closes the window as the system's close command does: the program ends (the
    // runner's loop returns 0).
    virtual void close() = 0;
    // What a close asked by the window manager (Alt+F4, the task bar) does instead of
    // closing: the shown screen's title bar sets its own close here, so both paths do
    // the same. The handler lives as long as `owner`; none (or a gone owner) closes.
    virtual void setCloseRequestHandler(QObject* owner, std::function<void()> handler) = 0;
};

// Ends the process's event loop with an exit code; the runner returns it from main.
class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    virtual void exit(int code) = 0;
};

} // namespace calvoro
