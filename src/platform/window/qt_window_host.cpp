/*
 * Drives one QWidget as the main window and decides what a close event does. The widget's close
 * events pass through an event filter to onCloseEvent(), which either refuses them and queues the
 * close-request handler, or lets them through and queues the closed callback. close() sets a flag
 * around its call so that its own event takes the second path. The widget is held by a QPointer:
 * once it is destroyed, calls that need it do nothing or give an empty answer.
 */
#include "platform/window/qt_window_host.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace calvoro {

// The host is not a QObject, so this small one watches the widget for it and also serves as the
// context of the queued calls. True from eventFilter() keeps the event from the widget.
class QtWindowHost::CloseFilter final : public QObject {
public:
    explicit CloseFilter(QtWindowHost& host) : _host(host) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close) return false;
        return _host.onCloseEvent(event);
    }

private:
    QtWindowHost& _host;
};

QtWindowHost::QtWindowHost(QWidget& window, std::function<void()> onClosed)
    : _window(&window), _filter(std::make_unique<CloseFilter>(*this)), _onClosed(std::move(onClosed)) {
    // Before the native window exists, so no frame is ever drawn or taken away later.
    if (!window.windowHandle())
        window.setWindowFlags(window.windowFlags() | Qt::Window | Qt::FramelessWindowHint);
    window.installEventFilter(_filter.get());
}

QtWindowHost::~QtWindowHost() {
    if (_window) _window->removeEventFilter(_filter.get());
}

bool QtWindowHost::onCloseEvent(QEvent* event) {
    // Three cases fall through to a real close: close() is running, no handler is set, or the
    // handler's owner has been destroyed.
    if (!_closing && _closeOwner && _closeHandler) {
        // The window manager asked: the shown screen decides, as its close button does.
        // The event is refused, and the handler runs after it (a close from inside the
        // close event would be dropped by Qt).
        event->ignore();
        // Copies, so a handler replaced before the queued call runs does not change it. The owner
        // is checked again then, as it may be gone by that time.
        QPointer<QObject> owner = _closeOwner;
        const std::function<void()> handler = _closeHandler;
        QMetaObject::invokeMethod(
            _filter.get(),
            [owner, handler] {
                if (!owner) return;
                // An exception must not travel through Qt's event loop, so it ends here as a
                // warning.
                try {
                    handler();
                } catch (const std::exception& error) {
                    qWarning("calvoro.ui: close handler failed: %s", error.what());
                }
            },
            Qt::QueuedConnection);
        return true;
    }
    _closing = false;
    // Let the widget close, then report it once the event is through.
    if (_onClosed) QMetaObject::invokeMethod(_filter.get(), _onClosed, Qt::QueuedConnection);
    return false;
}

void QtWindowHost::close() {
    if (!_window) return;
    // QWidget::close() delivers its event before it returns, so onCloseEvent() sees the flag. It
    // is cleared again afterwards in case no event came, or the next close by the window manager
    // would skip the handler.
    _closing = true;
    _window->close();
    _closing = false;
}

void QtWindowHost::setCloseRequestHandler(QObject* owner, std::function<void()> handler) {
    _closeOwner = owner;
    _closeHandler = owner ? std::move(handler) : std::function<void()>();
}

void QtWindowHost::allowShowing() {
    _readyToShow = true;
}

void QtWindowHost::show() {
    // A call before allowShowing() is dropped, not remembered: the caller has to show again later.
    if (!_window || !_readyToShow) return;
    _window->show();
}

void QtWindowHost::hide() {
    if (_window) _window->hide();
}

void QtWindowHost::raiseAndActivate() {
    if (!_window) return;
    _window->raise();
    _window->activateWindow();
}

void QtWindowHost::minimize() {
    if (_window) _window->setWindowState(_window->windowState() | Qt::WindowMinimized);
}

void QtWindowHost::restore() {
    if (!_window) return;
    // Only the minimised bit is cleared, so minimised plus maximised comes back as maximised.
    _window->setWindowState(_window->windowState() & ~Qt::WindowMinimized);
    if (_readyToShow) _window->show();
}

void QtWindowHost::toggleMaximized() {
    if (!_window) return;
    if (_window->isMaximized())
        _window->showNormal();
    else
        _window->showMaximized();
}

void QtWindowHost::setAlwaysOnTop(bool onTop) {
    if (!_window) return;
    QWindow* handle = _window->windowHandle();
    // Through the native window when it exists: setWindowFlag on a shown widget
    // hides it.
    if (handle)
        handle->setFlag(Qt::WindowStaysOnTopHint, onTop);
    else
        _window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
}

bool QtWindowHost::isVisible() const {
    return _window && _window->isVisible();
}

bool QtWindowHost::isMinimized() const {
    return _window && _window->isMinimized();
}

bool QtWindowHost::isMaximized() const {
    return _window && _window->isMaximized();
}

bool QtWindowHost::isAlwaysOnTop() const {
    if (!_window) return false;
    // Reads from where setAlwaysOnTop() wrote: a flag set on the native window does not show in
    // the widget's own flags.
    if (QWindow* handle = _window->windowHandle()) return handle->flags().testFlag(Qt::WindowStaysOnTopHint);
    return _window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

QSize QtWindowHost::size() const {
    return _window ? _window->size() : QSize();
}

void QtWindowHost::resize(const QSize& size) {
    if (_window) _window->resize(size);
}

QSize QtWindowHost::minimumSize() const {
    return _window ? _window->minimumSize() : QSize();
}

void QtWindowHost::setMinimumSize(const QSize& size) {
    if (_window) _window->setMinimumSize(size);
}

QSize QtWindowHost::maximumSize() const {
    return _window ? _window->maximumSize() : QSize();
}

void QtWindowHost::setMaximumSize(const QSize& size) {
    if (_window) _window->setMaximumSize(size);
}

void QtWindowHost::center() {
    if (!_window) return;
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    // The pointer may be on no known screen.
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // The frame is centred in the area left free by panels: 500 by 750 in 1920 by 1040 at the
    // origin lands at (710, 145).
    QRect frame = _window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    _window->move(frame.topLeft());
}

void QtWindowHost::startSystemMove() {
    if (!_window) return;
    if (QWindow* handle = _window->windowHandle()) handle->startSystemMove();
}

void QtProcessControl::exit(int code) {
    QCoreApplication::exit(code);
}

} // namespace calvoro
