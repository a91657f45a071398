/*
 * Lays a transparent child over the whole parent and paints a slanted version band in its
 * bottom-right corner. An event filter on the parent makes the overlay follow its size, since no
 * layout manages it.
 */
#include "views/welcome/version_ribbon.h"

#include "views/kit/kit_theme.h"
#include "views/shell/screen_page.h"

#include <QEvent>
#include <QPainter>

namespace calvoro {

VersionRibbon::VersionRibbon(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("versionRibbon"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    raise();
}

bool VersionRibbon::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        // Children added since the last resize would otherwise cover the band.
        raise();
    }
    // The parent's events are watched, not consumed.
    return QWidget::eventFilter(watched, event);
}

void VersionRibbon::paintEvent(QPaintEvent*) {
    // A band of 160 by 18 whose middle lies 34 px in from the corner along the diagonal.
    constexpr qreal kOffset = 34;
    // With the origin in the corner and the axes turned, the middle (0, -34) lands about 24 px
    // left of and 24 px above the corner.
    const QRectF band(-80, -kOffset - 9, 160, 18);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width(), height());
    painter.rotate(-45);
    painter.setPen(Qt::NoPen);
    const CalvoroTheme& theme = applicationTheme();
    painter.setBrush(themeColor(theme.colorScheme.shadow, 0x30)); // a faint shadow under the band
    // Drawn first, so that the band leaves just a thin edge of it visible.
    painter.drawRect(band.translated(0, 1));
    painter.setBrush(themeColor(theme.roles.ribbon));
    painter.drawRect(band);
    painter.setPen(themeColor(theme.colorScheme.onPrimary));
    painter.setFont(themeFont(TextRole::ribbon));
    painter.drawText(band, Qt::AlignCenter, QString::fromLatin1(kVersion));
}

} // namespace calvoro
