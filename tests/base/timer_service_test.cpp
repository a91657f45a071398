#include "base/log.h"
#include "base/timer_service.h"
#include "support/fake_clock.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace calvoro;
using namespace calvoro::sip;
using calvoro::LogCapture;
using calvoro::sip::testing::FakeClock;

namespace {

// ---------------------------------------------------------------------------
// The QTimer service, on the real event loop.

TEST(QtTimerService, ZeroDelayRunsOnALaterTurnInStartOrder) {
    QtTimerService timers;
    std::vector<int> order;
    setTimeout(
        timers, [&] { order.push_back(1); }, 0);
    setTimeout(
        timers, [&] { order.push_back(2); }, 0);
    EXPECT_TRUE(order.empty()) << "a 0 ms timer ran inside setTimeout";
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }, 5000));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST(QtTimerService, ShorterDeadlineFiresFirst) {
    QtTimerService timers;
    std::vector<int> order;
    setTimeout(
        timers, [&] { order.push_back(60); }, 60);
    setTimeout(
        timers, [&] { order.push_back(5); }, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }, 5000));
    EXPECT_EQ(order, (std::vector<int>{5, 60}));
}

TEST(QtTimerService, ClearedTimersDoNotFire) {
    QtTimerService timers;
    bool cleared = false, later = false;
    const TimerId id = setTimeout(
        timers, [&] { cleared = true; }, 0);
    setTimeout(
        timers, [&] { later = true; }, 20);
    clearTimeout(timers, id);
    clearTimeout(timers, kNoTimer);
    clearTimeout(timers, id); // twice: nothing
    ASSERT_TRUE(QTest::qWaitFor([&] { return later; }, 5000));
    EXPECT_FALSE(cleared);
}

TEST(QtTimerService, IntervalRepeatsUntilItClearsItself) {
    QtTimerService timers;
    int ticks = 0;
    TimerId id = kNoTimer;
    id = setInterval(
        timers,
        [&] {
            if (++ticks == 3) clearTimeout(timers, id);
        },
        1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 5000));
    QTest::qWait(30);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST(QtTimerService, ExceptionInACallbackIsLoggedAndContained) {
    LogCapture log;
    QtTimerService timers;
    bool next = false;
    setTimeout(
        timers, [] { throw std::runtime_error("boom in timer"); }, 0);
    setTimeout(
        timers, [&] { next = true; }, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return next; }, 5000));
    EXPECT_TRUE(log.contains(QStringLiteral("boom in timer")));
}

TEST(QtTimerService, DestroyingTheServiceCancelsItsTimers) {
    bool fired = false;
    {
        QtTimerService timers;
        setTimeout(
            timers, [&] { fired = true; }, 0);
    }
    QTest::qWait(20);
    EXPECT_FALSE(fired);
}

TEST(TimerHelpers, ClearTimerCancelsAndForgets) {
    FakeClock clock;
    bool fired = false;
    TimerId field = setTimeout(
        clock, [&] { fired = true; }, 10);
    clearTimer(clock, field);
    EXPECT_EQ(field, kNoTimer);
    clearTimer(clock, field); // none: nothing
    clock.advance(100);
    EXPECT_FALSE(fired);
}

// ---------------------------------------------------------------------------
// The fake clock that every stack test relies on.

TEST(FakeClock, FiresDueTimersInDeadlineThenStartOrder) {
    FakeClock clock;
    std::vector<std::pair<char, qint64>> fired;
    auto record = [&](char name) { return [&fired, &clock, name] { fired.push_back({name, clock.now()}); }; };
    clock.setTimeout(300, record('c'));
    clock.setTimeout(100, record('a'));
    clock.setTimeout(100, record('b'));
    clock.setTimeout(301, record('d'));
    clock.advance(299);
    EXPECT_EQ(fired, (std::vector<std::pair<char, qint64>>{{'a', 100}, {'b', 100}}));
    clock.advance(1);
    EXPECT_EQ(fired.back(), (std::pair<char, qint64>{'c', 300}));
    EXPECT_EQ(clock.now(), 300);
    EXPECT_EQ(clock.pendingCount(), 1u);
    EXPECT_EQ(clock.nextRemaining(), 1);
}

TEST(FakeClock, NothingRunsInsideSetTimeoutEvenAtZero) {
    FakeClock clock;
    bool fired = false;
    clock.setTimeout(0, [&] { fired = true; });
    EXPECT_FALSE(fired);
    clock.runDue();
    EXPECT_TRUE(fired);
}

TEST(FakeClock, IntervalsRepeatAndInterleaveWithTimeouts) {
    FakeClock clock;
    std::vector<qint64> ticks;
    std::vector<qint64> once;
    const TimerId interval = clock.setInterval(100, [&] { ticks.push_back(clock.now()); });
    clock.setTimeout(150, [&] { once.push_back(clock.now()); });
    clock.advance(350);
    EXPECT_EQ(ticks, (std::vector<qint64>{100, 200, 300}));
    EXPECT_EQ(once, (std::vector<qint64>{150}));
    EXPECT_EQ(clock.remaining(interval), 50);
    clock.clearTimeout(interval);
    clock.advance(1000);
    EXPECT_EQ(ticks.size(), 3u);
}

TEST(FakeClock, TimersStartedOrClearedByCallbacksTakePart) {
    FakeClock clock;
    std::vector<qint64> fired;
    TimerId victim = kNoTimer;
    clock.setTimeout(10, [&] {
        fired.push_back(clock.now());
        clock.setTimeout(5, [&] { fired.push_back(clock.now()); }); // due at 15: within this advance
        clock.clearTimeout(victim);
    });
    victim = clock.setTimeout(12, [&] { fired.push_back(-1); });
    clock.advance(20);
    EXPECT_EQ(fired, (std::vector<qint64>{10, 15}));
    EXPECT_EQ(clock.now(), 20);
}

TEST(FakeClock, ZeroPeriodIntervalCannotSpin) {
    FakeClock clock;
    int ticks = 0;
    clock.setInterval(0, [&] { ++ticks; });
    clock.advance(5);
    EXPECT_EQ(ticks, 5);
}

TEST(FakeClock, ExceptionInACallbackIsLoggedLikeTheRealService) {
    LogCapture log;
    FakeClock clock;
    bool next = false;
    clock.setTimeout(1, [] { throw std::runtime_error("boom in fake timer"); });
    clock.setTimeout(2, [&] { next = true; });
    EXPECT_NO_THROW(clock.advance(2));
    EXPECT_TRUE(next);
    EXPECT_TRUE(log.contains(QStringLiteral("boom in fake timer")));
}

} // namespace
