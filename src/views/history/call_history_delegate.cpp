#include "views/history/call_history_delegate.h"

#include "views/history/call_history_entry.h"
#include "views/history/call_history_model.h"
#include "views/kit/kit_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace calvoro {

namespace {

QFont fontOf(const CalvoroTheme& theme, qreal size, int weight) {
    TextStyle style;
    style.family = theme.fontFamily;
    style.size = size;
    style.weight = weight;
    return style.font();
}

bool hasHeader(const QModelIndex& index) {
    return !index.data(CallHistoryModel::HeaderRole).toString().isEmpty();
}

} // namespace

CallHistoryRowStyle CallHistoryRowStyle::of(const CalvoroTheme& theme) {
    CallHistoryRowStyle style;
    style.header = fontOf(theme, 14, 700);
    style.title = fontOf(theme, 16, 700);
    style.subtitle = fontOf(theme, 12, 400);
    style.time = fontOf(theme, 12, 400);
    style.headerColor = theme.colorScheme.primary;
    style.textColor = theme.colorScheme.onSurface;
    style.mutedColor = theme.colorScheme.onSurfaceVariant;
    style.cardColor = theme.colorScheme.surfaceContainerLow;
    return style;
}

CallHistoryDelegate::CallHistoryDelegate(QObject* parent)
    : QStyledItemDelegate(parent), _style(CallHistoryRowStyle::of(applicationTheme())) {}

QSize CallHistoryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int height = _style.cardHeight + _style.margin + (hasHeader(index) ? _style.headerHeight : 0);
    return {option.rect.width() > 0 ? option.rect.width() : 300, height};
}

QRect CallHistoryDelegate::cardRect(const QRect& rowRect, const QModelIndex& index) const {
    const int top = rowRect.top() + (hasHeader(index) ? _style.headerHeight : 0) + _style.margin / 2;
    return {rowRect.left() + _style.margin, top, rowRect.width() - 2 * _style.margin, _style.cardHeight};
}

QRect CallHistoryDelegate::phoneRect(const QRect& rowRect, const QModelIndex& index) const {
    const QRect card = cardRect(rowRect, index);
    const int size = _style.phoneSize + 8; // the pressable area around the icon
    return {card.right() - 12 - size + 4, card.top() + 6, size, size};
}

void CallHistoryDelegate::setSwipe(int row, int offset) {
    _swipeRow = row;
    _swipeOffset = offset;
}

void CallHistoryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    const QString header = index.data(CallHistoryModel::HeaderRole).toString();
    if (!header.isEmpty()) {
        painter->setFont(_style.header);
        painter->setPen(QColor::fromRgba(_style.headerColor));
        painter->drawText(QRect(row.left() + _style.margin + 4, row.top(), row.width(), _style.headerHeight),
                          Qt::AlignLeft | Qt::AlignVCenter, header);
    }
    QRect card = cardRect(row, index);
    const CallHistoryColors colors = CallHistoryColors::of(applicationTheme());
    if (index.row() == _swipeRow && _swipeOffset > 0) {
        QPainterPath back;
        back.addRoundedRect(card, _style.radius, _style.radius);
        painter->fillPath(back, QColor::fromRgba(colors.swipe));
        const QPixmap phone = iconPixmap(SVGIcon::phone, QColor::fromRgba(colors.onSwipe), QSizeF(24, 24));
        painter->drawPixmap(card.left() + 16, card.center().y() - 12, phone);
        card.translate(_swipeOffset, 0);
    }
    QPainterPath path;
    path.addRoundedRect(card, _style.radius, _style.radius);
    QColor cardColor = QColor::fromRgba(_style.cardColor);
    if (option.state & QStyle::State_HasFocus) cardColor = cardColor.darker(106);
    painter->fillPath(path, cardColor);

    const auto icon = SVGIcon(index.data(CallHistoryModel::IconRole).toInt());
    const QColor iconColor = index.data(CallHistoryModel::IconColorRole).value<QColor>();
    painter->drawPixmap(card.left() + 12, card.center().y() - _style.iconSize / 2,
                        iconPixmap(icon, iconColor, QSizeF(_style.iconSize, _style.iconSize)));

    const int textLeft = card.left() + 12 + _style.iconSize + 12;
    const int textRight = card.right() - 12 - 60;
    const QString title = index.data(CallHistoryModel::TitleRole).toString();
    const QString subtitle = index.data(CallHistoryModel::SubtitleRole).toString();
    painter->setPen(QColor::fromRgba(_style.textColor));
    painter->setFont(_style.title);
    const QFontMetrics titleMetrics(_style.title);
    const QRect titleRect(textLeft, card.top() + (subtitle.isEmpty() ? 0 : 10), textRight - textLeft,
                          subtitle.isEmpty() ? card.height() : titleMetrics.height());
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(title, Qt::ElideRight, titleRect.width()));
    if (!subtitle.isEmpty()) {
        painter->setFont(_style.subtitle);
        painter->setPen(QColor::fromRgba(_style.mutedColor));
        const QFontMetrics metrics(_style.subtitle);
        painter->drawText(QRect(textLeft, titleRect.bottom() + 2, textRight - textLeft, metrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(subtitle, Qt::ElideRight, textRight - textLeft));
    }

    const QRect phone = phoneRect(row, index).translated(card.left() - cardRect(row, index).left(), 0);
    if (index.data(CallHistoryModel::CanCallRole).toBool())
        painter->drawPixmap(phone.center().x() - _style.phoneSize / 2,
                            phone.center().y() - _style.phoneSize / 2,
                            iconPixmap(SVGIcon::phone, QColor::fromRgba(colors.phone),
                                       QSizeF(_style.phoneSize, _style.phoneSize)));
    painter->setFont(_style.time);
    painter->setPen(QColor::fromRgba(_style.mutedColor));
    painter->drawText(QRect(phone.left() - 20, phone.bottom() + 2, phone.width() + 40, 18), Qt::AlignCenter,
                      index.data(CallHistoryModel::TimeRole).toString());
    painter->restore();
}

} // namespace calvoro
