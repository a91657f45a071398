#pragma once

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

class QWidget;

namespace calvoro::testing {

// Puts the application in the state every screenshot is taken in: the shipped Nunito
// font, animations off, the pointer parked outside every window. The
// test programs fix the language and the scale factor (1) before the application
// exists; the widgets' timers run on the test's clock.
void prepareScreenshots();

// The widget drawn into a picture at scale factor 1.
QImage grabWidget(QWidget& widget);

// Compares `actual` with the baseline tests/fixtures/screens/<name>.png: equal sizes,
// and at most `maxDifferentPixels` pixels differing by more than `channelTolerance` in
// any channel. A mismatch writes <name>.actual.png and <name>.diff.png (the differing
// pixels in red) to build/tests/screens/. With CALVORO_UPDATE_SCREENS=1 the baseline is
// rewritten from `actual` and the comparison passes. The actual picture is always
// written to build/tests/screens/<name>.png, to look at.
::testing::AssertionResult matchesBaseline(const QImage& actual, const QString& name,
                                           int channelTolerance = 24, int maxDifferentPixels = 40);

} // namespace calvoro::testing
