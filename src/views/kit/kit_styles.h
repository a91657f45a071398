#pragma once

#include <QColor>
#include <QFont>
#include <QRgb>
#include <QString>

class QAbstractButton;
class QWidget;

namespace calvoro {

// How a button looks, built from the theme; screens take a named instance below by
// reference instead of writing a style sheet. A colour left invalid is not set: the
// text keeps the palette's, there is no outline, and hover, press and the disabled
// state keep the colours at rest.
struct ButtonStyle {
    // How the keyboard's focus shows: a ring in the focus colour, a white ring on a
    // darker fill (for a fill in the primary colour, where the focus colour would not
    // show), the hover colour while the keyboard holds the button, or the hover colour
    // whatever brought the focus.
    enum class Focus { Ring, OnFill, AsHover, AnyFocusAsHover };

    QColor background = Qt::transparent;
    QColor text;
    QColor outline; // 1 px
    QColor hover;
    QColor pressed;
    QColor disabledBackground;
    QColor disabledText;
    int radius = 0;
    QString padding; // as CSS writes it: "0 24px"
    Focus focus = Focus::Ring;

    // The same style with its background at `opacity` (an inert control).
    ButtonStyle withBackgroundOpacity(qreal opacity) const;
    // The style's rules for one selector, such as "QPushButton#loginButton".
    QString sheetFor(const QString& selector) const;
    // Sets the button's style sheet, for its class and object name, focus mark
    // included: make it reachable with FocusMark::Own.
    void applyTo(QAbstractButton& button) const;
};

// How a card (a box on the page) looks: its fill, its corners, an outline.
struct CardStyle {
    QColor background;
    int radius = 0;
    QColor outline; // 1 px; invalid: none

    QString sheetFor(const QString& selector) const;
    // Paints the widget's own box, by its object name; its children keep their looks.
    void applyTo(QWidget& widget) const;
};

// How the rows of a list look (a directory card, a Recent record, a voice message's
// card), built from the theme; each list takes its named instance below. What a list
// does not draw stays unset.
struct RowStyle {
    QFont name;   // the other party, the entry
    QFont body;   // the lines under the name
    QFont label;  // a number's label, a time
    QFont header; // a group's header above its rows
    QFont italic; // a transcription, a title
    QFont mood;   // a sign in the colour emoji family
    QRgb textColor = 0;
    QRgb mutedColor = 0;
    QRgb cardColor = 0;
    QRgb selectedColor = 0; // the card of the current row
    QRgb divider = 0;
    QRgb primary = 0;   // headers, the play button, the avatar
    QRgb iconColor = 0; // the placeholder photo
    QRgb phone = 0;     // the call button
    QRgb alert = 0;     // a line that asks for attention
    QRgb synced = 0;
    QRgb unsynced = 0;
    QRgb track = 0; // a slider's track
    int margin = 0; // around the card
    int padding = 0;
    int radius = 0;
    int gap = 0; // between the avatar and the texts
    int avatar = 0;
    qreal avatarRadius = 0;
    int iconSize = 20;  // a small action's icon
    int buttonBox = 32; // the pressable square around it
    int lineHeight = 0; // a line of text, a number row
    int height = 0;     // a card of fixed height
    int headerHeight = 0;
    int controlSize = 0; // the play button
};

// A widget's text colour, through its palette: the widget keeps no style sheet.
void setTextColor(QWidget& widget, const QColor& color);

// The kit's named styles, built once from the application's theme.
namespace kit_styles {

// The filled pill in the primary colour: the column screens' main action (40 high).
const ButtonStyle& primaryButton();
// The login's main action: the same pill, 44 high, its disabled fill a shade darker.
const ButtonStyle& loginButton();
// The outlined pill: the primary colour on the page, a thin outline.
const ButtonStyle& outlinedButton();
// The raised pill: the primary colour on a low container (the caller adds the shadow).
const ButtonStyle& raisedButton();
// A dialog's or a page's text button in the primary colour.
const ButtonStyle& textButton();
// The dial pad's round buttons: white on the primary colour, the container colour
// while pressed; `radius` is half their side.
ButtonStyle roundPrimaryButton(int side);
// An icon button of the settings pages: round, the hover colour while hovered or focused.
const ButtonStyle& settingsIconButton();
// An icon of the title bar: a faint shade while hovered or reached by the keyboard.
const ButtonStyle& titleBarButton();
// A bare icon button (the login's back and eye buttons): no frame, corners for the ring.
const ButtonStyle& bareIconButton();

// The directory's card (the contacts list, the search and the suggestions).
const RowStyle& contactRow();
// A Recent record under its day's header.
const RowStyle& historyRow();
// A voice message's card.
const RowStyle& voicemailRow();

// A settings page's card on the low container.
const CardStyle& settingsCard();
// A panel lifted over the page (the suggestions under a number field), on the lowest container.
CardStyle floatingPanel(int radius);
// A text field's outlined box.
const CardStyle& fieldBox();

} // namespace kit_styles

} // namespace calvoro
