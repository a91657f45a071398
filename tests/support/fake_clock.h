#pragma once

#include "base/timer_service.h"

#include <QtGlobal>

#include <map>
#include <optional>
#include <utility>

// A TimerService whose time only moves when a test says so. Nothing fires by itself:
// advance() fires the timers that fall due, in order, as the real clock would.
namespace calvoro::sip::testing {

class FakeClock final : public TimerService {
public:
    FakeClock() = default;
    // Drops the pending callbacks; an object one of them owned may clear its timers
    // from its destructor meanwhile.
    ~FakeClock() override;
    TimerId setTimeout(int milliseconds, Callback callback) override;
    void clearTimeout(TimerId id) override;
    TimerId setInterval(int milliseconds, Callback callback) override;

    // Moves the clock forward by `milliseconds` (>= 0), firing every timer whose
    // deadline falls within, in deadline order (ties: the order they were started).
    // Timers started or cleared by a callback take part: one due within the span
    // fires in the same call. An interval fires once per period; a period of 0
    // counts as 1 ms so that it cannot spin forever. Time reads, during a
    // callback, as the deadline being fired. Callbacks run through
    // runTimerCallback, so an exception is logged and swallowed as in the product.
    void advance(qint64 milliseconds);
    // Fires what is already due (the 0 ms timers): advance(0).
    void runDue() { advance(0); }

    // Milliseconds since the clock was made.
    qint64 now() const { return _now; }
    // Timers neither fired (one-shot) nor cleared.
    std::size_t pendingCount() const { return _timers.size(); }
    bool isPending(TimerId id) const;
    // The time left until the timer fires; none when it is not pending.
    std::optional<qint64> remaining(TimerId id) const;
    // The time left until the earliest pending timer; none when nothing is pending.
    std::optional<qint64> nextRemaining() const;
    // How many callbacks have been run in total.
    int firedCount() const { return _fired; }

private:
    struct Timer {
        qint64 deadline = 0;
        qint64 period = 0; // 0 for one-shot
        Callback callback;
    };
    TimerId start(int milliseconds, qint64 period, Callback callback);
    std::optional<std::pair<TimerId, const Timer*>> earliest() const;

    std::map<TimerId, Timer> _timers;
    TimerId _nextId = 1;
    qint64 _now = 0;
    // Each (re)start takes the next sequence number, which breaks ties in deadlines.
    std::map<TimerId, quint64> _sequence;
    quint64 _nextSequence = 0;
    int _fired = 0;
};

} // namespace calvoro::sip::testing
