#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>

#include <functional>

namespace calvoro::testing {

// Runs the event loop until `predicate` holds or `timeoutMs` has passed; the result
// is the predicate's last value. For integration tests: deadlines are generous,
// and a test asserts on the outcome, never on how long it took.
inline bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 10000) {
    return QTest::qWaitFor(predicate, timeoutMs);
}

// As waitUntil, but checks after every batch of events instead of pausing between
// checks: for a wait on many small steps, each of which takes its own turn of the
// event loop (a burst of messages answered one by one).
inline bool waitUntilBusy(const std::function<bool()>& predicate, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    QTimer wake; // so that a wait for more events ends in time when none come
    wake.start(20);
    while (!predicate()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Lets the event loop run for `milliseconds`, e.g. to show that nothing further
// happens.
inline void spinFor(int milliseconds) {
    QTest::qWait(milliseconds);
}

} // namespace calvoro::testing
