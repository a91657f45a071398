/*
 * Gives buttons Enter as a second press key and a visible mark for focus that came by keyboard.
 * makeKeyboardReachable adds the style rule and installs a filter object on the button; the filter
 * flips a dynamic property on focus changes, and the rule from keyboardFocusRule matches on that
 * property.
 */
#include "views/kit/keyboard_reach.h"

#include "app/theme/calvoro_themes.h"
#include "views/kit/kit_theme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QStyle>

namespace calvoro {
namespace {

// The style sheet selectors spell this same name, so both must change together.
constexpr char kKeyboardFocus[] = "keyboardFocus";

class KeyboardReach final : public QObject {
public:
    explicit KeyboardReach(QAbstractButton* button) : QObject(button), _button(button) {}

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Space is left to the button itself. A handled Enter is consumed and goes no further;
            // on a disabled button it passes on.
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && _button->isEnabled()) {
                _button->click();
                return true;
            }
            break;
        }
        case QEvent::FocusIn: {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // Focus by mouse or set from code gives another reason and clears the mark.
            _mark(reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                  reason == Qt::ShortcutFocusReason);
            break;
        }
        case QEvent::FocusOut:
            _mark(false);
            break;
        default:
            break;
        }
        return false;
    }

private:
    void _mark(bool on) {
        if (_button->property(kKeyboardFocus).toBool() == on) return;
        _button->setProperty(kKeyboardFocus, on);
        // Qt does not match property selectors again when a property changes, so the style is
        // taken off and put on anew. The early return above spares this when nothing changed.
        _button->style()->unpolish(_button);
        _button->style()->polish(_button);
        _button->update();
    }

    QAbstractButton* _button;
};

} // namespace

QString keyboardFocusRule(const QString& selector, FocusMark mark) {
    const CalvoroTheme& theme = applicationTheme();
    if (mark == FocusMark::OnFill) {
        // darker(125) divides the colour's brightness by 1.25, so 200 becomes 160.
        const QColor fill = QColor::fromRgba(theme.colorScheme.primary).darker(125);
        return QStringLiteral("%1[keyboardFocus=\"true\"] { border: 2px solid %2; background: %3; }")
            .arg(selector, QColor::fromRgba(theme.colorScheme.onPrimary).name(), fill.name());
    }
    QColor ring = QColor::fromRgba(theme.focusColor);
    // The theme's focus colour washes a surface; as a ring it is drawn opaque.
    ring.setAlpha(255);
    return QStringLiteral("%1[keyboardFocus=\"true\"] { border: 2px solid %2; }").arg(selector, ring.name());
}

void makeKeyboardReachable(QAbstractButton* button, FocusMark mark) {
    button->setFocusPolicy(Qt::StrongFocus);
    // The rule selects by class and name, so a nameless QPushButton becomes
    // QPushButton#keyboardButton.
    if (button->objectName().isEmpty()) button->setObjectName(QStringLiteral("keyboardButton"));
    const QString selector =
        QLatin1String(button->metaObject()->className()) + QLatin1Char('#') + button->objectName();
    if (mark != FocusMark::Own)
        button->setStyleSheet(button->styleSheet() + keyboardFocusRule(selector, mark));
    // The button is the filter's parent and deletes it.
    button->installEventFilter(new KeyboardReach(button));
}

} // namespace calvoro
