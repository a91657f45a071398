/*
 * Lays the call screen over the home widget and slides it between hidden, full and minimised. Two
 * CallSession signals lead to _refresh, which compares the session with the last _active and
 * _minimized and acts only on a difference. A new geometry goes through _animateTo, whose single
 * interval timer drives _step until the target is reached. Resizes of the home widget arrive
 * through an event filter, as no layout manages this view.
 */
#include "views/call/call_view.h"

#include "app/managers/views/views_manager.h"
#include "app/models/call/call_session.h"
#include "views/call/call_screen_widget.h"

#include <QEasingCurve>
#include <QEvent>

#include <QCoro/QCoroTask>

namespace calvoro {

namespace {

// Each component is mixed and rounded on its own: a width going from 300 to 400 at t = 0.25 gives
// 325.
QRect lerp(const QRect& from, const QRect& to, qreal t) {
    auto mix = [t](int a, int b) { return a + qRound((b - a) * t); };
    return QRect(mix(from.x(), to.x()), mix(from.y(), to.y()), mix(from.width(), to.width()),
                 mix(from.height(), to.height()));
}

} // namespace

HomeCallView::HomeCallView(CallViewServices services, QWidget& home)
    : QWidget(&home), _services(std::move(services)), _home(&home) {
    setObjectName(QStringLiteral("callView"));
    hide();
    home.installEventFilter(this);
    connect(&_services.screen.calls, &CallSession::callViewChanged, this, &HomeCallView::_refresh);
    connect(&_services.screen.calls, &CallSession::callsChanged, this, &HomeCallView::_refresh);
    // Picks up a call that was already running before the view connected.
    _refresh();
}

HomeCallView::~HomeCallView() {
    clearTimeout(_services.screen.timers, _animation);
}

// The callbacks may be run after the view is gone, hence the guarded pointer; the call session,
// held by plain reference, must outlive them. The guard is tested again after the menu selection,
// which runs other code.
CallScreenCallbacks HomeCallView::callbacks() {
    CallSession& calls = _services.screen.calls;
    CallScreenCallbacks c;
    QPointer<HomeCallView> self(this);
    c.onMinimize = [self, &calls](bool redirectToPhone) {
        calls.setIsCallMinimized(true);
        if (!redirectToPhone || !self) return;
        if (ViewsManager* views = self->_services.views) {
            const auto& items = views->menuItems();
            if (!items.empty() && items.front() && !items.front()->children.empty())
                views->selectMenuItem(items.front()->children.front());
        }
        if (self && self->_services.focusNumberField) self->_services.focusNumberField();
    };
    return c;
}

// The clamps keep sizes from going negative when the home widget is smaller than the offsets, and
// the minimised strip is never taller than the room there is.
QRect HomeCallView::targetGeometry() const {
    if (!_home) return {};
    const int width = qMax(0, _home->width() - kLeft);
    const int full = qMax(0, _home->height() - kTop);
    return QRect(kLeft, kTop, width, _minimized ? qMin(kMinimizedHeight, full) : full);
}

void HomeCallView::_refresh() {
    const CallSession& calls = _services.screen.calls;
    const bool active = calls.hasCallStarted() || !calls.calls().empty();
    const bool minimized = calls.isCallMinimized();
    const bool appearing = active && !_active;
    if (appearing) {
        // A new call after an idle view: a screen of its own, so nothing of the last
        // call (its time, its keypad, its transfer field) shows. The idle one has no
        // press under way, and the facade skips a listener gone during its report.
        delete _screen;
        CallScreenConfig config{calls.sipUAHelper(), callbacks()};
        _screen = new CallScreenWidget(std::move(config), _services.screen, this);
        Q_EMIT screenMade(_screen);
    }
    // Both signals also report changes that don't matter here; without this return each would
    // restart the animation.
    if (active == _active && minimized == _minimized) return;
    _active = active;
    _minimized = minimized;
    // The finished screen is kept, hidden with the view, until the next call replaces it.
    if (!active) {
        clearTimeout(_services.screen.timers, _animation);
        _animation = kNoTimer;
        hide();
        // The keys the call screen held go back to the dial pad.
        if (_services.focusNumberField) _services.focusNumberField();
        return;
    }
    // Minimised, the screen lives on hidden and the pages below take the mouse.
    setAttribute(Qt::WA_TransparentForMouseEvents, minimized);
    _screen->setVisible(!minimized);
    // The screen has its full size even when minimised; only this view around it shrinks, so the
    // content isn't laid out again at each frame.
    if (_home) _screen->setGeometry(0, 0, qMax(0, _home->width() - kLeft), qMax(0, _home->height() - kTop));
    if (appearing) {
        // It comes in from the bottom edge.
        const QRect target = targetGeometry();
        // Starts just below the home widget's visible area. It must precede _animateTo, which
        // takes the current geometry as its starting point.
        setGeometry(
            QRect(target.x(), _home ? _home->height() : target.bottom(), target.width(), target.height()));
        show();
        raise();
        _animateTo(target);
        return;
    }
    _animateTo(targetGeometry());
}

void HomeCallView::_animateTo(const QRect& target) {
    _from = geometry();
    _to = target;
    _elapsedMs = 0;
    // A running timer is reused: a change midway restarts the clock from wherever the view is now,
    // so it turns without a jump.
    if (_animation != kNoTimer) return;
    QPointer<HomeCallView> self(this);
    _animation = _services.screen.timers.setInterval(kFrameMs, [self] {
        if (self) self->_step();
    });
}

void HomeCallView::_step() {
    _elapsedMs += kFrameMs;
    // Time is counted in nominal frames, so late ticks lengthen the slide. The cap makes the last
    // step land exactly on _to. OutCubic is 1 - (1 - t)^3: halfway through, a 600 pixel slide has
    // covered 525.
    const qreal t = qMin<qreal>(1.0, qreal(_elapsedMs) / kAnimationMs);
    setGeometry(lerp(_from, _to, QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t)));
    if (t >= 1.0) {
        clearTimeout(_services.screen.timers, _animation);
        _animation = kNoTimer;
    }
}

bool HomeCallView::eventFilter(QObject* watched, QEvent* event) {
    // An idle view ignores resizes, as its geometry is computed anew when a call appears. During a
    // slide only the target moves, and the next step heads for it.
    if (watched == _home && event->type() == QEvent::Resize && _active) {
        // A window resize follows at once, without animation.
        if (_animation == kNoTimer)
            setGeometry(targetGeometry());
        else
            _to = targetGeometry();
        if (_screen && _home)
            _screen->setGeometry(0, 0, qMax(0, _home->width() - kLeft), qMax(0, _home->height() - kTop));
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace calvoro
