/*
 * Covers a window with a scrim that holds one card, and gives the caller a handle to it. The layer
 * is a child of the window: it shows and focuses itself, follows the window's resizes through an
 * event filter and takes the presses and Escape. The handle and both kinds of dismissal end in
 * closeLayer(), which hides the layer, schedules its deletion and then runs the callback; the
 * destructor runs it when the layer is deleted without a close. The spinner ticks between its show
 * and hide events.
 */
#include "views/kit/overlay.h"

#include "base/log.h"
#include "base/timer_service.h"
#include "views/kit/kit_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace calvoro {

OverlayHandle::OverlayHandle(OverlayLayer* layer) : _layer(layer) {}

void OverlayHandle::close() {
    if (_layer) _layer->closeLayer();
}

bool OverlayHandle::isOpen() const {
    return _layer && !_layer->isClosed();
}

QWidget* OverlayHandle::card() const {
    return isOpen() ? _layer->card() : nullptr;
}

OverlayLayer::OverlayLayer(QWidget& window, std::unique_ptr<QWidget> card, OverlayOptions options)
    : QWidget(&window), _card(card.release()), _options(std::move(options)) {
    setObjectName(QStringLiteral("overlayLayer"));
    // The card was released from its unique_ptr; as a child it now goes with the layer.
    _card->setParent(this);
    setFocusPolicy(Qt::StrongFocus);
    window.installEventFilter(this);
    place();
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
}

OverlayLayer::~OverlayLayer() {
    if (!_closed && _options.onClosed) {
        // Set before the callback, so a handle asked from inside it already answers closed.
        _closed = true;
        // An exception leaving a destructor would end the program.
        try {
            _options.onClosed();
        } catch (const std::exception& error) {
            Log::error(logcat::ui(),
                       QStringLiteral("overlay close handler failed: ") + QString::fromUtf8(error.what()));
        }
    }
}

void OverlayLayer::closeLayer() {
    if (_closed) return;
    hide();
    // The callback is moved out and the flag set before it runs: a callback that closes again
    // returns at the first check, and the destructor has nothing left to report.
    std::function<void()> onClosed = std::move(_options.onClosed);
    _options.onClosed = nullptr;
    _closed = true;
    // This can run inside the layer's own mouse or key handler, so deletion waits for the event
    // loop.
    deleteLater();
    if (onClosed) {
        try {
            onClosed();
        } catch (const std::exception& error) {
            Log::error(logcat::ui(),
                       QStringLiteral("overlay close handler failed: ") + QString::fromUtf8(error.what()));
        }
    }
}

void OverlayLayer::place() {
    QWidget* window = parentWidget();
    if (!window) return;
    setGeometry(window->rect());
    _card->adjustSize();
    // A card of fixed size is centred by that size, not by its content's.
    const QSize size = _card->sizeHint()
                           .expandedTo(_card->minimumSize())
                           .boundedTo(_card->maximumSize())
                           .boundedTo(window->size());
    // A card of 300 by 200 in a window of 800 by 600 gets its corner at (250, 200).
    _card->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

bool OverlayLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    // False lets the window handle the resize as well.
    return false;
}

void OverlayLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(applicationTheme().roles.scrim));
}

void OverlayLayer::mousePressEvent(QMouseEvent* event) {
    // The scrim takes every press, so nothing under it reacts.
    event->accept();
    if (_options.dismissOnOutsidePress && !_card->geometry().contains(event->position().toPoint()))
        closeLayer();
}

void OverlayLayer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Accepted even when it dismisses nothing, so Escape does not travel on to the window.
        event->accept();
        if (_options.dismissOnEscape) closeLayer();
        return;
    }
    QWidget::keyPressEvent(event);
}

OverlayHandle Overlay::open(QWidget& context, std::unique_ptr<QWidget> card, OverlayOptions options) {
    return OverlayHandle(new OverlayLayer(*context.window(), std::move(card), std::move(options)));
}

OverlayHandle Overlay::openLoading(QWidget& context) {
    auto holder = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(holder.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Spinner(holder.get(), 48));
    return open(context, std::move(holder), OverlayOptions{});
}

Spinner::Spinner(QWidget* parent, int diameter) : QWidget(parent) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TranslucentBackground);
}

Spinner::~Spinner() = default;

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _ticker.start(this, 33, [this] {
        // Thirty steps of 12 degrees make a turn, about one second at 33 ms each.
        _angle = (_angle + 12) % 360;
        update();
    });
}

void Spinner::hideEvent(QHideEvent* event) {
    _ticker.stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int pen = qMax(3, width() / 10);
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(
        QPen(QColor::fromRgba(applicationTheme().colorScheme.primary), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts in sixteenths of a degree, anticlockwise from three o'clock. At angle 0 the arc
    // starts at the top and covers 270 degrees clockwise; a growing angle turns it clockwise.
    painter.drawArc(box, (90 - _angle) * 16, -270 * 16);
}

} // namespace calvoro
