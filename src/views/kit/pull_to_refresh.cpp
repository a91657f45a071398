/*
 * Watches a list's viewport and asks for a refresh when a left-button drag from the top is
 * released far enough down. A press arms it, a mainly downward move makes it a pull, and the
 * release decides and resets. The list stops receiving moves only once a pull has begun, so plain
 * clicks and sideways drags still reach it.
 */
#include "views/kit/pull_to_refresh.h"

#include "views/kit/kit_theme.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>

#include <cstdlib>

namespace calvoro {

PullToRefresh::PullToRefresh(QAbstractScrollArea& area, QWidget* indicator)
    : QObject(&area), _area(area), _viewport(area.viewport()), _indicator(indicator) {
    _viewport->installEventFilter(this);
    if (_indicator) _indicator->hide();
}

QLabel* PullToRefresh::makeIndicator(QWidget* parent, const QString& objectName) {
    auto* indicator = new QLabel(parent);
    indicator->setObjectName(objectName);
    indicator->setAlignment(Qt::AlignCenter);
    indicator->setPixmap(iconPixmap(
        SVGIcon::refresh, QColor::fromRgba(applicationTheme().colorScheme.primary), QSizeF(24, 24)));
    indicator->hide();
    return indicator;
}

bool PullToRefresh::eventFilter(QObject* watched, QEvent* event) {
    // The viewport kept from the start: while the list is destroyed its viewport still
    // sends events here, and the half-destroyed list must not be asked for it.
    if (watched != _viewport) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The scroll position is tested at the press alone: a drag begun further down never
        // becomes a pull, even if it scrolls the list to its top.
        _pressed = mouse->button() == Qt::LeftButton && _area.verticalScrollBar()->value() == 0;
        _pulling = false;
        _pressAt = mouse->position().toPoint();
        return false;
    }
    case QEvent::MouseMove: {
        if (!_pressed) return false;
        const QPoint delta = static_cast<QMouseEvent*>(event)->position().toPoint() - _pressAt;
        // A move of (5, 13) starts a pull, (20, 15) does not. Once started, it stays a pull until
        // the release or a new press.
        if (!_pulling && delta.y() > 12 && delta.y() > std::abs(delta.x())) _pulling = true;
        if (!_pulling) return false;
        if (_indicator) _indicator->setVisible(delta.y() >= kThreshold);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!_pressed) return false;
        const bool pulled =
            _pulling &&
            static_cast<QMouseEvent*>(event)->position().toPoint().y() - _pressAt.y() >= kThreshold;
        // Copied before the reset, and the reset comes before the signal, so a slot finds the
        // gesture already over.
        const bool consumed = _pulling;
        _pressed = _pulling = false;
        if (_indicator) _indicator->hide();
        if (pulled) Q_EMIT refreshRequested();
        return consumed;
    }
    default:
        return false;
    }
}

} // namespace calvoro
