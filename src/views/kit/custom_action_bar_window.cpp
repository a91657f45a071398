/*
 * Lays out a stretching move area and three buttons and turns their input into calls on one
 * WindowHost, which is held by reference and so must outlive the bar. The close button and the
 * window manager's close request meet in closePressed, where onClose decides. Mouse events of the
 * move area come through eventFilter, which carries _pressed and _pressPoint from the press to the
 * moves that follow.
 */
#include "views/kit/custom_action_bar_window.h"

#include "app/i18n/l10n.h"
#include "app/managers/services/window_visibility.h"
#include "platform/window/window_host.h"
#include "views/kit/keyboard_reach.h"
#include "views/kit/kit_styles.h"
#include "views/kit/kit_theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QToolButton>

namespace calvoro {

// Compares the language of the resolved texts, not of the locale itself, so the two names written
// here match texts.close(). Another language among those texts would need its own branch, or it
// falls to the French pair.
std::array<QString, 3> CustomActionBarWindow::accessibleNames(const QLocale& locale) {
    // The closing word is the application's own text; the other two are named only here.
    const L10n& texts = lookupL10n(resolveL10nLocale(locale));
    const QString language = texts.languageCode();
    if (language == QLatin1String("de"))
        return {QStringLiteral("Minimieren"), QStringLiteral("Maximieren oder wiederherstellen"),
                texts.close()};
    if (language == QLatin1String("en"))
        return {QStringLiteral("Minimise"), QStringLiteral("Maximise or restore"), texts.close()};
    return {QStringLiteral("Réduire"), QStringLiteral("Agrandir ou restaurer"), texts.close()};
}

// Given as onClose, this keeps closePressed from reaching WindowHost::close.
std::function<void()> hideWindowToTrayOnClose() {
    return [] { hideWindow(); };
}

CustomActionBarWindow::CustomActionBarWindow(WindowHost& window, Options options, QWidget* parent)
    : QWidget(parent), _window(window), _options(std::move(options)) {
    setObjectName(QStringLiteral("customActionBarWindow"));
    setFixedHeight(WindowHost::kTitleBarHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _moveArea = new QWidget(this);
    _moveArea->setObjectName(QStringLiteral("moveArea"));
    _moveArea->installEventFilter(this);
    layout->addWidget(_moveArea, 1);
    const std::array<QString, 3> names = accessibleNames(QLocale::system());
    _minimize = iconButton(static_cast<int>(SVGIcon::substract), names[0]);
    _maximize = iconButton(static_cast<int>(SVGIcon::browser_multiple_window), names[1]);
    _close = iconButton(static_cast<int>(SVGIcon::delete_), names[2]);
    layout->addWidget(_minimize);
    layout->addWidget(_maximize);
    layout->addWidget(_close);
    connect(_minimize, &QToolButton::clicked, this, [this] { _window.minimize(); });
    connect(_maximize, &QToolButton::clicked, this, [this] { _window.toggleMaximized(); });
    connect(_close, &QToolButton::clicked, this, [this] { closePressed(); });
    // Buttons of the bar take the focus by Tab, so the keyboard reaches them.
    setFocusPolicy(Qt::NoFocus);
}

QToolButton* CustomActionBarWindow::iconButton(int icon, const QString& accessibleName) {
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    // The icon is drawn once, in the colour the options hold now, so _options must be set before a
    // button is built.
    button->setIcon(
        QIcon(iconPixmap(static_cast<SVGIcon>(icon), _options.iconColor, QSizeF(kIconSize, kIconSize))));
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setFixedSize(WindowHost::kTitleBarHeight + 10, WindowHost::kTitleBarHeight);
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName);
    kit_styles::titleBarButton().applyTo(*button);
    // Marked only when the keyboard brought the focus, so the window does not open
    // with a highlighted button.
    makeKeyboardReachable(button, FocusMark::Own);
    return button;
}

void CustomActionBarWindow::closePressed() {
    if (_options.onClose) {
        _options.onClose();
        // Returning here keeps a bar with its own onClose from also closing the window.
        return;
    }
    _window.close();
}

void CustomActionBarWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), _options.backgroundColor);
}

void CustomActionBarWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The shown screen's bar answers the window manager's close.
    QPointer<CustomActionBarWindow> self(this);
    _window.setCloseRequestHandler(this, [self] {
        if (self) self->closePressed();
    });
}

bool CustomActionBarWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _moveArea) return false;
    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // Qt sends this event in place of the second press; with the flag cleared, a move
            // before the release does not start a drag.
            _pressed = false;
            _window.toggleMaximized();
            return true;
        }
        break;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            _pressed = true;
            _pressPoint = mouse->position().toPoint();
            return true;
        }
        break;
    }
    // The distance is across plus down: with a threshold of 10, 6 across and 4 down is enough, 6
    // and 3 is not.
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A drag past the platform's threshold hands the move to the window manager.
        if (_pressed && (mouse->buttons() & Qt::LeftButton) &&
            (mouse->position().toPoint() - _pressPoint).manhattanLength() >=
                QApplication::startDragDistance()) {
            // Cleared before the hand-over, so further moves of the same drag do not ask again and
            // nothing depends on a release, which the window manager may keep to itself.
            _pressed = false;
            _window.startSystemMove();
            return true;
        }
        break;
    }
    // The release of any button ends a pending drag and is passed on.
    case QEvent::MouseButtonRelease:
        _pressed = false;
        break;
    default:
        break;
    }
    return false;
}

} // namespace calvoro
