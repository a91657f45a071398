#pragma once

#include <QObject>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <unordered_map>

// Timers of the SIP stack, behind a small seam so that tests run 32 s and 60 s SIP
// timers instantly on a fake clock.
//
// How the stack gets its service: every component that needs timers (the socket
// transport, the transactions, the agent, the sessions) takes a TimerService& in its
// constructor and keeps the reference; the owner passes the one it was given down to
// what it builds. The application makes one QtTimerService at start-up, before the
// user agent, and destroys it after; tests pass a FakeClock (tests/support/). The
// service must outlive every component that holds it. There is no global instance.
namespace calvoro {

// Identifies a pending timer. kNoTimer is "none": clearing it does nothing, and no
// timer ever gets it.
using TimerId = quint64;
inline constexpr TimerId kNoTimer = 0;

class TimerService {
public:
    using Callback = std::function<void()>;

    virtual ~TimerService() = default;

    // One-shot: calls `callback` once after `milliseconds` (a negative value counts as
    // 0). Always on a later turn of the event loop, never inside this call, even for 0.
    virtual TimerId setTimeout(int milliseconds, Callback callback) = 0;
    // Cancels a one-shot or periodic timer; nothing for kNoTimer, an unknown id or a
    // timer that already fired. Safe from inside any timer's callback, its own included.
    virtual void clearTimeout(TimerId id) = 0;
    // Periodic: calls `callback` every `milliseconds` until cleared.
    virtual TimerId setInterval(int milliseconds, Callback callback) = 0;
};

// Runs a timer's callback as every TimerService must: an exception it throws is
// caught, logged at error level (calvoro.sip.transaction) and goes no further, so
// it never unwinds through the event loop.
void runTimerCallback(const TimerService::Callback& callback) noexcept;

// The real service, on QTimer. Lives on, and is used from, the thread of the event
// loop that runs it. Destroying it cancels every pending timer.
class QtTimerService final : public TimerService {
public:
    QtTimerService();
    ~QtTimerService() override;
    QtTimerService(const QtTimerService&) = delete;
    QtTimerService& operator=(const QtTimerService&) = delete;

    TimerId setTimeout(int milliseconds, Callback callback) override;
    void clearTimeout(TimerId id) override;
    TimerId setInterval(int milliseconds, Callback callback) override;

    // Timers started and neither fired (one-shot) nor cleared.
    std::size_t pendingCount() const { return _timers.size(); }

private:
    TimerId start(int milliseconds, bool periodic, Callback callback);
    void fire(TimerId id);

    struct Entry;
    QObject _parent; // owns the QTimer objects
    std::unordered_map<TimerId, std::unique_ptr<Entry>> _timers;
    TimerId _nextId = 1;
};

// The stack's timer helpers, with their usual argument order (callback first). They
// only forward to the given service; they exist so call sites read like the timer
// code they mirror and so "none" handling lives in one place.
inline TimerId setTimeout(TimerService& timers, TimerService::Callback callback, int milliseconds) {
    return timers.setTimeout(milliseconds, std::move(callback));
}
inline void clearTimeout(TimerService& timers, TimerId timer) {
    if (timer != kNoTimer) timers.clearTimeout(timer);
}
inline TimerId setInterval(TimerService& timers, TimerService::Callback callback, int milliseconds) {
    return timers.setInterval(milliseconds, std::move(callback));
}

// Cancels the timer held in `timer` and sets it to kNoTimer: the usual "cancel and
// clear" step on a timer field.
inline void clearTimer(TimerService& timers, TimerId& timer) {
    const TimerId id = timer;
    timer = kNoTimer;
    clearTimeout(timers, id);
}

} // namespace calvoro
