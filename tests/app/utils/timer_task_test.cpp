/*
 * Checks that a coroutine waiting on delay resumes exactly when its timer service is due, using a
 * clock moved by hand, and that a zero delay on the Qt service does not finish at once.
 */
#include "app/utils/timer_task.h"

#include "support/fake_clock.h"
#include "support/task_probe.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::testing::FakeClock;
using testing::probe;

// The second wait starts when the first has ended, so the recorded times are 100 and 100 + 250 =
// 350.
QCoro::Task<int> twoWaits(TimerService& timers, std::vector<qint64>& seen, const FakeClock& clock) {
    co_await delay(timers, 100);
    seen.push_back(clock.now());
    co_await delay(timers, 250);
    seen.push_back(clock.now());
    co_return 7;
}

TEST(TimerTask, WaitsOnTheFakeClock) {
    FakeClock clock;
    std::vector<qint64> seen;
    auto task = probe(twoWaits(clock, seen, clock));
    clock.advance(99);
    EXPECT_TRUE(seen.empty());
    clock.advance(1);
    EXPECT_EQ(seen, std::vector<qint64>{100});
    clock.advance(249);
    EXPECT_FALSE(task.done());
    clock.advance(1);
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.value(), 7);
    EXPECT_EQ(seen, (std::vector<qint64>{100, 350}));
    // No timer may stay behind once the task is done.
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(TimerTask, ANoughtWaitStillTakesATurnOfTheLoop) {
    QtTimerService timers;
    auto task = probe(delay(timers, 0));
    EXPECT_FALSE(task.done());
    EXPECT_TRUE(testing::waitUntil([&] { return task.done(); }));
}

} // namespace
} // namespace calvoro
