#pragma once

#include "app/models/contacts/entreprise_contact.h"
#include "app/theme/svg_icon.h"
#include "views/kit/kit_styles.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QRgb>
#include <QString>
#include <QStringList>

class QPainter;

namespace calvoro {

// What a user of the card chose to show.
struct ContactCardOptions {
    bool expandable = false;
    bool showSync = false;
    bool showNumber = false;
};

// The sync button's state, read from the entry at each paint.
enum class ContactSyncState { notSynced, numbersChanged, synced };
ContactSyncState syncStateOf(const EntrepriseContact& contact);
SVGIcon syncIconOf(ContactSyncState state);

// The numbers a card lists when expanded, as stored: phones, then mobiles, then the
// short number when it is not empty.
QStringList cardNumbers(const EntrepriseContact& contact);
// The photo's address below the REST base; empty when the entry has none.
QString contactPhotoPath(const EntrepriseContact& contact);

// Where each part of a card lies, for painting and for hit tests.
struct ContactCardLayout {
    QRect header;
    QRect photo;
    QRect name;
    QRect label;
    QRect sync; // empty without the sync button
    QList<QRect> rows;
    QList<QRect> callButtons;
};

class ContactCardPainter {
public:
    ContactCardPainter() = delete;

    enum class Hit { none, header, sync, call };
    struct HitResult {
        Hit hit = Hit::none;
        int row = -1; // the number row of a call button
    };

    static int headerHeight(const RowStyle& style);
    // The card's height with its number rows shown to `expansion` (0 closed, 1 open).
    static int height(const EntrepriseContact& contact, qreal expansion, const RowStyle& style);
    static ContactCardLayout layout(const QRect& rect, const EntrepriseContact& contact,
                                    const ContactCardOptions& options, qreal expansion,
                                    const RowStyle& style);
    // Paints the card into `rect`. `photo` is the loaded picture (null: the user icon
    // stands in); `drawPhoto` false leaves the photo's box to a child widget.
    static void paint(QPainter& painter, const QRect& rect, const EntrepriseContact& contact,
                      const ContactCardOptions& options, qreal expansion, const QImage& photo, bool drawPhoto,
                      bool selected, const RowStyle& style);
    static HitResult hitTest(const QPoint& point, const QRect& rect, const EntrepriseContact& contact,
                             const ContactCardOptions& options, qreal expansion, const RowStyle& style);
    // The text a screen reader reads for the card.
    static QString accessibleText(const EntrepriseContact& contact, const ContactCardOptions& options);
};

} // namespace calvoro
