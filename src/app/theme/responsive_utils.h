#pragma once

#include <QSizeF>
#include <QtGlobal>

class QWidget;

namespace calvoro {

// What a screen knows of its media: the size of the window it sits in, in logical pixels.
class ContextExtensionss {
public:
    ContextExtensionss() = delete;
    static qreal width(const QWidget& widget);
    static QSizeF size(const QWidget& widget);
    // The shorter of the window's width and height.
    static qreal mediaQueryShortestSide(const QWidget& widget);
};

// The layout breakpoints, in logical pixels. No state: the registry holds one instance
// for the screens that ask for it, and the rules are static.
class ResponsiveUtils {
public:
    static constexpr qreal kMobileMaxWidth = 905;     // below it: mobile
    static constexpr qreal kTabletMinShortest = 905;  // shortest side from it...
    static constexpr qreal kTabletMaxShortest = 1239; // ...and below it: tablet

    static bool isMobile(qreal width) { return width < kMobileMaxWidth; }
    // A tablet-sized window: its shortest side at least 905 and below 1239, wider than
    // high for landscape, else portrait.
    static bool isLandscapeTablet(const QSizeF& size) {
        return isTabletSized(size) && size.width() > size.height();
    }
    static bool isPortraitTablet(const QSizeF& size) {
        return isTabletSized(size) && size.width() <= size.height();
    }

    static bool isMobile(const QWidget& widget);
    static bool isLandscapeTablet(const QWidget& widget);
    static bool isPortraitTablet(const QWidget& widget);

private:
    static bool isTabletSized(const QSizeF& size) {
        const qreal shortest = qMin(size.width(), size.height());
        return shortest >= kTabletMinShortest && shortest < kTabletMaxShortest;
    }
};

} // namespace calvoro
