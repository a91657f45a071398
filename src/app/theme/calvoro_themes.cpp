/*
 * Builds the application's look as one plain value and registers the bundled fonts. buildTheme
 * fills the colours, metrics and text styles first, then derives a QPalette through paletteOf and
 * style-sheet text through fillStyleSheets. Both are snapshots, so changing a colour in a finished
 * theme changes neither. The text styles start as a shared constant set, which buildTheme copies
 * before it puts in its own family. loadFonts keeps its state between calls and works apart from
 * the theme: buildTheme names a family without checking that it is loaded.
 */
#include "app/theme/calvoro_themes.h"

#include "app/theme/responsive_utils.h"
#include "base/log.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QResource>

namespace calvoro {
namespace {

// Same value as CalvoroThemes::kSeedColor, and kHover repeats its red, green and blue. None is
// computed from another, so a new primary means editing all three.
constexpr QRgb kPrimary = 0xFF0984E3;
constexpr QRgb kError = 0xC8D63031;
constexpr QRgb kOnSurface = 0xFF2D3436;
constexpr QRgb kHover = 0x190984E3; // the primary at alpha 25
constexpr QRgb kLightGrey = 0xFFDFE6E9;
constexpr QRgb kMutedGrey = 0xC8636E72;
constexpr QRgb kWhite = 0xFFFCFCFC;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kTransparent = 0x00000000;
constexpr QRgb kGreen = 0xFF00B894;
constexpr QRgb kRed = 0xFFD63031;
constexpr QRgb kMaterialGreen = 0xFF4CAF50;
constexpr QRgb kInactiveGrey = 0xFFB2BEC3;
constexpr QRgb kGrey = 0xFF636E72;
constexpr QRgb kOrange = 0xFFFF760B;
constexpr QRgb kAmber = 0xFFFF9800;
constexpr QRgb kFaintGrey = 0xFFA0A0A4;
constexpr QRgb kPureWhite = 0xFFFFFFFF;
constexpr QRgb kScrim = 0x8A000000; // black at 54 %
const QString kNunito = QStringLiteral("Nunito");

// Leaving out the colour gives black, while passing std::nullopt leaves it unset: style(600) is
// black, but displayLarge below carries no colour.
TextStyle style(int weight, std::optional<qreal> letterSpacing = std::nullopt,
                std::optional<qreal> size = std::nullopt, std::optional<QRgb> color = kBlack) {
    return TextStyle{QStringLiteral("Inter"), weight, size, letterSpacing, color};
}

// A style added to TextTheme must join this list too, or it keeps the family Inter. labelMedium
// stands apart because it is optional; when empty it stays empty.
void setFamily(TextTheme& theme, const QString& family) {
    for (TextStyle* s : {&theme.displayLarge, &theme.displayMedium, &theme.displaySmall, &theme.headlineLarge,
                         &theme.headlineMedium, &theme.headlineSmall, &theme.titleLarge, &theme.titleMedium,
                         &theme.titleSmall, &theme.bodyLarge, &theme.bodyMedium, &theme.bodySmall,
                         &theme.labelLarge, &theme.labelSmall})
        s->family = family;
    if (theme.labelMedium) theme.labelMedium->family = family;
}

// Writes alpha as 0 to 255, as qAlpha gives it: 0xC8636E72 becomes rgba(99, 110, 114, 200).
QString css(QRgb color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(qRed(color))
        .arg(qGreen(color))
        .arg(qBlue(color))
        .arg(qAlpha(color));
}

QPalette paletteOf(const GeneratedColorScheme& scheme) {
    QPalette palette;
    const auto both = [&](QPalette::ColorRole role, QRgb color) {
        palette.setColor(QPalette::Active, role, QColor::fromRgba(color));
        palette.setColor(QPalette::Inactive, role, QColor::fromRgba(color));
        // Material's disabled content: the same colour at 38 % opacity.
        QColor disabled = QColor::fromRgba(color);
        // Multiplies the colour's own alpha instead of replacing it: an opaque colour ends near 97
        // of 255, one at alpha 200 near 76.
        disabled.setAlphaF(disabled.alphaF() * 0.38f);
        palette.setColor(QPalette::Disabled, role, disabled);
    };
    both(QPalette::Window, scheme.surface);
    both(QPalette::WindowText, scheme.onSurface);
    both(QPalette::Base, scheme.surfaceContainerLowest);
    both(QPalette::AlternateBase, scheme.surfaceContainerLow);
    both(QPalette::Text, scheme.onSurface);
    both(QPalette::PlaceholderText, scheme.onSurfaceVariant);
    both(QPalette::Button, scheme.surfaceContainerLow);
    both(QPalette::ButtonText, scheme.primary);
    both(QPalette::BrightText, scheme.error);
    both(QPalette::Highlight, scheme.primary);
    both(QPalette::HighlightedText, scheme.onPrimary);
    both(QPalette::Link, scheme.primary);
    both(QPalette::LinkVisited, scheme.primary);
    both(QPalette::ToolTipBase, scheme.inverseSurface);
    both(QPalette::ToolTipText, scheme.onInverseSurface);
    both(QPalette::Light, scheme.surfaceBright);
    both(QPalette::Midlight, scheme.surfaceContainerHigh);
    both(QPalette::Mid, scheme.outlineVariant);
    both(QPalette::Dark, scheme.outline);
    both(QPalette::Shadow, scheme.shadow);
    return palette;
}

// Gives bare declarations, which the caller wraps in a selector and braces. An unset size or
// colour writes nothing, and letter spacing is not carried over.
QString fontCss(const TextStyle& s) {
    QString text = QStringLiteral("font-family: \"%1\"; font-weight: %2;").arg(s.family).arg(s.weight);
    if (s.size) text += QStringLiteral(" font-size: %1pt;").arg(*s.size);
    if (s.color) text += QStringLiteral(" color: %1;").arg(css(*s.color));
    return text;
}

// Turns theme fields into text, so it must run after the component colours and metrics, the hover
// and the focus colour are set.
void fillStyleSheets(CalvoroTheme& t) {
    const auto& sw = t.switchTheme;
    t.styleSheets.switchToggle =
        QStringLiteral(
            "QCheckBox[class=\"switch\"]::indicator { width: 36px; height: 20px; border-radius: 10px;"
            " border: 2px solid %1; background: %2; }\n"
            "QCheckBox[class=\"switch\"]::indicator:checked { border-color: %3; background: %4; }\n")
            .arg(css(sw.trackOutline.unselected), css(sw.track.unselected), css(sw.trackOutline.selected),
                 css(sw.track.selected));
    // The width excludes the border: 14 + 2 * 2 = 18 pixels across, so a radius of 9 makes a
    // circle.
    t.styleSheets.radioButton =
        QStringLiteral("QRadioButton::indicator { width: 14px; height: 14px; border-radius: 9px;"
                       " border: 2px solid %1; background: transparent; }\n"
                       "QRadioButton::indicator:checked { border-color: %2; background: %2; }\n")
            .arg(css(t.radioFill.unselected), css(t.radioFill.selected));
    // The bar is 8 pixels plus a margin on each side: a margin of 5 makes it 18 wide and leaves
    // the handle 8, whose radius of 4 gives round ends. The zero-sized lines remove the arrow
    // buttons.
    t.styleSheets.scrollBar =
        QStringLiteral("QScrollBar:vertical { background: transparent; width: %1px; margin: 0; }\n"
                       "QScrollBar:horizontal { background: transparent; height: %1px; margin: 0; }\n"
                       "QScrollBar::handle:vertical { background: %2; border-radius: 4px; min-height: 24px;"
                       " margin: 0 %3px; }\n"
                       "QScrollBar::handle:horizontal { background: %2; border-radius: 4px; min-width: 24px;"
                       " margin: %3px 0; }\n"
                       "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n")
            .arg(8 + 2 * t.scrollbar.crossAxisMargin)
            .arg(css(t.scrollbar.thumbColor))
            .arg(t.scrollbar.crossAxisMargin);
    // The first arg fills %1; the second call puts its three strings into the lowest places left,
    // %2 to %4. The item rules match every item view, not tables alone, and as the later of two
    // equal rules focus wins over hover.
    t.styleSheets.table = QStringLiteral("QTableView { border-radius: %1px; }\n"
                                         "QHeaderView::section { %2 }\n"
                                         "QAbstractItemView::item:hover { background: %3; }\n"
                                         "QAbstractItemView::item:focus { background: %4; }\n")
                              .arg(t.dataTable.cornerRadius)
                              .arg(fontCss(t.dataTable.headingText), css(t.hoverColor), css(t.focusColor));
    t.styleSheets.appBar =
        QStringLiteral("#appBar { background: %1; }\n"
                       "#appBar QLabel { %2 }\n"
                       "#appBar QToolButton { color: %3; }\n")
            .arg(css(t.appBar.background), fontCss(t.appBar.titleText), css(t.appBar.iconColor));
    t.styleSheets.sideDrawer =
        QStringLiteral("#sideDrawer { background: %1; }\n").arg(css(t.drawerBackground));
}

} // namespace

QFont TextStyle::font() const {
    QFont font(family);
    font.setWeight(static_cast<QFont::Weight>(weight));
    if (size) font.setPointSizeF(*size);
    if (letterSpacing) font.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    return font;
}

QString CalvoroTheme::styleSheet() const {
    return styleSheets.switchToggle + styleSheets.radioButton + styleSheets.scrollBar + styleSheets.table +
           styleSheets.appBar + styleSheets.sideDrawer;
}

const TextTheme& CalvoroThemes::fallbackTextTheme() {
    static const TextTheme theme{
        .displayLarge = style(700, std::nullopt, std::nullopt, std::nullopt),
        .displayMedium = style(600, 0.4),
        .displaySmall = style(600, 0.4),
        .headlineLarge = style(600, std::nullopt, 32),
        .headlineMedium = style(600),
        .headlineSmall = style(600, 0.4),
        .titleLarge = style(600),
        .titleMedium = style(500, 0.15),
        .titleSmall = style(500, 0.1),
        .bodyLarge = style(500, -0.15),
        .bodyMedium = style(500, 0.25),
        .bodySmall = style(500, 0.4),
        .labelLarge = style(500, 0.1),
        .labelMedium = std::nullopt,
        .labelSmall = style(500, 0.5),
    };
    return theme;
}

CalvoroTheme CalvoroThemes::buildTheme() {
    // Plain members such as hoverColor start with no defined value here, so a field added to
    // CalvoroTheme without an initialiser must be set below.
    CalvoroTheme t;
    t.colorScheme = kGeneratedLightScheme;
    // These overrides must come before paletteOf, which reads all three, for instance primary for
    // highlights and links.
    t.colorScheme.primary = kPrimary;
    t.colorScheme.error = kError;
    t.colorScheme.onSurface = kOnSurface;
    t.fontFamily = kNunito;
    t.hoverColor = kHover;
    t.focusColor = kHover;
    t.iconColor = kLightGrey;
    t.textTheme = fallbackTextTheme();
    setFamily(t.textTheme, t.fontFamily);
    t.scrollbar = {true, kLightGrey, 5};
    // In order thumb, track and outline, each as {selected, unselected}: switched off, the track
    // is transparent inside a muted grey outline; switched on, both take the primary.
    t.switchTheme = {{kTransparent, kMutedGrey}, {kPrimary, kTransparent}, {kPrimary, kMutedGrey}};
    t.radioFill = {kPrimary, kMutedGrey};
    t.dataTable = {5, TextStyle{t.fontFamily, 700, 15, std::nullopt, kLightGrey}};
    t.drawerBackground = kOnSurface;
    t.appBar = {kPrimary, kWhite, TextStyle{t.fontFamily, 400, 25, std::nullopt, kWhite}};
    t.roles = ColorRoles{
        .accept = kGreen,
        .hangUp = kRed,
        .hold = kPrimary,
        .resume = kGreen,
        .disabled = kInactiveGrey,
        .photoFill = kOnSurface,
        .onPhotoFill = kWhite,
        .notListened = kRed,
        .synced = kPrimary,
        .unsynced = kOrange,
        .answered = kMaterialGreen,
        .failed = kRed,
        .callBack = kMaterialGreen,
        .onCallBack = kPureWhite,
        .raised = kWhite,
        .muted = kGrey,
        .warning = kAmber,
        .faint = kFaintGrey,
        .scrim = kScrim,
        .ribbon = kPrimary,
        .brandGradient = {kOnSurface, kPrimary},
    };
    // Stores by the enumerator's number, so the calls may come in any order. These sizes are
    // pixels, unlike TextStyle's points. A role with no call keeps a size of 0 and weight 500.
    const auto text = [&t](TextRole role, int pixelSize, int weight) {
        t.textRoles[std::size_t(role)] = {pixelSize, weight};
    };
    text(TextRole::brand, 35, 700);
    text(TextRole::display, 30, 500);
    text(TextRole::greeting, 28, 700);
    text(TextRole::headline, 25, 500);
    text(TextRole::pageTitle, 22, 600);
    text(TextRole::heading, 20, 500);
    text(TextRole::label, 16, 500);
    text(TextRole::labelStrong, 16, 600);
    text(TextRole::body, 15, 500);
    text(TextRole::bodyStrong, 15, 600);
    text(TextRole::caption, 13, 500);
    text(TextRole::fieldError, 12, 500);
    text(TextRole::small, 11, 500);
    text(TextRole::ribbon, 10, 900);
    t.palette = paletteOf(t.colorScheme);
    fillStyleSheets(t);
    return t;
}

bool CalvoroThemes::isColumnMode(qreal width) {
    return width > kColumnModeMinWidth;
}

// Measures the window the widget sits in, not the widget: a 300 wide field in an 800 wide window
// is in column mode.
bool CalvoroThemes::isColumnMode(const QWidget& widget) {
    return isColumnMode(ContextExtensionss::width(widget));
}

QStringList CalvoroThemes::loadFonts() {
    static QStringList families;
    static bool loaded = false;
    if (loaded) return families;
    // Checked before loaded is set, so a call made too early returns an empty list and a later one
    // can still load the fonts.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        Log::warning(logcat::ui(), QStringLiteral("fonts need a GUI application; Nunito is not loaded yet"));
        return {};
    }
    // Set before the loop, so a file that fails is not tried again by later calls.
    loaded = true;
    for (const char* file : {"Regular", "Italic", "Medium", "SemiBold", "Bold"}) {
        const QString path = QStringLiteral(":/assets/fonts/Nunito-%1.ttf").arg(QLatin1String(file));
        // Given by file name, Qt would keep a copy of each font read from the resource,
        // and FreeType one more of each face it opens. The resource is stored
        // uncompressed, so the font database and FreeType share its bytes in place.
        const QResource resource(path);
        // data() points into the resource, not into the QResource object, so the bytes outlive
        // this turn of the loop; the resource must stay registered while the fonts are in use.
        // Compressed data would reach the font database still packed, so such a file goes by path
        // instead.
        const int id = resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression
                           ? QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                                 reinterpret_cast<const char*>(resource.data()), qsizetype(resource.size())))
                           : QFontDatabase::addApplicationFont(path);
        if (id < 0) {
            Log::warning(logcat::ui(), QStringLiteral("font %1 could not be loaded").arg(path));
            continue;
        }
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
            // Several files can report the same family, so each name is kept once, in the order
            // first seen.
            if (!families.contains(family)) families << family;
        }
    }
    return families;
}

} // namespace calvoro
