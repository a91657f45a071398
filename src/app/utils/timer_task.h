#pragma once

#include "base/timer_service.h"

#include <QCoro/QCoroTask>

#include <coroutine>

// The application's waits (retries, cool-downs, polls) as QCoro tasks over the
// TimerService seam, so that tests run them on the fake clock.
namespace calvoro {

// Resumes the awaiting coroutine from a one-shot timer of `timers` after
// `milliseconds`. The service must outlive the wait.
class TimerAwaiter {
public:
    TimerAwaiter(TimerService& timers, int milliseconds) : _timers(timers), _milliseconds(milliseconds) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        _timers.setTimeout(_milliseconds, [waiting] { waiting.resume(); });
    }
    void await_resume() const noexcept {}

private:
    TimerService& _timers;
    int _milliseconds;
};

// Completes after `milliseconds` on `timers`: co_await delay(timers, 100).
inline QCoro::Task<> delay(TimerService& timers, int milliseconds) {
    co_await TimerAwaiter(timers, milliseconds);
}

} // namespace calvoro
