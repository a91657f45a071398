/*
 * Brings the theme's colours and fonts, the tinted icons and the translations together on one
 * page. Fonts are loaded first, then one band of icons per tint is painted from the top, the text
 * lines follow below, and the page is saved when painting has ended. The automatic checks cover
 * only the saving and the font family.
 */
#include "app/i18n/l10n.h"
#include "app/theme/calvoro_themes.h"
#include "app/theme/svg_icon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontInfo>
#include <QPainter>

#include <gtest/gtest.h>

using namespace calvoro;

namespace {

// Draws every icon in a few tints and one Nunito line per language, and saves the page
// beside the test program for a person to look at (ui_screenshots/icons_and_texts.png).
TEST(UiScreenshot, TintedIconsAndOneNunitoLinePerLanguage) {
    CalvoroThemes::loadFonts();
    const CalvoroTheme theme = CalvoroThemes::buildTheme();
    const QColor tints[] = {QColor::fromRgba(0xFF2D3436), QColor::fromRgba(theme.colorScheme.primary),
                            QColor::fromRgba(0xFFD63031), QColor::fromRgba(0xFFFCFCFC)};

    constexpr int cell = 36;
    constexpr int columns = 14;
    // Rounds up, so a partly filled last row gets its space: 41 icons in 14 columns give (41 + 13)
    // / 14 = 3 rows.
    const int iconRows = int((kSvgIconCount + columns - 1) / columns);
    const int width = columns * cell + 16;
    // With 3 rows and 4 tints the text starts at 8 + 3 * 4 * 36 + 8 = 448.
    const int textTop = 8 + iconRows * std::size(tints) * cell + 8;
    QImage page(width, textTop + 3 * 34 + 8, QImage::Format_ARGB32);
    page.fill(QColor::fromRgba(theme.colorScheme.surface));

    QPainter painter(&page);
    for (std::size_t t = 0; t < std::size(tints); ++t) {
        const QRect band(0, 8 + int(t) * iconRows * cell, width, iconRows * cell);
        if (tints[t] == QColor::fromRgba(0xFFFCFCFC))
            painter.fillRect(band, QColor::fromRgba(theme.drawerBackground)); // white on the drawer
        for (std::size_t i = 0; i < kSvgIconCount; ++i) {
            const QImage icon = SVGIconExtension::getValue(allSvgIcons()[i], {.color = tints[t]});
            // Centres the 25 pixel icon in its 36 pixel cell; the integer division leaves 5 pixels
            // before it and 6 after.
            const int x = 8 + int(i % columns) * cell + (cell - 25) / 2;
            const int y = band.top() + int(i / columns) * cell + (cell - 25) / 2;
            painter.drawImage(QPoint(x, y), icon);
        }
    }

    QFont font = theme.textTheme.bodyLarge.font();
    font.setPixelSize(18);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(theme.colorScheme.onSurface));
    // fontInfo tells which font is really used, so a silent fallback shows up. It needs the active
    // painter, but the check waits until the end so that the page is saved even when the font is
    // wrong.
    const QString family = painter.fontInfo().family();
    int y = textTop;
    for (const QLocale::Language language : {QLocale::French, QLocale::English, QLocale::German}) {
        const L10n& texts = lookupL10n(QLocale(language));
        const QString line = texts.languageCode() + QStringLiteral(": ") +
                             texts.welcomeToCalvoro(QStringLiteral("Zoë Müller")) + QStringLiteral(" · ") +
                             texts.keyboard() + QStringLiteral(" · ") + texts.close();
        painter.drawText(QRect(8, y, width - 16, 30), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += 34;
    }
    // Ends painting explicitly, because the painter would otherwise still be active on the page
    // while it is saved.
    painter.end();

    const QDir dir(QCoreApplication::applicationDirPath());
    dir.mkpath(QStringLiteral("ui_screenshots"));
    const QString file = dir.filePath(QStringLiteral("ui_screenshots/icons_and_texts.png"));
    ASSERT_TRUE(page.save(file)) << file.toStdString();
    std::cout << "screenshot: " << file.toStdString() << std::endl;

    EXPECT_EQ(family, QStringLiteral("Nunito"));
}

} // namespace
