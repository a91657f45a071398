#include "support/xvfb_fixture.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace calvoro::testing {
namespace {

// Two servers side by side get two displays, each of which answers a client.
TEST(XvfbFixture, StartsOnItsOwnDisplay) {
    XvfbFixture first;
    XvfbFixture second;
    ASSERT_TRUE(first.start(640, 480)) << first.error().toStdString();
    ASSERT_TRUE(second.start(640, 480)) << second.error().toStdString();
    EXPECT_NE(first.display(), second.display());
    QProcess info;
    info.start(QStringLiteral("xdpyinfo"), {QStringLiteral("-display"), first.display()});
    ASSERT_TRUE(info.waitForFinished(10000));
    EXPECT_EQ(info.exitCode(), 0);
    EXPECT_TRUE(info.readAllStandardOutput().contains("640x480"));
    EXPECT_TRUE(first.stop());
    EXPECT_FALSE(first.isRunning());
}

} // namespace
} // namespace calvoro::testing
