#include "views/phone/phone_actions_view.h"

#include "views/kit/keyboard_reach.h"
#include "views/kit/kit_styles.h"
#include "views/kit/kit_theme.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QToolButton>

namespace calvoro {
namespace {

// The round button in full, or at half opacity while inert.
void paintRound(QToolButton& button, SVGIcon icon, bool active) {
    const CalvoroTheme& theme = applicationTheme();
    const qreal alpha = active ? 1.0 : 0.5;
    QColor foreground = QColor::fromRgba(theme.colorScheme.onPrimary);
    foreground.setAlphaF(alpha);
    const QPixmap picture =
        iconPixmap(icon, foreground, QSizeF(PhoneActionsView::kIconSize, PhoneActionsView::kIconSize));
    // The same picture when disabled: the half opacity says it.
    QIcon shown(picture);
    shown.addPixmap(picture, QIcon::Disabled);
    button.setIcon(shown);
    const ButtonStyle style = kit_styles::roundPrimaryButton(PhoneActionsView::kIconSize + 16);
    style.withBackgroundOpacity(alpha).applyTo(button);
}

QToolButton* roundButton(const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    // Reached by Tab and pressed by Enter or Space; a click leaves the focus in the
    // number field, so typing goes on there.
    makeKeyboardReachable(button, FocusMark::Own);
    button->setFocusPolicy(Qt::TabFocus);
    button->setIconSize(QSize(PhoneActionsView::kIconSize, PhoneActionsView::kIconSize));
    const int side = PhoneActionsView::kIconSize + 16;
    button->setFixedSize(side, side);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

PhoneActionsView::PhoneActionsView(std::function<void()> onCall, std::function<void()> onDelete,
                                   QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("phoneActions"));
    _call = roundButton(QStringLiteral("callButton"), this);
    _delete = roundButton(QStringLiteral("deleteButton"), this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);
    row->addStretch();
    row->addWidget(_call);
    row->addWidget(_delete);
    row->addStretch();
    connect(_call, &QToolButton::clicked, this, [onCall] { onCall(); });
    connect(_delete, &QToolButton::clicked, this, [onDelete] { onDelete(); });
    setNumberEmpty(true);
}

void PhoneActionsView::setNumberEmpty(bool empty) {
    _active = !empty;
    paintRound(*_call, SVGIcon::phone, !empty);
    paintRound(*_delete, SVGIcon::delete_keyboard, !empty);
    // Inert, not disabled: the row keeps its colours at half opacity.
    _call->setAttribute(Qt::WA_TransparentForMouseEvents, empty);
    _delete->setAttribute(Qt::WA_TransparentForMouseEvents, empty);
    _call->setEnabled(!empty);
    _delete->setEnabled(!empty);
}

} // namespace calvoro
