/*
 * Paints one key of the dial pad as two stacked texts, with a rounded background while it is held
 * down; the click itself comes from QAbstractButton.
 */
#include "views/phone/phone_keyboard_item_view.h"

#include "views/kit/kit_theme.h"

#include <QPainter>

namespace calvoro {

// The key takes no focus, so a press leaves the number field's cursor where it is. The object name
// is what PhoneKeyboardView::keyView() looks up.
PhoneKeyboardItemView::PhoneKeyboardItemView(PhoneKey key, QWidget* parent)
    : QAbstractButton(parent), _key(std::move(key)) {
    setObjectName(QStringLiteral("key_") + _key.label);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(_key.label);
    setAccessibleDescription(_key.letters);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The height is 30 + 8 + 12 + 4 + 10 = 64 px, and the fixed vertical policy holds the key to it.
// paintEvent() uses the same parts, so change both together.
QSize PhoneKeyboardItemView::sizeHint() const {
    return QSize(80, kLabelSize + 8 + kLettersSize + 4 + kBottomSpace);
}

void PhoneKeyboardItemView::paintEvent(QPaintEvent*) {
    const CalvoroTheme& theme = applicationTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect area = rect().adjusted(0, 0, 0, -kBottomSpace);
    if (isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(theme.colorScheme.surfaceContainerHigh));
        painter.drawRoundedRect(area.adjusted(4, 0, -4, 0), 12, 12);
    }
    QFont font = theme.textTheme.bodyMedium.font();
    font.setPixelSize(kLabelSize);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(theme.colorScheme.onSurface));
    const QRect labelBox(area.left(), area.top(), area.width(), kLabelSize + 8);
    painter.drawText(labelBox, Qt::AlignCenter, _key.label);
    font.setPixelSize(kLettersSize);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(theme.colorScheme.onSurfaceVariant));
    // QRect::bottom() is the last row inside the box, hence the + 1: with the label box at 0 to
    // 37, the letters start at 38.
    painter.drawText(QRect(area.left(), labelBox.bottom() + 1, area.width(), kLettersSize + 4),
                     Qt::AlignCenter, _key.letters);
}

} // namespace calvoro
