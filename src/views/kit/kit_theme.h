#pragma once

#include "app/theme/calvoro_themes.h"
#include "app/theme/svg_icon.h"

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QSizeF>

#include <functional>

class QApplication;

namespace calvoro {

class TimerService;

// The application's look: a proxy over the platform style whose password fields
// show U+2022 for each character.
class CalvoroProxyStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

// The theme the screens draw with: built once, the same for every screen.
const CalvoroTheme& applicationTheme();

// A colour of the theme, which keeps ARGB values; `alpha` (0 to 255) replaces its own
// when given (the elevation shadows are the theme's shadow at a few percent).
QColor themeColor(QRgb rgb, int alpha = -1);

// Loads the bundled fonts and puts the theme on the application: its palette, the
// Nunito font, the style-sheet fragments and the proxy style.
void applyApplicationTheme(QApplication& application);

// An icon drawn in one colour at a size in logical pixels, cached per icon, colour,
// size and device pixel ratio (the screens redraw the same few icons constantly).
QPixmap iconPixmap(SVGIcon icon, const QColor& color, const QSizeF& size);
// Pictures drawn so far (a test looks at the cache).
int iconCacheSize();

// The timers the screens' widgets run on (the snack bar's display time, the image
// retries, the spinner). The runner sets the program's service; tests set a fake
// clock. Without one nothing is timed.
void setKitTimers(TimerService* timers);
TimerService* kitTimers();

// A widget's animation tick on the kit's timers: started when it shows, stopped when
// it hides or goes. Without kit timers nothing ticks.
class KitTicker {
public:
    KitTicker() = default;
    ~KitTicker() { stop(); }
    KitTicker(const KitTicker&) = delete;
    KitTicker& operator=(const KitTicker&) = delete;

    // Runs `tick` every `intervalMs` while `owner` lives; a running ticker stays as it is.
    void start(QObject* owner, int intervalMs, std::function<void()> tick);
    void stop();
    bool isRunning() const { return _timer != 0; }

private:
    quint64 _timer = 0;
};

} // namespace calvoro
