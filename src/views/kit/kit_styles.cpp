/*
 * Turns the theme's colours and fonts into Qt style sheets for buttons and cards, and into sets of
 * fonts, colours and measures for list rows. ButtonStyle and CardStyle build their text in
 * sheetFor, and applyTo puts it on a widget, replacing the sheet it had. Presets without a
 * parameter are built on first use and kept, so the theme must be in place before that; those that
 * take a size are built on each call.
 */
#include "views/kit/kit_styles.h"

#include "views/kit/keyboard_reach.h"
#include "views/kit/kit_theme.h"

#include <QAbstractButton>
#include <QPalette>
#include <QWidget>

namespace calvoro {
namespace {

QString cssColor(const QColor& color) {
    // Qt reads the eight-digit form with alpha first: black at alpha 20 becomes #14000000.
    return color.alpha() == 255 ? color.name() : color.name(QColor::HexArgb);
}

const GeneratedColorScheme& scheme() {
    return applicationTheme().colorScheme;
}

// A font of the theme's family at a size in points.
QFont pointFont(const QString& family, qreal size, int weight, bool italic = false) {
    TextStyle style;
    style.family = family;
    style.size = size;
    style.weight = weight;
    QFont font = style.font();
    font.setItalic(italic);
    return font;
}

// The directory cards' text: the body style at a size in pixels, regular.
QFont cardFont(int pixelSize) {
    QFont font = applicationTheme().textTheme.bodyMedium.font();
    // A pixel size replaces the point size the theme's font came with.
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Normal);
    return font;
}

// The pills of the column screens: 40 high, the text in from their ends.
ButtonStyle pill(QColor background, QColor text) {
    ButtonStyle style;
    style.background = std::move(background);
    style.text = std::move(text);
    // Half of the 40 height, which makes the ends full half circles. The height itself is not set
    // here.
    style.radius = 20;
    style.padding = QStringLiteral("0 24px");
    return style;
}

} // namespace

ButtonStyle ButtonStyle::withBackgroundOpacity(qreal opacity) const {
    ButtonStyle style = *this;
    // The factor multiplies the alpha already there: 0.5 at opacity 0.4 gives 0.2. An unset
    // background stays unset, and the hover and pressed colours keep their strength.
    if (style.background.isValid()) style.background.setAlphaF(style.background.alphaF() * opacity);
    return style;
}

// Builds the rules in a fixed order, because among rules of equal weight the later one wins.
// Pressed therefore follows hover, as a pressed button is usually hovered too, and the focus rules
// come last so that their border and fill show over a hovered button.
QString ButtonStyle::sheetFor(const QString& selector) const {
    QString rest;
    if (background.isValid()) rest += QStringLiteral("background: %1; ").arg(cssColor(background));
    if (text.isValid()) rest += QStringLiteral("color: %1; ").arg(cssColor(text));
    // The border is written even when there is none, since otherwise the platform's own button
    // frame could remain.
    rest += outline.isValid() ? QStringLiteral("border: 1px solid %1; ").arg(cssColor(outline))
                              : QStringLiteral("border: none; ");
    if (radius > 0) rest += QStringLiteral("border-radius: %1px; ").arg(radius);
    if (!padding.isEmpty()) rest += QStringLiteral("padding: %1; ").arg(padding);
    QString sheet = QStringLiteral("%1 { %2}").arg(selector, rest);
    QString hovered = selector + QStringLiteral(":hover");
    // Both hover-like focus modes only extend the hover rule's selector, so without a valid hover
    // colour they have no effect. This one answers to the keyboard mark, the next to focus gained
    // in any way, a click included.
    if (focus == Focus::AsHover) hovered += QStringLiteral(", %1[keyboardFocus=\"true\"]").arg(selector);
    if (focus == Focus::AnyFocusAsHover) hovered += QStringLiteral(", %1:focus").arg(selector);
    if (hover.isValid()) sheet += QStringLiteral("%1 { background: %2; }").arg(hovered, cssColor(hover));
    if (pressed.isValid())
        sheet += QStringLiteral("%1:pressed { background: %2; }").arg(selector, cssColor(pressed));
    // Collected apart so that no empty :disabled rule is written when neither colour is set.
    QString disabled;
    if (disabledBackground.isValid())
        disabled += QStringLiteral("background: %1; ").arg(cssColor(disabledBackground));
    if (disabledText.isValid()) disabled += QStringLiteral("color: %1; ").arg(cssColor(disabledText));
    if (!disabled.isEmpty()) sheet += QStringLiteral("%1:disabled { %2}").arg(selector, disabled);
    if (focus == Focus::Ring) sheet += keyboardFocusRule(selector, FocusMark::Ring);
    if (focus == Focus::OnFill) sheet += keyboardFocusRule(selector, FocusMark::OnFill);
    return sheet;
}

void ButtonStyle::applyTo(QAbstractButton& button) const {
    // The object name is read now, so it must be set before; after a later rename the rule no
    // longer matches. Rules added to the sheet, such as the keyboard mark, have to come after this
    // call.
    QString selector = QLatin1String(button.metaObject()->className());
    if (!button.objectName().isEmpty()) selector += QLatin1Char('#') + button.objectName();
    button.setStyleSheet(sheetFor(selector));
}

QString CardStyle::sheetFor(const QString& selector) const {
    // Written without a check, unlike a button's background, so a card needs a valid colour.
    QString rules = QStringLiteral("background: %1; ").arg(cssColor(background));
    if (outline.isValid()) rules += QStringLiteral("border: 1px solid %1; ").arg(cssColor(outline));
    if (radius > 0) rules += QStringLiteral("border-radius: %1px; ").arg(radius);
    return QStringLiteral("%1 { %2}").arg(selector, rules);
}

void CardStyle::applyTo(QWidget& widget) const {
    // A plain QWidget subclass does not paint a style sheet's background without this attribute.
    widget.setAttribute(Qt::WA_StyledBackground);
    // Selecting by name keeps the card's background and border off its child widgets; the name
    // must be set first.
    widget.setStyleSheet(sheetFor(QLatin1Char('#') + widget.objectName()));
}

void setTextColor(QWidget& widget, const QColor& color) {
    // The colour goes through the palette, which leaves the widget's style sheet alone. Without a
    // colour group named, it holds for the disabled state too.
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    widget.setPalette(palette);
}

namespace kit_styles {

const ButtonStyle& primaryButton() {
    static const ButtonStyle style = [] {
        const QColor primary = themeColor(scheme().primary);
        ButtonStyle s = pill(primary, themeColor(scheme().onPrimary));
        // darker(110) divides the brightness by 1.1, so 220 becomes 200; lighter(140) multiplies
        // it by 1.4, so 100 becomes 140.
        s.hover = primary.darker(110);
        s.disabledBackground = primary.lighter(140);
        s.focus = ButtonStyle::Focus::OnFill;
        return s;
    }();
    return style;
}

const ButtonStyle& loginButton() {
    static const ButtonStyle style = [] {
        const QColor primary = themeColor(scheme().primary);
        ButtonStyle s;
        s.background = primary;
        s.radius = 22;
        s.hover = primary.darker(110);
        s.disabledBackground = primary.lighter(130);
        s.focus = ButtonStyle::Focus::OnFill;
        return s;
    }();
    return style;
}

const ButtonStyle& outlinedButton() {
    static const ButtonStyle style = [] {
        // Transparent is a valid colour, so the sheet states a clear background instead of leaving
        // it out.
        ButtonStyle s = pill(Qt::transparent, themeColor(scheme().primary));
        s.outline = themeColor(scheme().outline);
        s.hover = themeColor(applicationTheme().hoverColor);
        return s;
    }();
    return style;
}

const ButtonStyle& raisedButton() {
    static const ButtonStyle style = [] {
        const QColor container = themeColor(scheme().surfaceContainerLow);
        ButtonStyle s = pill(container, themeColor(scheme().primary));
        s.hover = container.darker(105);
        s.disabledText = themeColor(scheme().outline);
        return s;
    }();
    return style;
}

const ButtonStyle& textButton() {
    static const ButtonStyle style = [] {
        ButtonStyle s;
        // An invalid colour makes sheetFor skip the background altogether.
        s.background = QColor();
        s.text = themeColor(scheme().primary);
        s.padding = QStringLiteral("8px 12px");
        s.disabledText = themeColor(scheme().outline);
        return s;
    }();
    return style;
}

ButtonStyle roundPrimaryButton(int side) {
    ButtonStyle s;
    s.background = themeColor(scheme().primary);
    // Half the side makes a square button a circle: 56 gives 28. The caller must give the button
    // that size.
    s.radius = side / 2;
    s.pressed = themeColor(scheme().primaryContainer);
    s.focus = ButtonStyle::Focus::OnFill;
    return s;
}

const ButtonStyle& settingsIconButton() {
    static const ButtonStyle style = [] {
        ButtonStyle s;
        s.radius = 18;
        s.hover = themeColor(applicationTheme().hoverColor);
        // A valid, fully clear colour, so the :disabled rule is written and shows no fill.
        s.disabledBackground = Qt::transparent;
        s.focus = ButtonStyle::Focus::AnyFocusAsHover;
        return s;
    }();
    return style;
}

const ButtonStyle& titleBarButton() {
    static const ButtonStyle style = [] {
        ButtonStyle s;
        // A shade of the bar's own colour, whatever that colour is.
        s.hover = QColor(0, 0, 0, 20);
        s.pressed = QColor(0, 0, 0, 40);
        s.focus = ButtonStyle::Focus::AsHover;
        return s;
    }();
    return style;
}

const ButtonStyle& bareIconButton() {
    static const ButtonStyle style = [] {
        ButtonStyle s;
        s.background = QColor();
        s.radius = 4;
        return s;
    }();
    return style;
}

const RowStyle& contactRow() {
    static const RowStyle style = [] {
        const CalvoroTheme& theme = applicationTheme();
        RowStyle s;
        // These sizes are in pixels, while the history and voicemail rows use points, so the same
        // number does not mean the same height there.
        s.name = cardFont(20);
        s.label = cardFont(14);
        s.body = cardFont(16);
        s.textColor = theme.colorScheme.onSurface;
        s.mutedColor = theme.colorScheme.onSurfaceVariant;
        s.cardColor = theme.colorScheme.surface;
        s.selectedColor = theme.colorScheme.surfaceContainerHigh;
        s.divider = theme.colorScheme.outlineVariant;
        s.iconColor = theme.iconColor;
        s.phone = theme.roles.accept;
        s.synced = theme.roles.synced;
        s.unsynced = theme.roles.unsynced;
        s.padding = 8;
        s.gap = 10;
        s.avatar = 40;
        s.avatarRadius = 48;
        s.iconSize = 20;
        s.buttonBox = 32;
        s.lineHeight = 36;
        return s;
    }();
    return style;
}

const RowStyle& historyRow() {
    static const RowStyle style = [] {
        const CalvoroTheme& theme = applicationTheme();
        RowStyle s;
        s.header = pointFont(theme.fontFamily, 14, 700);
        s.name = pointFont(theme.fontFamily, 16, 700);
        // Weight 400 is regular and 700 bold; header and name stand out by weight as well as size.
        s.body = pointFont(theme.fontFamily, 12, 400);
        s.label = pointFont(theme.fontFamily, 12, 400);
        s.primary = theme.colorScheme.primary;
        s.textColor = theme.colorScheme.onSurface;
        s.mutedColor = theme.colorScheme.onSurfaceVariant;
        s.cardColor = theme.colorScheme.surfaceContainerLow;
        s.headerHeight = 34;
        s.height = 64;
        s.margin = 8;
        s.radius = 10;
        s.avatar = 30; // the outcome's icon
        s.iconSize = 20;
        return s;
    }();
    return style;
}

const RowStyle& voicemailRow() {
    static const RowStyle style = [] {
        const CalvoroTheme& theme = applicationTheme();
        RowStyle s;
        s.name = pointFont(theme.fontFamily, 15, 700);
        s.body = pointFont(theme.fontFamily, 13, 400);
        s.italic = pointFont(theme.fontFamily, 13, 400, true);
        // The mood takes an emoji family instead of the theme's; where it is not installed, Qt
        // picks a substitute.
        s.mood = pointFont(QStringLiteral("Noto Color Emoji"), 13, 400);
        s.textColor = theme.colorScheme.onSurface;
        s.mutedColor = theme.colorScheme.onSurfaceVariant;
        s.cardColor = theme.colorScheme.surfaceContainerLow;
        s.primary = theme.colorScheme.primary;
        s.phone = theme.roles.accept;
        s.alert = theme.roles.notListened;
        s.track = theme.colorScheme.surfaceContainerHighest;
        s.margin = 8;
        s.padding = 12;
        s.radius = 12;
        s.avatar = 40;
        s.controlSize = 25;
        s.lineHeight = 22;
        return s;
    }();
    return style;
}

const CardStyle& settingsCard() {
    // The empty third value is the outline, so the sheet gets no border.
    static const CardStyle style{themeColor(scheme().surfaceContainerLow), 12, {}};
    return style;
}

CardStyle floatingPanel(int radius) {
    // Returned by value, as the radius can differ from call to call.
    return CardStyle{themeColor(scheme().surfaceContainerLowest), radius, {}};
}

const CardStyle& fieldBox() {
    static const CardStyle style{themeColor(scheme().surface), 4, themeColor(scheme().outline)};
    return style;
}

} // namespace kit_styles

} // namespace calvoro
