#pragma once

#include "support/fake_clock.h"
#include "support/wait_until.h"

#include <functional>

namespace calvoro::testing {

// Waits (running the event loop) until `predicate` holds, for tests whose product runs
// on the fake clock while the network runs in real time: before each look the clock
// moves `stepMs` (0: only what is due runs, so the wait itself takes no fake time).
inline bool waitUntilOnClock(sip::testing::FakeClock& clock, const std::function<bool()>& predicate,
                             int stepMs, int timeoutMs) {
    return waitUntil(
        [&] {
            clock.advance(stepMs);
            return predicate();
        },
        timeoutMs);
}

} // namespace calvoro::testing
