/*
 * Draws widgets into pictures under fixed conditions and compares them pixel by pixel with stored
 * baselines. prepareScreenshots changes settings of the whole application, so it has to run once
 * the QApplication exists and before anything is drawn. A picture from grabWidget then goes to
 * matchesBaseline, which first saves it for viewing and then either rewrites the baseline or
 * compares against it. Both directories are fixed when the tests are compiled.
 */
#include "support/screenshot.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QWidget>

#include "app/theme/calvoro_themes.h"

namespace calvoro::testing {

void prepareScreenshots() {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    // With no application yet, or one without widgets, the cast gives null and nothing is set.
    if (!application) return;
    for (Qt::UIEffect effect : {Qt::UI_AnimateMenu, Qt::UI_FadeMenu, Qt::UI_AnimateCombo,
                                Qt::UI_AnimateTooltip, Qt::UI_FadeTooltip, Qt::UI_AnimateToolBox})
        QApplication::setEffectEnabled(effect, false);
    // The shipped font, whatever the machine has.
    CalvoroThemes::loadFonts();
    QFont font(QStringLiteral("Nunito"));
    font.setPointSizeF(10);
    QApplication::setFont(font);
    // A pointer resting over a widget could draw it in its hover state.
    QCursor::setPos(-1000, -1000);
}

QImage grabWidget(QWidget& widget) {
    widget.ensurePolished();
    // A widget not yet created takes the size its hint asks for, even over an earlier resize();
    // one already created keeps its size.
    if (!widget.testAttribute(Qt::WA_WState_Created)) widget.adjustSize();
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    // A new QImage holds uninitialised memory, so pixels the widget leaves unpainted would differ
    // from run to run.
    image.fill(Qt::transparent);
    widget.render(&image);
    return image.convertToFormat(QImage::Format_ARGB32);
}

::testing::AssertionResult matchesBaseline(const QImage& actualImage, const QString& name,
                                           int channelTolerance, int maxDifferentPixels) {
    const QImage actual = actualImage.convertToFormat(QImage::Format_ARGB32);
    const QDir out(QStringLiteral(CALVORO_SCREENS_OUT_DIR));
    QDir().mkpath(out.path());
    actual.save(out.filePath(name + QStringLiteral(".png")));
    const QString baselinePath =
        QDir(QStringLiteral(CALVORO_SCREENS_DIR)).filePath(name + QStringLiteral(".png"));
    // This comes before the baseline is loaded, so a missing one can be created this way.
    if (qEnvironmentVariable("CALVORO_UPDATE_SCREENS") == QLatin1String("1")) {
        QDir().mkpath(QFileInfo(baselinePath).path());
        if (!actual.save(baselinePath))
            return ::testing::AssertionFailure() << "cannot write " << baselinePath.toStdString();
        return ::testing::AssertionSuccess();
    }
    QImage baseline(baselinePath);
    if (baseline.isNull())
        return ::testing::AssertionFailure()
               << "no baseline " << baselinePath.toStdString() << " (CALVORO_UPDATE_SCREENS=1 writes it)";
    baseline = baseline.convertToFormat(QImage::Format_ARGB32);
    // The loop below indexes both pictures by the actual one's width and height, so unequal sizes
    // must end here.
    if (baseline.size() != actual.size()) {
        actual.save(out.filePath(name + QStringLiteral(".actual.png")));
        return ::testing::AssertionFailure()
               << name.toStdString() << ": size " << actual.width() << "x" << actual.height() << ", baseline "
               << baseline.width() << "x" << baseline.height();
    }
    QImage diff(actual.size(), QImage::Format_ARGB32);
    diff.fill(Qt::white);
    int different = 0;
    for (int y = 0; y < actual.height(); ++y) {
        const QRgb* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const QRgb* b = reinterpret_cast<const QRgb*>(baseline.constScanLine(y));
        QRgb* d = reinterpret_cast<QRgb*>(diff.scanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            // The largest difference in a single channel counts, not the sum: at tolerance 24, a
            // pixel off by 20 in all four channels matches, while one off by 30 in red alone
            // differs.
            const int delta =
                std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                          std::abs(qBlue(a[x]) - qBlue(b[x])), std::abs(qAlpha(a[x]) - qAlpha(b[x]))});
            if (delta > channelTolerance) {
                ++different;
                d[x] = qRgb(255, 0, 0);
            } else {
                // Matching pixels show the baseline as pale grey, from 127 for black to 254 for
                // white, so the red stands out.
                d[x] = qRgb(qGray(b[x]) / 2 + 127, qGray(b[x]) / 2 + 127, qGray(b[x]) / 2 + 127);
            }
        }
    }
    // The limit itself still passes: with 40 allowed, 40 differing pixels match and 41 fail.
    if (different > maxDifferentPixels) {
        actual.save(out.filePath(name + QStringLiteral(".actual.png")));
        diff.save(out.filePath(name + QStringLiteral(".diff.png")));
        return ::testing::AssertionFailure()
               << name.toStdString() << ": " << different << " pixels differ from the baseline; see "
               << out.path().toStdString();
    }
    return ::testing::AssertionSuccess();
}

} // namespace calvoro::testing
