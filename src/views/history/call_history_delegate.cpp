/*
 * Draws a call row from the model's roles and holds the geometry that drawing and hit testing
 * share. sizeHint, cardRect and paint ask for the same header text, so a row's height, its card
 * and the header strip agree. phoneRect builds on cardRect, and the page checks a release against
 * it. The swipe is set from outside and read in paint; it does not move the rectangles that
 * cardRect and phoneRect return.
 */
#include "views/history/call_history_delegate.h"

#include "views/history/call_history_entry.h"
#include "views/history/call_history_model.h"
#include "views/kit/kit_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace calvoro {

namespace {

bool hasHeader(const QModelIndex& index) {
    return !index.data(CallHistoryModel::HeaderRole).toString().isEmpty();
}

} // namespace

// The row metrics are copied once here, whereas paint looks up the call colours each time.
CallHistoryDelegate::CallHistoryDelegate(QObject* parent)
    : QStyledItemDelegate(parent), _style(kit_styles::historyRow()) {}

QSize CallHistoryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The margin is counted once: cardRect puts half of it above the card and the rest stays
    // below.
    const int height = _style.height + _style.margin + (hasHeader(index) ? _style.headerHeight : 0);
    return {option.rect.width() > 0 ? option.rect.width() : 300, height};
}

QRect CallHistoryDelegate::cardRect(const QRect& rowRect, const QModelIndex& index) const {
    const int top = rowRect.top() + (hasHeader(index) ? _style.headerHeight : 0) + _style.margin / 2;
    return {rowRect.left() + _style.margin, top, rowRect.width() - 2 * _style.margin, _style.height};
}

QRect CallHistoryDelegate::phoneRect(const QRect& rowRect, const QModelIndex& index) const {
    const QRect card = cardRect(rowRect, index);
    const int size = _style.iconSize + 8; // the pressable area around the icon
    // The area reaches 4 beyond the icon on each side, and the + 4 shifts it right so that the
    // icon itself stays about 12 from the card's edge. With an icon of 24 the area is 32 wide and
    // starts at card.right() - 40.
    return {card.right() - 12 - size + 4, card.top() + 6, size, size};
}

// Only stores the values: the caller must repaint the viewport. Row -1 matches no valid index and
// so ends the swipe.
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
        painter->setPen(QColor::fromRgba(_style.primary));
        painter->drawText(QRect(row.left() + _style.margin + 4, row.top(), row.width(), _style.headerHeight),
                          Qt::AlignLeft | Qt::AlignVCenter, header);
    }
    QRect card = cardRect(row, index);
    const CallHistoryColors colors = CallHistoryColors::of(applicationTheme());
    // The background and its icon are painted at the card's resting place; only then is the card
    // moved, so what is drawn from it below shifts along and uncovers them.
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
    painter->drawPixmap(card.left() + 12, card.center().y() - _style.avatar / 2,
                        iconPixmap(icon, iconColor, QSizeF(_style.avatar, _style.avatar)));

    const int textLeft = card.left() + 12 + _style.avatar + 12;
    // Keeps 72 free at the right for the phone button and the time, so long names are elided
    // before them.
    const int textRight = card.right() - 12 - 60;
    const QString title = index.data(CallHistoryModel::TitleRole).toString();
    const QString subtitle = index.data(CallHistoryModel::SubtitleRole).toString();
    painter->setPen(QColor::fromRgba(_style.textColor));
    painter->setFont(_style.name);
    const QFontMetrics titleMetrics(_style.name);
    // Without a subtitle the title gets the card's full height and is centred in it; otherwise it
    // is one line starting 10 below the top.
    const QRect titleRect(textLeft, card.top() + (subtitle.isEmpty() ? 0 : 10), textRight - textLeft,
                          subtitle.isEmpty() ? card.height() : titleMetrics.height());
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(title, Qt::ElideRight, titleRect.width()));
    if (!subtitle.isEmpty()) {
        painter->setFont(_style.body);
        painter->setPen(QColor::fromRgba(_style.mutedColor));
        const QFontMetrics metrics(_style.body);
        painter->drawText(QRect(textLeft, titleRect.bottom() + 2, textRight - textLeft, metrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(subtitle, Qt::ElideRight, textRight - textLeft));
    }

    // phoneRect gives the resting place, so the swipe's shift is added: the moved card's left less
    // the unmoved one's, which is 0 for a row not being swiped.
    const QRect phone = phoneRect(row, index).translated(card.left() - cardRect(row, index).left(), 0);
    if (index.data(CallHistoryModel::CanCallRole).toBool())
        painter->drawPixmap(phone.center().x() - _style.iconSize / 2,
                            phone.center().y() - _style.iconSize / 2,
                            iconPixmap(SVGIcon::phone, QColor::fromRgba(colors.phone),
                                       QSizeF(_style.iconSize, _style.iconSize)));
    // The time keeps its place even when the row has no phone icon.
    painter->setFont(_style.label);
    painter->setPen(QColor::fromRgba(_style.mutedColor));
    painter->drawText(QRect(phone.left() - 20, phone.bottom() + 2, phone.width() + 40, 18), Qt::AlignCenter,
                      index.data(CallHistoryModel::TimeRole).toString());
    painter->restore();
}

} // namespace calvoro
