#pragma once

#include "app/models/contacts/entreprise_contact.h"
#include "app/theme/svg_icon.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QRgb>
#include <QString>
#include <QStringList>

class QPainter;

namespace calvoro {

struct CalvoroTheme;

// The look of a directory card, shared by the card widget and the list delegate.
struct ContactCardStyle {
    int padding = 8;
    int photoSize = 40;
    qreal photoRadius = 48;
    int gap = 10;
    qreal nameSize = 20;
    qreal labelSize = 14;
    qreal numberSize = 16;
    int syncIconSize = 20;
    int callIconSize = 20;
    int buttonBox = 32; // the pressable square around a small icon
    int rowHeight = 36;
    QRgb syncedColor;
    QRgb unsyncedColor;
    QRgb callColor;
    QRgb textColor;
    QRgb labelColor;
    QRgb iconColor;
    QRgb background;
    QRgb selectedBackground;
    QRgb divider;

    static ContactCardStyle fromTheme(const CalvoroTheme& theme);
    // The card of the application's theme.
    static const ContactCardStyle& standard();
};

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

    static int headerHeight(const ContactCardStyle& style);
    // The card's height with its number rows shown to `expansion` (0 closed, 1 open).
    static int height(const EntrepriseContact& contact, qreal expansion, const ContactCardStyle& style);
    static ContactCardLayout layout(const QRect& rect, const EntrepriseContact& contact,
                                    const ContactCardOptions& options, qreal expansion,
                                    const ContactCardStyle& style);
    // Paints the card into `rect`. `photo` is the loaded picture (null: the user icon
    // stands in); `drawPhoto` false leaves the photo's box to a child widget.
    static void paint(QPainter& painter, const QRect& rect, const EntrepriseContact& contact,
                      const ContactCardOptions& options, qreal expansion, const QImage& photo, bool drawPhoto,
                      bool selected, const ContactCardStyle& style);
    static HitResult hitTest(const QPoint& point, const QRect& rect, const EntrepriseContact& contact,
                             const ContactCardOptions& options, qreal expansion,
                             const ContactCardStyle& style);
    // The text a screen reader reads for the card.
    static QString accessibleText(const EntrepriseContact& contact, const ContactCardOptions& options);
};

} // namespace calvoro
