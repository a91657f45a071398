#pragma once

#include "views/contacts/contact_card_painter.h"

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

namespace calvoro {

class ContactPhotoCache;

// Paints the rows of a ContactsListModel (or a proxy over it) as directory cards and
// turns presses into signals: the header on press, the sync and call buttons on a
// release over the button pressed.
class ContactCardDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    ContactCardDelegate(ContactCardOptions options, ContactPhotoCache* photos, QObject* parent = nullptr);

    const ContactCardOptions& options() const { return _options; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The card's hit test at `point` within the row's rectangle.
    ContactCardPainter::HitResult hitTest(const QPoint& point, const QRect& rect,
                                          const QModelIndex& index) const;

Q_SIGNALS:
    void headerPressed(const QModelIndex& index);
    void syncPressed(const QModelIndex& index);
    // (number as stored, display name)
    void callPressed(const QModelIndex& index, const QString& number, const QString& displayName);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    ContactCardOptions _options;
    ContactPhotoCache* _photos;
    QPersistentModelIndex _pressedIndex;
    ContactCardPainter::HitResult _pressed;
};

} // namespace calvoro
