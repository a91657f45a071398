/*
 * Keeps one message bar at the bottom edge of a window and hides it again by a timer.
 * CustomSnackBar::show finds the bar by its object name among the direct children of the context's
 * window, so install must have run on that window before. showMessage then swaps the text,
 * measures and places the bar, and starts the timer. Whether the bar is hidden is the state that
 * text() and the resize handling go by.
 */
#include "views/kit/custom_snack_bar.h"

#include "views/kit/kit_styles.h"
#include "views/kit/kit_theme.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace calvoro {
namespace {
const char* const kHostName = "calvoroSnackBarHost";
}

SnackBarHost::SnackBarHost(QWidget& window) : QWidget(&window) {
    setObjectName(QLatin1String(kHostName));
    const CalvoroTheme& theme = applicationTheme();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kHorizontalPadding, kVerticalPadding, kHorizontalPadding, kVerticalPadding);
    _label = new QLabel(this);
    _label->setWordWrap(true);
    _label->setTextFormat(Qt::PlainText);
    QFont font = theme.textTheme.bodyMedium.font();
    _label->setFont(font);
    setTextColor(*_label, QColor::fromRgba(theme.colorScheme.surface));
    layout->addWidget(_label);
    setAttribute(Qt::WA_StyledBackground, false);
    hide();
    // The bar lies in no layout of the window, so it follows the window's size through this
    // filter.
    window.installEventFilter(this);
}

SnackBarHost& SnackBarHost::install(QWidget& window) {
    if (SnackBarHost* existing =
            window.findChild<SnackBarHost*>(QLatin1String(kHostName), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new SnackBarHost(window);
}

SnackBarHost* SnackBarHost::of(const QWidget* context) {
    if (!context) return nullptr;
    const QWidget* window = context->window();
    return window->findChild<SnackBarHost*>(QLatin1String(kHostName), Qt::FindDirectChildrenOnly);
}

void SnackBarHost::showMessage(const QString& text) {
    // The shown message leaves at once; only the new one stays.
    dismiss();
    _label->setText(text);
    place();
    show();
    raise();
    // Without a timer service the message stays until it is dismissed or replaced.
    if (TimerService* timers = kitTimers()) {
        // The timer can outlive the window and its bar; the guarded pointer turns a late call into
        // nothing.
        QPointer<SnackBarHost> self(this);
        _timer = timers->setTimeout(kDisplayMilliseconds, [self] {
            if (!self) return;
            self->_timer = kNoTimer;
            self->hide();
        });
    }
}

void SnackBarHost::dismiss() {
    if (_timer != kNoTimer) {
        if (TimerService* timers = kitTimers()) timers->clearTimeout(_timer);
        _timer = kNoTimer;
    }
    hide();
}

QString SnackBarHost::text() const {
    return isHidden() ? QString() : _label->text();
}

void SnackBarHost::place() {
    QWidget* window = parentWidget();
    if (!window) return;
    const int width = window->width();
    // The floor of 1 keeps a very narrow window from asking for a negative width: 20 - 32 would be
    // -12.
    const int labelWidth = qMax(1, width - 2 * kHorizontalPadding);
    // In a window 400 wide the label gets 368; text wrapping to 40 high there makes the bar 68.
    const int height = _label->heightForWidth(labelWidth) + 2 * kVerticalPadding;
    setGeometry(0, window->height() - height, width, height);
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && !isHidden()) place();
    return false;
}

void SnackBarHost::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(applicationTheme().colorScheme.inverseSurface));
}

bool CustomSnackBar::show(const QWidget* context, const QString& text) {
    SnackBarHost* host = SnackBarHost::of(context);
    if (!host) return false;
    host->showMessage(text);
    return true;
}

} // namespace calvoro
