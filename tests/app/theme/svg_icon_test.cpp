/*
 * Checks the mapping from SVGIcon values to resource files and the pictures rendered from them.
 * coverageOf counts pixels by coverage and tint, so the tests judge shape and colour without a
 * reference image. The SvgFiles fixture writes small documents into a temporary directory and
 * hands their paths to renderFile, which lets geometry and failures be tested with known content.
 * Where logging matters, a LogCapture is opened before the rendering and searched through
 * captured.
 */
#include "app/theme/svg_icon.h"

#include "base/log.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace calvoro;

namespace {

struct Coverage {
    int covered = 0;     // alpha above zero
    int transparent = 0; // alpha zero, and nothing else
    int wrongColour = 0; // covered, but another colour than the asked one
    int dirtyClear = 0;  // alpha zero with colour left in it
};

// Puts each pixel into either covered or transparent, so the two add up to the pixel count.
// wrongColour counts a part of the covered pixels and dirtyClear a part of the transparent ones.
Coverage coverageOf(const QImage& image, const QColor& colour) {
    Coverage c;
    // Format_ARGB32 keeps colour apart from alpha, so a half covered edge pixel can still be
    // compared with the full colour.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = argb.pixel(x, y);
            if (qAlpha(p) == 0) {
                ++c.transparent;
                if (qRed(p) || qGreen(p) || qBlue(p)) ++c.dirtyClear;
                continue;
            }
            ++c.covered;
            // Faint edges lose precision in the premultiplied form; opaque-ish ones must match.
            const int tolerance = qAlpha(p) >= 128 ? 2 : 255;
            // Two channels differ by at most 255, so with that tolerance the condition cannot
            // hold: below alpha 128 a pixel counts as covered but its colour is not judged.
            if (std::abs(qRed(p) - colour.red()) > tolerance ||
                std::abs(qGreen(p) - colour.green()) > tolerance ||
                std::abs(qBlue(p) - colour.blue()) > tolerance)
                ++c.wrongColour;
        }
    }
    return c;
}

// Counts only lines of the calvoro.ui category, so messages from other parts of the program do not
// disturb the expected numbers.
int captured(const LogCapture& log, const QString& needle) {
    int count = 0;
    for (const LogLine& line : log.lines()) {
        if (line.category == QLatin1String("calvoro.ui") && line.message.contains(needle)) ++count;
    }
    return count;
}

TEST(SVGIcon, FileNameRule) {
    // The count is pinned: adding or removing an icon makes this fail until the number is changed
    // too.
    EXPECT_EQ(kSvgIconCount, 41u);
    EXPECT_EQ(SVGIconExtension::name(SVGIcon::hang_up), QStringLiteral("hang-up"));
    EXPECT_EQ(SVGIconExtension::name(SVGIcon::recording_tape_bubble_circle),
              QStringLiteral("recording-tape-bubble-circle"));
    EXPECT_EQ(SVGIconExtension::name(SVGIcon::cog), QStringLiteral("cog"));
    // delete is a C++ keyword, so the enumerator ends in an underscore. That one must vanish,
    // while inner underscores become hyphens.
    EXPECT_EQ(SVGIconExtension::name(SVGIcon::delete_), QStringLiteral("delete"));
    // A digit stays attached to its word; no hyphen is put before it.
    EXPECT_EQ(SVGIconExtension::name(SVGIcon::magnifying_glass2), QStringLiteral("magnifying-glass2"));
    EXPECT_EQ(SVGIconExtension::path(SVGIcon::hang_up), QStringLiteral(":/assets/app_icons/hang-up.svg"));
}

TEST(SVGIcon, EveryValueHasItsFileAndRenders) {
    LogCapture log;
    for (SVGIcon icon : allSvgIcons()) {
        const std::string name = SVGIconExtension::name(icon).toStdString();
        EXPECT_TRUE(QFile::exists(SVGIconExtension::path(icon))) << name;
        const QImage image = SVGIconExtension::getValue(icon);
        EXPECT_EQ(image.size(), QSize(25, 25)) << name;
        // getValue was called without options, so this colour and the 25 by 25 size above are the
        // expected defaults.
        const Coverage c = coverageOf(image, QColor::fromRgba(0xFF2D3436));
        // Of 625 pixels more than 10 must be covered and more than 10 clear, which rules out both
        // a blank picture and a solid square.
        EXPECT_GT(c.covered, 10) << name;
        EXPECT_GT(c.transparent, 10) << name;
        EXPECT_EQ(c.wrongColour, 0) << name;
    }
    EXPECT_EQ(captured(log, QStringLiteral("icon")), 0);
}

TEST(SVGIcon, OnlyAColourGivesA25By25PictureInThatColour) {
    const QColor red(220, 20, 60);
    const QImage image = SVGIconExtension::getValue(SVGIcon::phone, {.color = red});
    ASSERT_EQ(image.size(), QSize(25, 25));
    EXPECT_EQ(image.devicePixelRatio(), 1.0);
    const Coverage c = coverageOf(image, red);
    EXPECT_GT(c.covered, 30);
    EXPECT_GT(c.transparent, 200);
    EXPECT_EQ(c.wrongColour, 0);
    EXPECT_EQ(c.dirtyClear, 0);
}

TEST(SVGIcon, TranslucentColourKeepsItsAlphaOnCoveredPixels) {
    QColor half(0, 0, 255, 128);
    const QImage image =
        SVGIconExtension::getValue(SVGIcon::check, {.color = half, .height = 40, .width = 40})
            .convertToFormat(QImage::Format_ARGB32);
    int maxAlpha = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            maxAlpha = std::max(maxAlpha, qAlpha(image.pixel(x, y)));
    // The maximum is taken because antialiased edges hold less alpha than the inside. A result of
    // 255 would mean that the colour's alpha was dropped, one near 64 that it was applied twice
    // (128 * 128 / 255).
    EXPECT_EQ(maxAlpha, 128);
}

TEST(SVGIcon, TitleBarSizeAndDevicePixelRatio) {
    EXPECT_EQ(SVGIconExtension::_getSvgIcon(SVGIcon::substract, Qt::black, 20, 20).size(), QSize(20, 20));
    // The size is in logical units: 20 by 10 at ratio 2.0 gives 40 by 20 stored pixels. The
    // unequal sides would also reveal swapped width and height.
    const QImage sharp =
        SVGIconExtension::renderFile(SVGIconExtension::path(SVGIcon::cog), Qt::black, 20, 10, 2.0);
    EXPECT_EQ(sharp.size(), QSize(40, 20)); // device pixels
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    EXPECT_EQ(sharp.deviceIndependentSize(), QSizeF(20, 10));
}

class SvgFiles : public testing::Test {
protected:
    // Returns the path of the written file. The QFile closes on return, so the content is on disk
    // before a caller renders it; the file lasts as long as the fixture's directory.
    QString write(const char* name, const QByteArray& content) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(SvgFiles, WideIconInASquareBoxIsCentred) {
    // A full 40 by 20 rectangle fitted into 20 by 20: 20 by 10, rows 5 to 14.
    const QString path =
        write("wide.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20' "
                          "viewBox='0 0 40 20'><rect width='40' height='20' fill='#123456'/></svg>");
    // The rectangle is #123456 in the file but must come out green, so the file's own colour is
    // replaced. At scale 0.5 its edges fall on whole pixels, which is why the comparison needs no
    // tolerance.
    const QImage image =
        SVGIconExtension::renderFile(path, Qt::green, 20, 20, 1.0).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(20, 20));
    for (int y = 0; y < 20; ++y) {
        const bool inside = y >= 5 && y < 15;
        for (int x = 0; x < 20; ++x) {
            const QRgb p = image.pixel(x, y);
            if (inside)
                EXPECT_EQ(p, QColor(Qt::green).rgba()) << x << "," << y;
            else
                EXPECT_EQ(qAlpha(p), 0) << x << "," << y;
        }
    }
}

TEST_F(SvgFiles, MissingOrBrokenFileGivesAnEmptyPictureAndOneLine) {
    const struct {
        const char* label;
        QString path;
    } cases[] = {
        {"missing", dir.filePath(QStringLiteral("absent.svg"))},
        {"not svg", write("broken.svg", "this is not an SVG document")},
        {"truncated",
         write("truncated.svg", "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><rect")},
        {"empty", write("empty.svg", "")},
    };
    for (const auto& c : cases) {
        // A fresh capture per case keeps the count at one line for this file alone; the search
        // text is the path, so the line must name the file.
        LogCapture log;
        const QImage image = SVGIconExtension::renderFile(c.path, Qt::red, 24, 12, 1.0);
        EXPECT_EQ(image.size(), QSize(24, 12)) << c.label;
        EXPECT_EQ(coverageOf(image, Qt::red).covered, 0) << c.label;
        EXPECT_EQ(captured(log, c.path), 1) << c.label;
    }
}

} // namespace
