/*
 * Checks that the update screen offers no button, that its cloud picture has clear padding and a
 * gradient in the right direction, and that the whole window matches its baseline.
 */
#include "views/update/updating_welcome_view.h"

#include "support/shell_fixture.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using UpdateScreenTest = testing::ShellFixture;

TEST_F(UpdateScreenTest, HasNoControlAndPaintsTheCloudThroughTheGradient) {
    makeApp(UpdateResult{true, std::nullopt, true});
    auto* screen = qobject_cast<UpdatingWelcomeView*>(router().currentPage());
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->findChildren<QPushButton*>().isEmpty());
    const QImage cloud = UpdatingWelcomeView::cloudPicture();
    EXPECT_EQ(cloud.size(), QSize(200, 250));
    // Nothing drawn in the padding; inside, the colours run from the dark bottom left
    // towards the blue top right.
    EXPECT_EQ(qAlpha(cloud.pixel(10, 10)), 0);
    EXPECT_EQ(qAlpha(cloud.pixel(190, 240)), 0);
    // The start values are the extremes, blue 255 and 0, so the first fitting pixel replaces them.
    // If none fitted, 255 < 0 would fail the test.
    QColor darkest(Qt::white), bluest(Qt::black);
    for (int y = 32; y < 218; ++y)
        for (int x = 32; x < 168; ++x) {
            const QColor c = QColor::fromRgba(cloud.pixel(x, y));
            // Pixels that are not fully opaque, such as blended edges, are left out of the colour
            // comparison.
            if (c.alpha() < 255) continue;
            if (x < 90 && y > 150 && c.blue() < darkest.blue()) darkest = c;
            if (x > 110 && y < 110 && c.blue() > bluest.blue()) bluest = c;
        }
    EXPECT_LT(darkest.blue(), bluest.blue());
    EXPECT_TRUE(testing::matchesBaseline(testing::grabWidget(*host), QStringLiteral("update_fr_500x750")));
}

} // namespace
} // namespace calvoro
