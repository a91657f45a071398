#pragma once

#include "support/fake_clock.h"
#include "support/wait_until.h"

#include <functional>

namespace calvoro::testing {

// Waits (running the event loop) until `predicate` holds, for tests whose product runs
// on the fake clock while the network runs in real time. With `stepMs` 0 only what is
// due runs, so the wait takes no fake time, and it looks after every batch of events
// (a run of exchanges takes no pause between). Otherwise the clock moves `stepMs` at
// each look, about every 10 ms, so fake time never runs far ahead of the network.
inline bool waitUntilOnClock(sip::testing::FakeClock& clock, const std::function<bool()>& predicate,
                             int stepMs, int timeoutMs) {
    const auto look = [&] {
        clock.advance(stepMs);
        return predicate();
    };
    return stepMs == 0 ? waitUntilBusy(look, timeoutMs) : waitUntil(look, timeoutMs);
}

} // namespace calvoro::testing
