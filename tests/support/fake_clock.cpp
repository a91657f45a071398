/*
 * Keeps timers in a map on a hand-driven clock: start files each callback under a fresh id with
 * its deadline and sequence number. advance looks up the earliest entry again after each callback,
 * so what that callback started or cleared counts. _timers and _sequence hold the same ids and
 * must change together.
 */
#include "support/fake_clock.h"

#include <algorithm>
#include <stdexcept>

namespace calvoro::sip::testing {

// _timers is empty before the callbacks die, so a clearTimeout from a destructor never touches the
// map being cleared.
FakeClock::~FakeClock() {
    auto pending = std::move(_timers);
    _timers.clear();
    _sequence.clear();
    pending.clear();
}

TimerId FakeClock::setTimeout(int milliseconds, Callback callback) {
    return start(milliseconds, 0, std::move(callback));
}

TimerId FakeClock::setInterval(int milliseconds, Callback callback) {
    const int period = std::max(1, milliseconds);
    return start(period, period, std::move(callback));
}

TimerId FakeClock::start(int milliseconds, qint64 period, Callback callback) {
    const TimerId id = _nextId++;
    _timers[id] = Timer{_now + std::max(0, milliseconds), period, std::move(callback)};
    _sequence[id] = _nextSequence++;
    return id;
}

void FakeClock::clearTimeout(TimerId id) {
    _timers.erase(id);
    _sequence.erase(id);
}

bool FakeClock::isPending(TimerId id) const {
    return _timers.count(id) != 0;
}

std::optional<qint64> FakeClock::remaining(TimerId id) const {
    auto it = _timers.find(id);
    if (it == _timers.end()) return std::nullopt;
    return it->second.deadline - _now;
}

std::optional<std::pair<TimerId, const FakeClock::Timer*>> FakeClock::earliest() const {
    std::optional<std::pair<TimerId, const Timer*>> best;
    for (const auto& [id, timer] : _timers) {
        // Id order cannot settle ties: with an interval of 10 and then a timeout of 20 started at
        // 0, the interval restarts at 10 with a later sequence, so at 20 the timeout fires first.
        if (!best || timer.deadline < best->second->deadline ||
            (timer.deadline == best->second->deadline && _sequence.at(id) < _sequence.at(best->first)))
            best = std::make_pair(id, &timer);
    }
    return best;
}

std::optional<qint64> FakeClock::nextRemaining() const {
    auto next = earliest();
    if (!next) return std::nullopt;
    return next->second->deadline - _now;
}

void FakeClock::advance(qint64 milliseconds) {
    if (milliseconds < 0) throw std::invalid_argument("FakeClock::advance: negative time");
    const qint64 target = _now + milliseconds;
    for (;;) {
        auto next = earliest();
        if (!next || next->second->deadline > target) break;
        const TimerId id = next->first;
        Timer& timer = _timers.at(id);
        _now = std::max(_now, timer.deadline);
        // A copy: the callback may clear or replace any timer, this one included.
        Callback callback = timer.callback;
        // Rescheduled or removed before the callback runs, so the callback can clear its own
        // interval. An interval of 10 under advance(25) fires at 10 and 20 and is left with
        // deadline 30.
        if (timer.period > 0) {
            timer.deadline += timer.period;
            _sequence[id] = _nextSequence++;
        } else {
            clearTimeout(id);
        }
        ++_fired;
        runTimerCallback(callback);
    }
    _now = target;
}

} // namespace calvoro::sip::testing
