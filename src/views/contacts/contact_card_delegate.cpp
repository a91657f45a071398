/*
 * Links the rows of an item view to ContactCardPainter. The contact and its expansion are read
 * from the model's roles at each use, and painting, sizing and hit testing pass them on with the
 * same options and row style, so a press lands on what was drawn. Mouse input takes two events:
 * the press stores the part of the card it hit, and the release is compared with it before a
 * button's signal goes out.
 */
#include "views/contacts/contact_card_delegate.h"

#include "views/contacts/contact_photo_cache.h"
#include "views/contacts/contacts_list_model.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace calvoro {
namespace {

EntrepriseContact contactOf(const QModelIndex& index) {
    return index.data(ContactsListModel::ContactRole).value<EntrepriseContact>();
}

qreal expansionOf(const QModelIndex& index) {
    return index.data(ContactsListModel::ExpansionRole).toReal();
}

} // namespace

ContactCardDelegate::ContactCardDelegate(ContactCardOptions options, ContactPhotoCache* photos,
                                         QObject* parent)
    : QStyledItemDelegate(parent), _options(options), _photos(photos) {}

void ContactCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const EntrepriseContact contact = contactOf(index);
    const QString path = contactPhotoPath(contact);
    // A null image, for an entry without a photo or one not loaded yet, makes the painter draw the
    // user icon.
    const QImage photo = _photos && !path.isEmpty() ? _photos->image(path) : QImage();
    // Focus counts as selection, so the row reached by keyboard stands out too.
    const bool selected = option.state & (QStyle::State_Selected | QStyle::State_HasFocus);
    ContactCardPainter::paint(*painter, option.rect, contact, _options,
                              _options.expandable ? expansionOf(index) : 0, photo, true, selected,
                              kit_styles::contactRow());
}

QSize ContactCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const qreal expansion = _options.expandable ? expansionOf(index) : 0;
    // 320 stands in while the view has given the row no width yet.
    return QSize(option.rect.width() > 0 ? option.rect.width() : 320,
                 ContactCardPainter::height(contactOf(index), expansion, kit_styles::contactRow()));
}

ContactCardPainter::HitResult ContactCardDelegate::hitTest(const QPoint& point, const QRect& rect,
                                                           const QModelIndex& index) const {
    return ContactCardPainter::hitTest(point, rect, contactOf(index), _options,
                                       _options.expandable ? expansionOf(index) : 0,
                                       kit_styles::contactRow());
}

bool ContactCardDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        _pressed = hitTest(mouse->position().toPoint(), option.rect, index);
        // A persistent index follows its row when the model moves it and turns invalid when the
        // row is removed, so a release after a removal matches nothing.
        _pressedIndex = index;
        if (_pressed.hit == ContactCardPainter::Hit::header) Q_EMIT headerPressed(index);
        return _pressed.hit != ContactCardPainter::Hit::none;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Cleared before the checks, so one press serves one release at most, whatever the
        // outcome.
        const ContactCardPainter::HitResult pressed = std::exchange(_pressed, {});
        const QPersistentModelIndex pressedIndex = std::exchange(_pressedIndex, {});
        if (mouse->button() != Qt::LeftButton || pressedIndex != index) return false;
        const ContactCardPainter::HitResult released =
            hitTest(mouse->position().toPoint(), option.rect, index);
        // A press on the call button of row 0 let go over that of row 1 calls nobody.
        if (released.hit != pressed.hit || released.row != pressed.row) return false;
        if (pressed.hit == ContactCardPainter::Hit::sync && _options.showSync) Q_EMIT syncPressed(index);
        if (pressed.hit == ContactCardPainter::Hit::call) {
            const EntrepriseContact contact = contactOf(index);
            // The layout makes its call buttons from this same list, so pressed.row indexes both.
            const QStringList numbers = cardNumbers(contact);
            if (pressed.row < numbers.size())
                Q_EMIT callPressed(index, numbers[pressed.row], contact.displayName.value_or(QString()));
        }
        return pressed.hit != ContactCardPainter::Hit::none;
    }
    // Qt sends this in place of the second press. Nothing is stored for it, so the second release
    // is ignored and a double click on the header emits headerPressed once.
    case QEvent::MouseButtonDblClick:
        return true;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space) {
            Q_EMIT headerPressed(index);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

} // namespace calvoro
