/*
 * Stands in for a real window by changing plain fields, so a test can set a starting state and
 * then read both the outcome and the order of calls. Window commands are recorded before they
 * change a field, while getters and the installing of a close handler leave no trace. Closing has
 * two paths: close() acts at once, but a request from the window manager goes first to the
 * installed handler.
 */
#pragma once

#include "platform/window/window_host.h"

#include <QPointer>
#include <QStringList>

#include <functional>

namespace calvoro::testing {

// A window host that keeps the window's state in fields and records every call by
// name ("show", "hide", "raiseAndActivate", "alwaysOnTop:1", "resize:500x750", ...),
// and a process control that records its exit codes.
class FakeWindowHost final : public WindowHost {
public:
    void allowShowing() override { record("allowShowing"), readyToShow = true; }
    bool isReadyToShow() const override { return readyToShow; }
    void show() override {
        // The call is recorded even when it has no effect. A show() made too early is not
        // remembered: after allowShowing() it must be called again.
        record("show");
        if (readyToShow) visible = true;
    }
    void hide() override { record("hide"), visible = false; }
    // No method sets active back to false, not even hide() or minimize(), so a test that watches
    // for a second activation must reset it.
    void raiseAndActivate() override { record("raiseAndActivate"), active = true; }
    void minimize() override { record("minimize"), minimized = true; }
    void restore() override { record("restore"), minimized = false; }
    void toggleMaximized() override { record("toggleMaximized"), maximized = !maximized; }
    void setAlwaysOnTop(bool onTop) override {
        record(onTop ? "alwaysOnTop:1" : "alwaysOnTop:0");
        alwaysOnTop = onTop;
    }
    bool isVisible() const override { return visible; }
    bool isMinimized() const override { return minimized; }
    bool isMaximized() const override { return maximized; }
    bool isAlwaysOnTop() const override { return alwaysOnTop; }
    QSize size() const override { return windowSize; }
    // The size is taken as given, without clamping to the minimum or maximum.
    void resize(const QSize& size) override { record("resize:" + text(size)), windowSize = size; }
    QSize minimumSize() const override { return minimum; }
    void setMinimumSize(const QSize& size) override { record("minimumSize:" + text(size)), minimum = size; }
    QSize maximumSize() const override { return maximum; }
    void setMaximumSize(const QSize& size) override { record("maximumSize:" + text(size)), maximum = size; }
    void center() override { record("center"); }
    void startSystemMove() override { record("startSystemMove"); }
    void close() override { record("close"), visible = false, closed = true; }
    void setCloseRequestHandler(QObject* owner, std::function<void()> handler) override {
        closeOwner = owner;
        closeHandler = std::move(handler);
    }
    // A close from the window manager: the handler of a live owner, else close().
    void requestCloseFromWindowManager() {
        // closeOwner turns null when its object is destroyed, so the handler of a dead owner is
        // not run. When the handler does run, the window stays open unless the handler closes it.
        if (closeOwner && closeHandler)
            closeHandler();
        else
            close();
    }

    bool readyToShow = false;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool alwaysOnTop = false;
    bool active = false;
    bool closed = false;
    QSize windowSize{500, 750};
    // Starts as an invalid size, with width and height both -1.
    QSize minimum;
    QSize maximum{16777215, 16777215};
    QStringList calls;
    QPointer<QObject> closeOwner;
    std::function<void()> closeHandler;

private:
    static QString text(const QSize& size) {
        return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    }
    void record(const QString& call) { calls.append(call); }
};

class FakeProcessControl final : public ProcessControl {
public:
    // Returns to the caller instead of ending the process, so code after the call still runs in a
    // test.
    void exit(int code) override { exitCodes.append(code); }
    QList<int> exitCodes;
};

} // namespace calvoro::testing
