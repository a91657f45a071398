/*
 * Tests the tray manager in process, with a fake clock, a fake window and a process control that
 * records exit codes instead of ending the program. Exiting is a race between the SIP stop and a 5
 * s cap, and the fake clock lets a test stand one millisecond before either. The stop is scripted
 * by the test, null where the test never exits, or left to the default, which goes through the
 * registry's call session. The remaining tests send tray events and read the recorded window calls
 * and the log.
 */
#include "app/managers/services/systray_manager.h"
#include "app/managers/services/window_visibility.h"

#include "app/managers/storage/secure_storage_manager.h"
#include "app/models/call/call_session.h"
#include "app/service_registry.h"
#include "app/utils/timer_task.h"
#include "base/log.h"
#include "support/fake_clock.h"
#include "support/fake_window_host.h"
#include "support/memory_secure_store.h"
#include "support/recording_ui_bridge.h"
#include "support/scripted_sip_facade.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include <coroutine>
#include <stdexcept>

namespace calvoro::testing {
namespace {

using sip::testing::FakeClock;

// A SIP stop that completes when the test opens the gate.
struct Gate {
    // Always suspends, since `await_ready` is false. Opening the gate before anyone waits
    // therefore does nothing and is not remembered.
    struct Awaiter {
        Gate* gate;
        bool await_ready() const noexcept { return false; }
        // Parks the waiting coroutine in the gate. There is room for one, so a gate serves a
        // single waiter.
        void await_suspend(std::coroutine_handle<> waiting) noexcept { gate->waiting = waiting; }
        void await_resume() const noexcept {}
    };
    void open() {
        // The handle is cleared before the resume, so opening the gate again cannot resume a frame
        // that has already finished.
        if (waiting) std::exchange(waiting, {}).resume();
    }
    std::coroutine_handle<> waiting;
};

// The pointer is copied into the coroutine's frame, so the lambda that starts it may go away, but
// the gate itself has to outlive the wait.
QCoro::Task<> waitFor(Gate* gate) {
    co_await Gate::Awaiter{gate};
}

QCoro::Task<> failingStop() {
    throw std::runtime_error("transport gone");
    // Never reached, but it makes the function a coroutine: the exception is then kept in the task
    // and appears where the task is awaited, not at the call.
    co_return;
}

class SystrayManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts with a shown window and an empty list of calls, so the recorded calls
        // are those of the test alone.
        host.allowShowing();
        host.show();
        host.calls.clear();
        setMainWindowHost(&host);
    }
    void TearDown() override { setMainWindowHost(nullptr); }

    // Wraps a stop so that each start of it is counted, whether or not it ever completes.
    SipStop counted(SipStop stop) {
        return [this, stop = std::move(stop)] {
            ++stops;
            return stop();
        };
    }

    FakeClock clock; // outlives the manager, which clears its timer
    FakeWindowHost host;
    FakeProcessControl process;
    LogCapture log;
    int stops = 0;
};

TEST_F(SystrayManagerTest, ExitEndsWithZeroOnceTheSipStopCompletes) {
    // The stop takes 1200 ms, well under the cap. At 1199 nothing has ended, and at 1200 the exit
    // code is there.
    SystrayManager tray(clock, process, counted([this] { return delay(clock, 1200); }));
    tray.exitApplication();
    clock.advance(1199);
    EXPECT_TRUE(process.exitCodes.isEmpty());
    clock.advance(1);
    EXPECT_EQ(process.exitCodes, QList<int>{0});
    EXPECT_EQ(clock.pendingCount(), 0u); // the 5 s cap is cancelled
    EXPECT_FALSE(log.contains(QStringLiteral("did not stop")));
    // Moves past the point where the cap would have fired: a timer left running would add a second
    // exit code.
    clock.advance(SystrayManager::kExitStopTimeoutMs);
    EXPECT_EQ(process.exitCodes, QList<int>{0});
}

// A stop that never completes: the program still ends with 0 at 5 s, with a warning,
// and a stop that completes after that does not end it a second time.
TEST_F(SystrayManagerTest, ExitEndsWithZeroAfterFiveSecondsWhenTheStopHangs) {
    Gate gate;
    SystrayManager tray(clock, process, counted([&gate] { return waitFor(&gate); }));
    tray.exitApplication();
    clock.advance(SystrayManager::kExitStopTimeoutMs - 1);
    EXPECT_TRUE(process.exitCodes.isEmpty());
    clock.advance(1);
    EXPECT_EQ(process.exitCodes, QList<int>{0});
    // Goes through the lines one by one because the level matters too: the message has to be a
    // warning, not just present.
    const auto lines = log.lines();
    const bool warned = std::any_of(lines.begin(), lines.end(), [](const LogLine& line) {
        return line.type == QtWarningMsg && line.message.contains(QStringLiteral("did not stop within 5 s"));
    });
    EXPECT_TRUE(warned) << log.text().toStdString();
    // The stop completes after the program has already ended through the cap; the list must still
    // hold a single 0.
    gate.open();
    EXPECT_EQ(process.exitCodes, QList<int>{0});
}

TEST_F(SystrayManagerTest, AFailingStopStillEndsWithZero) {
    SystrayManager tray(clock, process, failingStop);
    tray.exitApplication();
    // The clock is never moved: the failure ends the wait at once instead of leaving it to the
    // cap.
    EXPECT_EQ(process.exitCodes, QList<int>{0});
    EXPECT_TRUE(log.contains(QStringLiteral("transport gone")));
    EXPECT_EQ(clock.pendingCount(), 0u);
}

// "Exit" from the menu, twice while the stop runs: one stop, one end.
TEST_F(SystrayManagerTest, TheMenusExitStopsOnceAndEndsOnce) {
    SystrayManager tray(clock, process, counted([this] { return delay(clock, 300); }));
    tray.initSystemTray();
    ASSERT_NE(tray.exitAction(), nullptr);
    tray.exitAction()->trigger();
    // The second press falls into the 300 ms of the running stop and must start neither another
    // stop nor another exit.
    tray.exitAction()->trigger();
    EXPECT_TRUE(tray.isExiting());
    clock.advance(300);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(process.exitCodes, QList<int>{0});
}

TEST_F(SystrayManagerTest, ASecondInitKeepsTheOneIcon) {
    // A null stop is enough here, as the test never exits.
    SystrayManager tray(clock, process, nullptr);
    tray.initSystemTray();
    QSystemTrayIcon* first = tray.trayIcon();
    ASSERT_NE(first, nullptr);
    tray.initSystemTray();
    EXPECT_EQ(tray.trayIcon(), first);
    // Counts the icons among the manager's children, which would reveal a second one that
    // `trayIcon` does not return.
    EXPECT_EQ(tray.findChildren<QSystemTrayIcon*>().size(), 1);
    EXPECT_FALSE(first->icon().isNull());
    EXPECT_TRUE(first->toolTip().isEmpty());
    ASSERT_NE(tray.contextMenu(), nullptr);
    QStringList labels;
    for (QAction* action : tray.contextMenu()->actions()) {
        EXPECT_TRUE(action->isEnabled());
        labels.append(action->text());
    }
    // Exactly two entries in this order, so the repeated init has not filled the menu twice.
    EXPECT_EQ(labels, QStringList({QStringLiteral("Show/Hide"), QStringLiteral("Exit")}));
}

// The product's stop: the registry's CallSession clears the call service and waits
// for the facade's stop.
class SystrayCallSessionExit : public SystrayManagerTest {
protected:
    void SetUp() override {
        SystrayManagerTest::SetUp();
        // The registry owns the session; the raw pointer is kept only to look at it after the
        // exit.
        session =
            &scope.registry().put(std::make_unique<CallSession>(CallSessionServices{storage, clock, ui}));
        session->setSipUAHelper(facade);
    }

    ScopedServiceRegistry scope;
    MemorySecureStore store;
    SecureStorageManager storage{store, clock};
    RecordingUiBridge ui;
    std::shared_ptr<ScriptedSipFacade> facade = std::make_shared<ScriptedSipFacade>(clock);
    CallSession* session = nullptr;
};

TEST_F(SystrayCallSessionExit, ExitWaitsForTheCallServicesStop) {
    // The facade holds its stop open until the test calls `completeStop`.
    facade->stopMode = ScriptedSipFacade::StopMode::Later;
    SystrayManager tray(clock, process); // the product's stop
    tray.exitApplication();
    clock.advance(1000);
    EXPECT_EQ(facade->stops, 1);
    EXPECT_TRUE(process.exitCodes.isEmpty());
    EXPECT_TRUE(facade->listeners.empty()); // the call layer stopped listening first
    ASSERT_TRUE(facade->completeStop());
    // Runs what the completed stop has made due, without letting any time pass.
    clock.advance(0);
    EXPECT_EQ(process.exitCodes, QList<int>{0});
    EXPECT_EQ(session->sipUAHelper(), nullptr);
    EXPECT_FALSE(log.contains(QStringLiteral("did not stop")));
}

TEST_F(SystrayCallSessionExit, AStopThatNeverCompletesEndsWithZeroAtFiveSeconds) {
    // Held for the whole wait; let go only at the end, so the waiting frame can finish.
    facade->stopMode = ScriptedSipFacade::StopMode::Later;
    SystrayManager tray(clock, process);
    tray.exitApplication();
    clock.advance(SystrayManager::kExitStopTimeoutMs - 1);
    EXPECT_EQ(facade->stops, 1);
    EXPECT_TRUE(process.exitCodes.isEmpty());
    clock.advance(1);
    EXPECT_EQ(process.exitCodes, QList<int>{0});
    EXPECT_TRUE(log.contains(QStringLiteral("did not stop within 5 s")));
    facade->completeStop();
    // Lets the released stop run to its end while the manager and the clock still exist.
    clock.runDue();
}

TEST_F(SystrayManagerTest, WithoutACallSessionExitEndsAtOnce) {
    // A fresh registry without a call session: there is nothing to stop, so the exit comes without
    // any move of the clock.
    ScopedServiceRegistry empty;
    SystrayManager tray(clock, process);
    tray.exitApplication();
    EXPECT_EQ(process.exitCodes, QList<int>{0});
}

TEST(SystrayManagerEvents, NamesTheTraysEvents) {
    EXPECT_EQ(SystrayManager::eventName(QSystemTrayIcon::Trigger), QStringLiteral("click"));
    EXPECT_EQ(SystrayManager::eventName(QSystemTrayIcon::Context), QStringLiteral("right-click"));
    EXPECT_EQ(SystrayManager::eventName(QSystemTrayIcon::DoubleClick), QStringLiteral("double-click"));
}

// Offscreen there is no tray to hold the window: a click minimises the shown window
// instead of hiding it, and a second one brings it back focused. Each event is logged.
TEST_F(SystrayManagerTest, WithoutATrayAClickMinimisesAndASecondRestores) {
    SystrayManager tray(clock, process, nullptr);
    tray.initSystemTray();
    EXPECT_FALSE(tray.isInTray());
    tray.handleTrayEvent(QStringLiteral("click"));
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("minimize")});
    EXPECT_TRUE(host.visible);
    // Cleared so that the next check sees the second click's calls alone. No "show" is among them,
    // because the window was minimised and never hidden.
    host.calls.clear();
    tray.handleTrayEvent(QStringLiteral("click"));
    EXPECT_EQ(host.calls, QStringList({QStringLiteral("restore"), QStringLiteral("alwaysOnTop:1"),
                                       QStringLiteral("raiseAndActivate"), QStringLiteral("alwaysOnTop:0")}));
    EXPECT_TRUE(log.contains(QStringLiteral("eventName: click")));
}

TEST_F(SystrayManagerTest, ARightClickOpensTheMenuOnceAndLeavesTheWindow) {
    SystrayManager tray(clock, process, nullptr);
    tray.initSystemTray();
    tray.handleTrayEvent(QStringLiteral("right-click"));
    // A second right-click must leave the menu open instead of toggling it shut.
    tray.handleTrayEvent(QStringLiteral("right-click"));
    EXPECT_TRUE(tray.contextMenu()->isVisible());
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("eventName: right-click")));
    // Closes the popup so that it does not stay open beyond this test.
    tray.contextMenu()->hide();
}

} // namespace
} // namespace calvoro::testing
