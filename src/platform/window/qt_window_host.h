#pragma once

#include "platform/window/window_host.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace calvoro {

// The host over one top-level widget. Until allowShowing() it refuses to show, so the
// window never flashes before the application has sized and placed it. The widget is
// made frameless here, before its native window exists: the screens draw their own
// title bar. A close asked by the window manager goes to the close-request handler;
// only close() really closes, and then `onClosed` runs (the runner ends with 0).
class QtWindowHost final : public WindowHost {
public:
    explicit QtWindowHost(QWidget& window, std::function<void()> onClosed = {});
    ~QtWindowHost() override;
    QtWindowHost(const QtWindowHost&) = delete;
    QtWindowHost& operator=(const QtWindowHost&) = delete;

    void allowShowing() override;
    bool isReadyToShow() const override { return _readyToShow; }
    void show() override;
    void hide() override;
    void raiseAndActivate() override;
    void minimize() override;
    void restore() override;
    void toggleMaximized() override;
    void setAlwaysOnTop(bool onTop) override;
    bool isVisible() const override;
    bool isMinimized() const override;
    bool isMaximized() const override;
    bool isAlwaysOnTop() const override;
    QSize size() const override;
    void resize(const QSize& size) override;
    QSize minimumSize() const override;
    void setMinimumSize(const QSize& size) override;
    QSize maximumSize() const override;
    void setMaximumSize(const QSize& size) override;
    void center() override;
    void startSystemMove() override;
    void close() override;
    void setCloseRequestHandler(QObject* owner, std::function<void()> handler) override;

    QWidget* window() const { return _window; }

private:
    class CloseFilter;
    bool onCloseEvent(QEvent* event);

    QPointer<QWidget> _window;
    std::unique_ptr<CloseFilter> _filter;
    std::function<void()> _onClosed;
    QPointer<QObject> _closeOwner;
    std::function<void()> _closeHandler;
    bool _readyToShow = false;
    bool _closing = false;
};

// Ends QCoreApplication's loop with the code.
class QtProcessControl final : public ProcessControl {
public:
    void exit(int code) override;
};

} // namespace calvoro
