/*
 * Checks the built theme (colours, component metrics, text styles, style sheet fragments and
 * bundled fonts) and the width rules that choose a layout. Expected values are written out as
 * literals, so a changed colour or size has to be changed here as well. The layout tests call each
 * rule with plain numbers at its boundary, then through widgets, where the size must come from the
 * enclosing window. Those windows are never shown: resize() on a hidden widget updates its size at
 * once, which is all the rules read.
 */
#include "app/theme/calvoro_themes.h"
#include "app/theme/responsive_utils.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QResource>
#include <QWidget>

#include <gtest/gtest.h>

using namespace calvoro;

namespace {

// The pointers refer into the argument, so it must outlive the result; do not pass a member of a
// temporary theme. labelMedium is left out because it is optional and has its own check.
std::vector<const TextStyle*> stylesOf(const TextTheme& t) {
    return {&t.displayLarge,  &t.displayMedium, &t.displaySmall, &t.headlineLarge, &t.headlineMedium,
            &t.headlineSmall, &t.titleLarge,    &t.titleMedium,  &t.titleSmall,    &t.bodyLarge,
            &t.bodyMedium,    &t.bodySmall,     &t.labelLarge,   &t.labelSmall};
}

TEST(CalvoroThemes, SchemeIsTheGeneratedOneWithThreeOverrides) {
    const CalvoroTheme theme = CalvoroThemes::buildTheme();
    EXPECT_EQ(theme.colorScheme.primary, 0xFF0984E3u);
    // Colours are 0xAARRGGBB. The leading C8 is an alpha of 200 out of 255, so this red is partly
    // transparent, unlike the other two overrides.
    EXPECT_EQ(theme.colorScheme.error, 0xC8D63031u);
    EXPECT_EQ(theme.colorScheme.onSurface, 0xFF2D3436u);
    // The generated roles stand untouched; the generator's own primary is a darker blue.
    EXPECT_NE(kGeneratedLightScheme.primary, 0xFF0984E3u);
    EXPECT_EQ(theme.colorScheme.secondary, kGeneratedLightScheme.secondary);
    EXPECT_EQ(theme.colorScheme.surface, kGeneratedLightScheme.surface);
    // fromRgba keeps the alpha byte of the number, so the palette entry has to match in opacity
    // too.
    EXPECT_EQ(theme.palette.color(QPalette::Highlight), QColor::fromRgba(0xFF0984E3));
    EXPECT_EQ(theme.palette.color(QPalette::WindowText), QColor::fromRgba(0xFF2D3436));
}

// Compares two separate builds, so a value that depends on an earlier call or on changing state
// would show up here.
TEST(CalvoroThemes, EveryBuildGivesTheSameTheme) {
    const CalvoroTheme a = CalvoroThemes::buildTheme();
    const CalvoroTheme b = CalvoroThemes::buildTheme();
    EXPECT_EQ(a.styleSheet(), b.styleSheet());
    EXPECT_EQ(a.palette, b.palette);
    EXPECT_EQ(a.textTheme.bodyMedium.font(), b.textTheme.bodyMedium.font());
}

TEST(CalvoroThemes, MetricsAndColoursOfTheComponents) {
    const CalvoroTheme t = CalvoroThemes::buildTheme();
    EXPECT_TRUE(t.material3);
    // The primary colour with alpha 0x19, 25 of 255, which is a tint of about a tenth.
    EXPECT_EQ(t.hoverColor, 0x190984E3u);
    EXPECT_EQ(t.focusColor, 0x190984E3u);
    EXPECT_EQ(t.iconColor, 0xFFDFE6E9u);
    EXPECT_TRUE(t.scrollbar.thumbAlwaysVisible);
    EXPECT_EQ(t.scrollbar.crossAxisMargin, 5);
    // Alpha 0 means nothing is painted. The selected switch has a clear thumb on a filled track,
    // and the unselected one the reverse, so the outline colour is what marks its track.
    EXPECT_EQ(t.switchTheme.thumb.selected, 0x00000000u);
    EXPECT_EQ(t.switchTheme.thumb.unselected, 0xC8636E72u);
    EXPECT_EQ(t.switchTheme.track.selected, 0xFF0984E3u);
    EXPECT_EQ(t.switchTheme.track.unselected, 0x00000000u);
    EXPECT_EQ(t.switchTheme.trackOutline.selected, 0xFF0984E3u);
    EXPECT_EQ(t.switchTheme.trackOutline.unselected, 0xC8636E72u);
    EXPECT_EQ(t.radioFill.selected, 0xFF0984E3u);
    EXPECT_EQ(t.radioFill.unselected, 0xC8636E72u);
    EXPECT_EQ(t.dataTable.cornerRadius, 5);
    EXPECT_EQ(t.dataTable.headingText.size, 15);
    EXPECT_EQ(t.dataTable.headingText.weight, 700);
    EXPECT_EQ(t.dataTable.headingText.family, QStringLiteral("Nunito"));
    EXPECT_EQ(t.drawerBackground, 0xFF2D3436u);
    EXPECT_EQ(t.appBar.background, 0xFF0984E3u);
    EXPECT_EQ(t.appBar.iconColor, 0xFFFCFCFCu);
    EXPECT_EQ(t.appBar.titleText.size, 25);
    EXPECT_EQ(t.appBar.titleText.color, 0xFFFCFCFCu);
    // The fragments carry those colours in Qt's notation.
    EXPECT_TRUE(t.styleSheets.appBar.contains(QStringLiteral("rgba(9, 132, 227, 255)")));
    EXPECT_TRUE(t.styleSheets.sideDrawer.contains(QStringLiteral("rgba(45, 52, 54, 255)")));
    // The alpha goes last and stays on the 0 to 255 scale: 0xC8636E72 splits into C8, 63, 6E and
    // 72, written as 99, 110, 114 and 200.
    EXPECT_TRUE(t.styleSheets.switchToggle.contains(QStringLiteral("rgba(99, 110, 114, 200)")));
    EXPECT_TRUE(t.styleSheet().contains(t.styleSheets.scrollBar));
}

// The fallback styles name Inter and the built theme has to replace the family in each listed
// style, while values such as size and weight are checked on the result.
TEST(CalvoroThemes, TextStylesTakeTheThemesFamily) {
    const TextTheme& fallback = CalvoroThemes::fallbackTextTheme();
    const CalvoroTheme theme = CalvoroThemes::buildTheme();
    for (const TextStyle* s : stylesOf(fallback))
        EXPECT_EQ(s->family, QStringLiteral("Inter"));
    for (const TextStyle* s : stylesOf(theme.textTheme))
        EXPECT_EQ(s->family, QStringLiteral("Nunito"));
    EXPECT_FALSE(theme.textTheme.labelMedium.has_value());
    EXPECT_EQ(theme.textTheme.headlineLarge.size, 32);
    EXPECT_EQ(theme.textTheme.headlineLarge.weight, 600);
    // An exact comparison, so the field has to hold the double -0.15; the same value rounded to a
    // float would not be equal.
    EXPECT_EQ(theme.textTheme.bodyLarge.letterSpacing, -0.15);
    // Having no colour differs from being black: displayLarge leaves the choice open, while
    // bodySmall sets opaque black.
    EXPECT_FALSE(theme.textTheme.displayLarge.color.has_value());
    EXPECT_EQ(theme.textTheme.bodySmall.color, 0xFF000000u);
}

TEST(CalvoroThemes, NunitoIsLoadedAndIsTheThemesFamily) {
    const QStringList families = CalvoroThemes::loadFonts();
    ASSERT_TRUE(families.contains(QStringLiteral("Nunito"))) << families.join(u',').toStdString();
    EXPECT_EQ(CalvoroThemes::loadFonts(), families); // loaded once
    const CalvoroTheme theme = CalvoroThemes::buildTheme();
    // A QFont only states a request. QFontInfo reports the font that was matched, so a silent
    // substitution for a family that failed to load is caught here.
    EXPECT_EQ(QFontInfo(theme.textTheme.bodyMedium.font()).family(), QStringLiteral("Nunito"));
    const QFont bold = theme.dataTable.headingText.font();
    EXPECT_EQ(QFontInfo(bold).family(), QStringLiteral("Nunito"));
    // Asks for the matched weight, which shows that the bold request was met by a bold face and
    // not by the regular one.
    EXPECT_EQ(QFontInfo(bold).weight(), 700);
    // Every face is registered from the resource's bytes in place, which needs them
    // stored uncompressed (else each font is unpacked onto the heap for good).
    for (const char* face : {"Regular", "Italic", "Medium", "SemiBold", "Bold"}) {
        const QResource resource(QStringLiteral(":/assets/fonts/Nunito-%1.ttf").arg(QLatin1String(face)));
        ASSERT_TRUE(resource.isValid()) << face;
        EXPECT_EQ(resource.compressionAlgorithm(), QResource::NoCompression) << face;
    }
}

// The limit itself does not count as column mode. The 784.5 case also shows that the width is not
// cut to a whole number, which would give 784 and the opposite answer.
TEST(CalvoroThemes, ColumnModeAbove784) {
    EXPECT_FALSE(CalvoroThemes::isColumnMode(784));
    EXPECT_TRUE(CalvoroThemes::isColumnMode(784.5));
    EXPECT_FALSE(CalvoroThemes::isColumnMode(400));

    QWidget window;
    window.resize(785, 600);
    // Declared after its parent, so it is destroyed first and leaves the parent's child list. In
    // the other order the parent would try to delete an object on the stack.
    QWidget child(&window);
    child.resize(100, 100);
    EXPECT_TRUE(CalvoroThemes::isColumnMode(child)); // the window's width, not the widget's
    window.resize(784, 600);
    EXPECT_FALSE(CalvoroThemes::isColumnMode(child));
}

// Here the limit belongs to the wider side: 905 is no longer mobile, and 904.9 must not be rounded
// up to it.
TEST(ResponsiveUtils, MobileBelow905) {
    EXPECT_TRUE(ResponsiveUtils::isMobile(904.9));
    EXPECT_FALSE(ResponsiveUtils::isMobile(905));
    QWidget window;
    window.resize(904, 700);
    EXPECT_TRUE(ResponsiveUtils::isMobile(window));
    window.resize(905, 700);
    EXPECT_FALSE(ResponsiveUtils::isMobile(window));
}

struct TabletCase {
    QSizeF size;
    bool landscape;
    bool portrait;
};

// GoogleTest finds this by the argument's type and prints a failing case as its size, such as
// 1400x905, instead of as raw bytes.
void PrintTo(const TabletCase& c, std::ostream* os) {
    *os << c.size.width() << "x" << c.size.height();
}

class TabletSizes : public testing::TestWithParam<TabletCase> {};

TEST_P(TabletSizes, ShortestSideFrom905To1239ByOrientation) {
    const TabletCase& c = GetParam();
    EXPECT_EQ(ResponsiveUtils::isLandscapeTablet(c.size), c.landscape);
    EXPECT_EQ(ResponsiveUtils::isPortraitTablet(c.size), c.portrait);
}

// The shorter side must be at least 905 and below 1239, and the longer side has no limit in these
// cases: 1400 by 905 is a tablet, 1600 by 1239 is not. Orientation then picks one of the two
// answers, and a square counts as portrait.
INSTANTIATE_TEST_SUITE_P(
    ResponsiveUtils, TabletSizes,
    testing::Values(TabletCase{{1400, 905}, true, false}, TabletCase{{905, 1400}, false, true},
                    TabletCase{{1600, 1239}, false, false}, TabletCase{{1239, 1600}, false, false},
                    TabletCase{{1300, 1238.5}, true, false}, TabletCase{{1400, 904.5}, false, false},
                    TabletCase{{1000, 1000}, false, true}));

TEST(ResponsiveUtils, ContextHelpersReadTheWindow) {
    QWidget window;
    window.resize(1300, 1000);
    QWidget child(&window);
    // Chosen to give other answers than the window. Read from the child, the width would be 10 and
    // the shortest side 10, far below 905, so the landscape check would fail.
    child.resize(10, 20);
    EXPECT_EQ(ContextExtensionss::width(child), 1300);
    EXPECT_EQ(ContextExtensionss::mediaQueryShortestSide(child), 1000);
    EXPECT_TRUE(ResponsiveUtils::isLandscapeTablet(child));
    EXPECT_FALSE(ResponsiveUtils::isPortraitTablet(child));
}

} // namespace
