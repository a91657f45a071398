#pragma once

#include <QTest>

#include <functional>

namespace calvoro::testing {

// Runs the event loop until `predicate` holds or `timeoutMs` has passed; the result
// is the predicate's last value. For integration tests: deadlines are generous,
// and a test asserts on the outcome, never on how long it took.
inline bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 10000) {
    return QTest::qWaitFor(predicate, timeoutMs);
}

// Lets the event loop run for `milliseconds`, e.g. to show that nothing further
// happens.
inline void spinFor(int milliseconds) {
    QTest::qWait(milliseconds);
}

} // namespace calvoro::testing
