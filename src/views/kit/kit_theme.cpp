#include "views/kit/kit_theme.h"

#include "base/timer_service.h"
#include "views/kit/kit_styles.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <map>
#include <tuple>

namespace calvoro {
namespace {

TimerService* gKitTimers = nullptr;

using IconKey = std::tuple<int, QRgb, qint64, qint64, qint64>;

std::map<IconKey, QPixmap>& iconCache() {
    static std::map<IconKey, QPixmap> cache;
    return cache;
}

} // namespace

int CalvoroProxyStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                 QStyleHintReturn* returnData) const {
    if (hint == SH_LineEdit_PasswordCharacter) return 0x2022;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

int CalvoroProxyStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                   const QWidget* widget) const {
    if ((metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) &&
        qobject_cast<const QCheckBox*>(widget))
        if (const ChoiceStyle* style = ChoiceStyle::of(widget)) return style->indicator;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void CalvoroProxyStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                      const QWidget* widget) const {
    const ChoiceStyle* style = element == PE_IndicatorCheckBox && qobject_cast<const QCheckBox*>(widget)
                                   ? ChoiceStyle::of(widget)
                                   : nullptr;
    if (!style) return QProxyStyle::drawPrimitive(element, option, painter, widget);
    const int side = std::min({style->indicator, option->rect.width(), option->rect.height()});
    const QRectF box = QRectF(QRect(QPoint(0, 0), QSize(side, side))
                                  .translated(option->rect.center() - QPoint(side / 2, side / 2)))
                           .adjusted(1, 1, -1, -1);
    const bool checked = option->state & (State_On | State_NoChange);
    const qreal opacity = option->state & State_Enabled ? 1.0 : 0.38;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setOpacity(opacity);
    if (checked) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(style->checked);
        painter->drawRoundedRect(box, 3, 3);
        QPen mark(style->mark, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(mark);
        painter->setBrush(Qt::NoBrush);
        const QPointF points[] = {box.topLeft() + QPointF(box.width() * 0.22, box.height() * 0.52),
                                  box.topLeft() + QPointF(box.width() * 0.42, box.height() * 0.72),
                                  box.topLeft() + QPointF(box.width() * 0.78, box.height() * 0.30)};
        painter->drawPolyline(points, 3);
    } else {
        painter->setPen(QPen(style->outline, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    if (option->state & State_HasFocus && option->state & State_KeyboardFocusChange) {
        painter->setPen(QPen(style->checked, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(box.adjusted(-2, -2, 2, 2), 4, 4);
    }
    painter->restore();
}

const CalvoroTheme& applicationTheme() {
    static const CalvoroTheme theme = CalvoroThemes::buildTheme();
    return theme;
}

QColor themeColor(QRgb rgb, int alpha) {
    QColor color = QColor::fromRgba(rgb);
    if (alpha >= 0) color.setAlpha(alpha);
    return color;
}

void applyApplicationTheme(QApplication& application) {
    CalvoroThemes::loadFonts();
    const CalvoroTheme& theme = applicationTheme();
    // Fusion underneath: the same metrics on every desktop, so screenshots hold.
    application.setStyle(new CalvoroProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    application.setPalette(theme.palette);
    QFont font(theme.fontFamily);
    font.setPointSizeF(10);
    font.setStyleStrategy(QFont::PreferAntialias);
    application.setFont(font);
    application.setStyleSheet(theme.styleSheet());
}

QPixmap iconPixmap(SVGIcon icon, const QColor& color, const QSizeF& size) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const IconKey key{static_cast<int>(icon), color.rgba(), qRound64(size.width() * 64),
                      qRound64(size.height() * 64), qRound64(ratio * 64)};
    if (const auto found = iconCache().find(key); found != iconCache().end()) return found->second;
    QPixmap pixmap =
        QPixmap::fromImage(SVGIconExtension::_getSvgIcon(icon, color, size.width(), size.height()));
    iconCache().emplace(key, pixmap);
    return pixmap;
}

int iconCacheSize() {
    return static_cast<int>(iconCache().size());
}

void setKitTimers(TimerService* timers) {
    gKitTimers = timers;
}

TimerService* kitTimers() {
    return gKitTimers;
}

void KitTicker::start(QObject* owner, int intervalMs, std::function<void()> tick) {
    TimerService* timers = kitTimers();
    if (_timer != 0 || !timers) return;
    QPointer<QObject> alive(owner);
    _timer = timers->setInterval(intervalMs, [alive, tick = std::move(tick)] {
        if (alive) tick();
    });
}

void KitTicker::stop() {
    if (_timer == 0) return;
    if (TimerService* timers = kitTimers()) timers->clearTimeout(_timer);
    _timer = 0;
}

} // namespace calvoro
