#pragma once

#include "views/kit/kit_styles.h"

#include <QRect>
#include <QStyledItemDelegate>

namespace calvoro {

// Paints one record: its header when the model gives one, then the card with the
// outcome icon, name over number and the phone button over the time. A row being
// swiped is drawn moved by the swipe over the green call-back background.
class CallHistoryDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CallHistoryDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The card of a row drawn in `rowRect`, and its phone button.
    QRect cardRect(const QRect& rowRect, const QModelIndex& index) const;
    QRect phoneRect(const QRect& rowRect, const QModelIndex& index) const;

    void setSwipe(int row, int offset);
    int swipeRow() const { return _swipeRow; }
    int swipeOffset() const { return _swipeOffset; }

private:
    RowStyle _style;
    int _swipeRow = -1;
    int _swipeOffset = 0;
};

} // namespace calvoro
