/*
 * Holds what the screens share: one theme built on first use, a cache of drawn icons and the timer
 * service that animations run on. applyApplicationTheme() puts on the application the very
 * instance that applicationTheme() later gives to the screens. A KitTicker looks the service up at
 * each start and stop, so the service has to be set before a widget shows if that widget is to
 * tick.
 */
#include "views/kit/kit_theme.h"

#include "base/timer_service.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStyleFactory>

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

const CalvoroTheme& applicationTheme() {
    static const CalvoroTheme theme = CalvoroThemes::buildTheme();
    return theme;
}

QColor themeColor(QRgb rgb, int alpha) {
    QColor color = QColor::fromRgba(rgb);
    // A negative alpha keeps the colour's own; 0 counts as given and makes the colour fully
    // transparent.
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
    // Size and ratio go into the key as whole 64ths, so keys compare exactly: 20 by 20 at ratio
    // 1.5 gives 1280, 1280 and 96.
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
    // Without a service the id stays 0, so a later start can still succeed.
    if (_timer != 0 || !timers) return;
    // The guard only skips the call once the owner is gone; the interval itself runs until stop().
    QPointer<QObject> alive(owner);
    _timer = timers->setInterval(intervalMs, [alive, tick = std::move(tick)] {
        if (alive) tick();
    });
}

void KitTicker::stop() {
    if (_timer == 0) return;
    if (TimerService* timers = kitTimers()) timers->clearTimeout(_timer);
    // The id is dropped even when no service is set any more, so the ticker can start again.
    _timer = 0;
}

} // namespace calvoro
