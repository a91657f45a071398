/*
 * Works out where the parts of a contact card lie, paints them and tells which part a point hits.
 * layout() gives the rectangles to both paint() and hitTest(), so these need the same rect,
 * contact, options, expansion and style to agree. cardNumbers() ties the rest together: its length
 * sets the opened height, and entry i is drawn in row i, whose call button reports i as its row.
 */
#include "views/contacts/contact_card_painter.h"

#include "app/managers/contacts/contacts_manager.h"
#include "app/theme/calvoro_themes.h"
#include "views/kit/kit_theme.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace calvoro {

// numbersChanged counts for a synced contact alone; on an unsynced one it is ignored.
ContactSyncState syncStateOf(const EntrepriseContact& contact) {
    if (!contact.isSynced) return ContactSyncState::notSynced;
    return contact.numbersChanged ? ContactSyncState::numbersChanged : ContactSyncState::synced;
}

SVGIcon syncIconOf(ContactSyncState state) {
    switch (state) {
    case ContactSyncState::notSynced:
        return SVGIcon::cloud_add;
    case ContactSyncState::numbersChanged:
        return SVGIcon::cloud_data_transfer;
    case ContactSyncState::synced:
        break;
    }
    return SVGIcon::cloud_check;
}

// Duplicates stay in, as the position in this list is what rows and hits refer to. Two phones, one
// mobile and an empty short number give three entries, with the mobile at index 2.
QStringList cardNumbers(const EntrepriseContact& contact) {
    QStringList numbers = contact.phones;
    numbers += contact.mobiles;
    if (contact.short_ && !contact.short_->isEmpty()) numbers.append(*contact.short_);
    return numbers;
}

QString contactPhotoPath(const EntrepriseContact& contact) {
    if (!contact.photourl || contact.photourl->isEmpty()) return {};
    return QStringLiteral("/contact/getContactPhoto/") + *contact.photourl;
}

namespace {

QString headerLabel(const EntrepriseContact& contact) {
    return ContactsManager::formatNumber(contact.matchedLabel.value_or(QString()));
}

// The + 1 offsets QRect::center(), which rounds down for an even width. In a box from 0 to 39 the
// centre is 19, so a size of 24 starts at 19 - 12 + 1 = 8 and leaves 8 pixels on either side.
QRect centred(const QRect& box, int size) {
    return QRect(box.center().x() - size / 2 + 1, box.center().y() - size / 2 + 1, size, size);
}

} // namespace

int ContactCardPainter::headerHeight(const RowStyle& style) {
    return style.avatar + 2 * style.padding;
}

// The clamp holds the height between the header alone and all rows. Three numbers at a lineHeight
// of 40 add 120 pixels when open and 60 at an expansion of 0.5.
int ContactCardPainter::height(const EntrepriseContact& contact, qreal expansion, const RowStyle& style) {
    const int rows = int(cardNumbers(contact).size()) * style.lineHeight;
    return headerHeight(style) + qRound(rows * std::clamp(expansion, 0.0, 1.0));
}

ContactCardLayout ContactCardPainter::layout(const QRect& rect, const EntrepriseContact& contact,
                                             const ContactCardOptions& options, qreal expansion,
                                             const RowStyle& style) {
    ContactCardLayout out;
    const int p = style.padding;
    out.header = QRect(rect.left(), rect.top(), rect.width(), headerHeight(style));
    out.photo = QRect(rect.left() + p, rect.top() + p, style.avatar, style.avatar);
    // QRect::right() is the last pixel inside, hence the + 1 where a left edge or a width is
    // derived from it. This edge moves left as the sync button and the label take their share, and
    // the name gets what remains.
    int right = rect.right() - p;
    if (options.showSync) {
        out.sync = QRect(right - style.buttonBox + 1, out.header.center().y() - style.buttonBox / 2 + 1,
                         style.buttonBox, style.buttonBox);
        right = out.sync.left() - p;
    }
    const int nameLeft = out.photo.right() + 1 + style.gap;
    if (options.showNumber) {
        const QString label = headerLabel(contact);
        // A little slack: a picture's metrics may round the text wider than the screen's.
        const int w = label.isEmpty() ? 0 : QFontMetrics(style.label).horizontalAdvance(label) + 6;
        // The label gets at most three fifths of the room, so a long one cannot push out the name.
        // Of 200 pixels it may take 120; a label measured at 90 takes 90.
        const int labelWidth = std::min(w, std::max(0, (right - nameLeft) * 3 / 5));
        out.label = QRect(right - labelWidth + 1, out.header.top(), labelWidth, out.header.height());
        right = out.label.left() - (labelWidth > 0 ? p : 0);
    }
    out.name = QRect(nameLeft, out.header.top(), std::max(0, right - nameLeft + 1), out.header.height());
    if (expansion > 0) {
        const QStringList numbers = cardNumbers(contact);
        int y = out.header.bottom() + 1;
        const int bottom = rect.top() + height(contact, expansion, style);
        // Rows that start above the bottom are laid out at full height. With a lineHeight of 40,
        // three numbers and an expansion of 0.5, the bottom lies 60 below the header: rows at 0
        // and 40 are made, the one at 80 is not, and the second runs 20 past the bottom.
        for (qsizetype i = 0; i < numbers.size() && y < bottom; ++i, y += style.lineHeight) {
            const QRect row(nameLeft, y, rect.right() - p - nameLeft + 1, style.lineHeight);
            out.rows.append(row);
            out.callButtons.append(QRect(row.right() - style.buttonBox + 1,
                                         row.center().y() - style.buttonBox / 2 + 1, style.buttonBox,
                                         style.buttonBox));
        }
    }
    return out;
}

void ContactCardPainter::paint(QPainter& painter, const QRect& rect, const EntrepriseContact& contact,
                               const ContactCardOptions& options, qreal expansion, const QImage& photo,
                               bool drawPhoto, bool selected, const RowStyle& style) {
    const ContactCardLayout l = layout(rect, contact, options, expansion, style);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Cuts off a number row that runs past the card while it is part open.
    painter.setClipRect(rect);
    painter.fillRect(rect, QColor::fromRgba(selected ? style.selectedColor : style.cardColor));

    if (drawPhoto) {
        if (!photo.isNull() && !contactPhotoPath(contact).isEmpty()) {
            QPainterPath clip;
            // Half the avatar is the largest radius that fits; with an avatar of 40, a radius of
            // 100 becomes 20 and the photo a circle.
            const qreal radius = std::min(style.avatarRadius, style.avatar / 2.0);
            clip.addRoundedRect(QRectF(l.photo), radius, radius);
            painter.save();
            // The default operation would replace the clip to the card. The inner save and restore
            // end this clip before the text is drawn.
            painter.setClipPath(clip, Qt::IntersectClip);
            painter.drawImage(QRectF(l.photo), photo);
            painter.restore();
        } else {
            painter.drawPixmap(l.photo, iconPixmap(SVGIcon::user, QColor::fromRgba(style.iconColor),
                                                   QSizeF(style.avatar, style.avatar)));
        }
    }

    // Names are drawn as plain text: markup in a directory entry is shown as written.
    painter.setPen(QColor::fromRgba(style.textColor));
    painter.setFont(style.name);
    const QString name = contact.displayName.value_or(QString());
    painter.drawText(l.name, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(name, Qt::ElideRight, l.name.width()));

    // Elided on the left, so the end of the label stays readable.
    if (options.showNumber && l.label.width() > 0) {
        painter.setPen(QColor::fromRgba(style.mutedColor));
        painter.setFont(style.label);
        painter.drawText(
            l.label, Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine,
            painter.fontMetrics().elidedText(headerLabel(contact), Qt::ElideLeft, l.label.width()));
    }
    if (options.showSync) {
        const ContactSyncState state = syncStateOf(contact);
        // A contact with changed numbers keeps the synced colour; its icon alone tells the
        // difference.
        const QRgb color = contact.isSynced ? style.synced : style.unsynced;
        painter.drawPixmap(
            centred(l.sync, style.iconSize),
            iconPixmap(syncIconOf(state), QColor::fromRgba(color), QSizeF(style.iconSize, style.iconSize)));
    }

    const QStringList numbers = cardNumbers(contact);
    painter.setFont(style.body);
    // Runs over the rows, which may be fewer than the numbers while the card is part open and are
    // none when it is closed.
    for (qsizetype i = 0; i < l.rows.size(); ++i) {
        const QRect& row = l.rows[i];
        painter.setPen(QColor::fromRgba(style.divider));
        painter.drawLine(row.topLeft(), row.topRight());
        painter.setPen(QColor::fromRgba(style.textColor));
        painter.drawText(row.adjusted(0, 0, -style.buttonBox, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         ContactsManager::formatNumber(numbers[i]));
        painter.drawPixmap(centred(l.callButtons[i], style.iconSize),
                           iconPixmap(SVGIcon::phone, QColor::fromRgba(style.phone),
                                      QSizeF(style.iconSize, style.iconSize)));
    }
    painter.restore();
}

ContactCardPainter::HitResult ContactCardPainter::hitTest(const QPoint& point, const QRect& rect,
                                                          const EntrepriseContact& contact,
                                                          const ContactCardOptions& options, qreal expansion,
                                                          const RowStyle& style) {
    const ContactCardLayout l = layout(rect, contact, options, expansion, style);
    // The sync button lies inside the header, so it has to be tested first.
    if (options.showSync && l.sync.contains(point)) return {Hit::sync, -1};
    if (l.header.contains(point)) return {Hit::header, -1};
    for (qsizetype i = 0; i < l.callButtons.size(); ++i)
        if (l.callButtons[i].contains(point)) return {Hit::call, int(i)};
    // A point on a number row but beside its button counts as no hit.
    return {};
}

QString ContactCardPainter::accessibleText(const EntrepriseContact& contact,
                                           const ContactCardOptions& options) {
    QString text = contact.displayName.value_or(QString());
    if (options.showNumber) {
        const QString label = headerLabel(contact);
        if (!label.isEmpty()) text += QStringLiteral(", ") + label;
    }
    return text;
}

} // namespace calvoro
