#include "views/phone/phone_actions_view.h"

#include "views/kit/kit_theme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QToolButton>

namespace calvoro {
namespace {

QToolButton* roundButton(SVGIcon icon, const QString& name, QWidget* parent) {
    const CalvoroTheme& theme = applicationTheme();
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setFocusPolicy(Qt::NoFocus);
    const QPixmap picture = iconPixmap(icon, QColor::fromRgba(theme.colorScheme.onPrimary),
                                       QSizeF(PhoneActionsView::kIconSize, PhoneActionsView::kIconSize));
    // The same picture when inert: the row's half opacity says so.
    QIcon shown(picture);
    shown.addPixmap(picture, QIcon::Disabled);
    button->setIcon(shown);
    button->setIconSize(QSize(PhoneActionsView::kIconSize, PhoneActionsView::kIconSize));
    const int side = PhoneActionsView::kIconSize + 16;
    button->setFixedSize(side, side);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: %2px; }"
                                         "QToolButton:pressed { background: %3; }")
                              .arg(QColor::fromRgba(theme.colorScheme.primary).name())
                              .arg(side / 2)
                              .arg(QColor::fromRgba(theme.colorScheme.primaryContainer).name()));
    return button;
}

} // namespace

PhoneActionsView::PhoneActionsView(std::function<void()> onCall, std::function<void()> onDelete,
                                   QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("phoneActions"));
    _call = roundButton(SVGIcon::phone, QStringLiteral("callButton"), this);
    _delete = roundButton(SVGIcon::delete_keyboard, QStringLiteral("deleteButton"), this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);
    row->addStretch();
    row->addWidget(_call);
    row->addWidget(_delete);
    row->addStretch();
    connect(_call, &QToolButton::clicked, this, [onCall] { onCall(); });
    connect(_delete, &QToolButton::clicked, this, [onDelete] { onDelete(); });
    _opacity = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(_opacity);
    setNumberEmpty(true);
}

void PhoneActionsView::setNumberEmpty(bool empty) {
    _active = !empty;
    _opacity->setOpacity(empty ? 0.5 : 1.0);
    // Inert, not disabled: the row keeps its colours at half opacity.
    _call->setAttribute(Qt::WA_TransparentForMouseEvents, empty);
    _delete->setAttribute(Qt::WA_TransparentForMouseEvents, empty);
    _call->setEnabled(!empty);
    _delete->setEnabled(!empty);
}

} // namespace calvoro
