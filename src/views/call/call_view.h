#pragma once

#include "base/timer_service.h"
#include "views/call/call_screen_state.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

namespace calvoro {

class CallScreenWidget;
class ViewsManager;

// What the call view is built from. Each reference outlives the view.
struct CallViewServices {
    CallScreenServices screen;
    // The menu whose Keyboard entry "New" selects; none selects nothing.
    ViewsManager* views = nullptr;
    // Puts the keyboard focus into the dial pad's number field (when the pad exists).
    std::function<void()> focusNumberField;
};

// The call over home's pages: a child of home right of the side rail and below the
// title bar, which both stay usable. Shown while a call is being placed or any call
// lives; minimised to a 50 px strip that lets the mouse through, its screen hidden
// but alive. Every change of place or size takes 300 ms on the timer service.
class HomeCallView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLeft = 80;
    static constexpr int kTop = 30;
    static constexpr int kMinimizedHeight = 50;
    static constexpr int kAnimationMs = 300;
    static constexpr int kFrameMs = 16;

    HomeCallView(CallViewServices services, QWidget& home);
    ~HomeCallView() override;

    // The call screen, made afresh each time the view shows after it was idle.
    CallScreenWidget* screen() const { return _screen; }
    // Whether the view is shown at all, and minimised.
    bool isActive() const { return _active; }
    bool isMinimized() const { return _minimized; }
    // Where the view goes (the animation's end).
    QRect targetGeometry() const;
    bool isAnimating() const { return _animation != kNoTimer; }

    // The callbacks home gives its call screen.
    CallScreenCallbacks callbacks();

Q_SIGNALS:
    // A new call screen was made (the last one, if any, is gone).
    void screenMade(CallScreenWidget* screen);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _refresh();
    void _animateTo(const QRect& target);
    void _step();

    CallViewServices _services;
    QPointer<QWidget> _home;
    CallScreenWidget* _screen = nullptr;
    bool _active = false;
    bool _minimized = false;
    TimerId _animation = kNoTimer;
    QRect _from;
    QRect _to;
    int _elapsedMs = 0;
};

} // namespace calvoro
