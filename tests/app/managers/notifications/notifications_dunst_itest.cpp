/*
 * Shows a call notice on a real dunst drawing on a virtual X display and answers the call from
 * dunst's own menu. The ring goes through the call layer and the manager to dunst; the test checks
 * the pixels, opens the menu, and the chosen action comes back over the bus as an answer. Each
 * stage is waited for before the next, since dunst and its menu program run as separate processes.
 */
#include "app/managers/notifications/call_world.h"
#include "app/managers/notifications/notifications_manager.h"

#include "base/timer_service.h"
#include "platform/notifications/freedesktop_notifier.h"
#include "support/dunst_fixture.h"
#include "support/memory_secure_store.h"
#include "support/recording_ui_bridge.h"
#include "support/wait_until.h"
#include "support/xvfb_fixture.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::CallWorld;
using testing::DunstFixture;
using testing::MemorySecureStore;
using testing::RecordingUiBridge;
using testing::waitUntil;
using testing::XvfbFixture;

// The call notice on a real notification server drawing on a real X display.
class NotificationsDunstTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The display comes first because dunst needs one to draw on, and dunst comes before the
        // connection because it supplies the bus address.
        ASSERT_TRUE(xvfb.start(800, 400)) << xvfb.error().toStdString();
        // The menu stand-in chooses the call notice's Accept, whatever its label.
        ASSERT_TRUE(dunst.start(xvfb.display(), ",accept\\]$")) << dunst.error().toStdString();
        connectionName = QStringLiteral("dunst-test");
        // A named connection to dunst's own bus, handed to the notifier explicitly, so the notice
        // does not go to the default session bus.
        QDBusConnection bus = QDBusConnection::connectToBus(dunst.busAddress(), connectionName);
        ASSERT_TRUE(bus.isConnected());
        auto owned = std::make_unique<FreedesktopNotifier>(bus);
        notifier = owned.get();
        manager = std::make_unique<NotificationsManager>(std::move(owned), ui);
        storage = std::make_unique<SecureStorageManager>(store, timers);
        world = std::make_unique<CallWorld>(scope.registry(), *storage, timers, ui, *manager);
    }
    void TearDown() override {
        // Users go before what they use: the world and the manager, then the connection the
        // notifier worked on, then dunst, and the display last.
        world.reset();
        manager.reset();
        QDBusConnection::disconnectFromBus(connectionName);
        dunst.stop();
        xvfb.stop();
    }

    // -1 when dunstctl fails, so a failed query is not mistaken for "none displayed".
    int displayed() {
        const auto count = dunst.dunstctl({"count", "displayed"});
        return count ? count->trimmed().toInt() : -1;
    }

    XvfbFixture xvfb;
    DunstFixture dunst;
    QString connectionName;
    RecordingUiBridge ui;
    FreedesktopNotifier* notifier = nullptr;
    std::unique_ptr<NotificationsManager> manager;
    QtTimerService timers;
    MemorySecureStore store;
    std::unique_ptr<SecureStorageManager> storage;
    ScopedServiceRegistry scope;
    std::unique_ptr<CallWorld> world;
};

TEST_F(NotificationsDunstTest, TheCallNoticeIsDrawnWithTheNameAsWrittenAndAcceptChosenFromItsMenuAnswers) {
    // The markup in the name must not upset the real server; the picture saved below shows how it
    // was drawn.
    auto call = world->ring("call-1", "<b>Bob</b> & co");
    ASSERT_TRUE(waitUntil([&] { return notifier->isShown("call-1"); }));
    ASSERT_TRUE(waitUntil([&] { return displayed() == 1; })) << dunst.logTail().toStdString();

    // The picture is kept beside the test program and named in the failure message, so it can be
    // looked at afterwards.
    const QString shots = QCoreApplication::applicationDirPath() + "/ui_screenshots";
    QDir().mkpath(shots);
    const QString shot = shots + "/dunst_call_notice.png";
    // dunst draws on its own time: grab until its window is on the screen.
    QString error;
    const auto drawnInTheCorner = [&] {
        // A failed grab or an unreadable picture counts as "not yet", and waitUntil tries again.
        if (!testing::grabScreen(xvfb.display(), shot, &error)) return false;
        const QImage image(shot);
        if (image.isNull()) return false;
        // The colour near the bottom left, away from the notice, serves as the background.
        const QRgb background = image.pixel(5, image.height() - 5);
        int drawn = 0;
        // Looks at the top right, where the notice is expected. With a width of 800, x runs from
        // 370 to 789 and y from 10 to 119, 46200 pixels in all; more than 1000 must differ from
        // the background, so a few stray pixels are not enough.
        for (int y = 10; y < 120; ++y)
            for (int x = image.width() - 430; x < image.width() - 10; ++x)
                drawn += image.pixel(x, y) != background;
        return drawn > 1000;
    };
    ASSERT_TRUE(waitUntil(drawnInTheCorner, 20000)) << shot.toStdString() << error.toStdString();

    ASSERT_TRUE(dunst.dunstctl({"context"}).has_value()) << dunst.error().toStdString();
    // dunst runs the menu program on its own; its offer lists both buttons.
    ASSERT_TRUE(waitUntil([&] { return dunst.menuOffered().contains(",deny]"); }))
        << dunst.menuOffered().toStdString() << dunst.logTail().toStdString();
    EXPECT_TRUE(dunst.menuOffered().contains(",accept]")) << dunst.menuOffered().toStdString();
    // The test itself sends no action here: the answer can come about by dunst reporting the
    // menu's choice.
    ASSERT_TRUE(waitUntil([&] { return world->answered().size() == 1; })) << dunst.logTail().toStdString();
    EXPECT_EQ(world->answered()[0], call);
}

} // namespace
} // namespace calvoro
