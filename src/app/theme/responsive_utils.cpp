/*
 * Answers layout questions for a widget by measuring its window and passing the result to the
 * plain-number rules in the header.
 */
#include "app/theme/responsive_utils.h"

#include <QWidget>

namespace calvoro {

QSizeF ContextExtensionss::size(const QWidget& widget) {
    // A widget without a parent is its own window, so until it is placed in one its own size is
    // measured.
    const QWidget* window = widget.window();
    return QSizeF(window->size());
}

qreal ContextExtensionss::width(const QWidget& widget) {
    return size(widget).width();
}

qreal ContextExtensionss::mediaQueryShortestSide(const QWidget& widget) {
    const QSizeF s = size(widget);
    return qMin(s.width(), s.height());
}

bool ResponsiveUtils::isMobile(const QWidget& widget) {
    return isMobile(ContextExtensionss::width(widget));
}

bool ResponsiveUtils::isLandscapeTablet(const QWidget& widget) {
    return isLandscapeTablet(ContextExtensionss::size(widget));
}

bool ResponsiveUtils::isPortraitTablet(const QWidget& widget) {
    return isPortraitTablet(ContextExtensionss::size(widget));
}

} // namespace calvoro
