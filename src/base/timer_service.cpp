#include "base/timer_service.h"

#include "base/guard.h"
#include "base/log.h"

#include <QTimer>

#include <algorithm>
#include <exception>

namespace calvoro {

void runTimerCallback(const TimerService::Callback& callback) noexcept {
    if (!callback) return;
    guard(logcat::transaction(), QStringLiteral("timer callback"), callback);
}

struct QtTimerService::Entry {
    QTimer* timer = nullptr; // child of _parent
    Callback callback;
    bool periodic = false;
};

QtTimerService::QtTimerService() = default;

QtTimerService::~QtTimerService() {
    for (auto& [id, entry] : _timers)
        entry->timer->stop();
    // Out of the map first: a callback destroyed here may own an object whose
    // destructor clears its own timers, which must find the map whole (and empty).
    auto pending = std::move(_timers);
    _timers.clear();
    pending.clear();
    // _parent deletes the QTimer objects, including those handed to deleteLater.
}

TimerId QtTimerService::setTimeout(int milliseconds, Callback callback) {
    return start(milliseconds, false, std::move(callback));
}

TimerId QtTimerService::setInterval(int milliseconds, Callback callback) {
    return start(milliseconds, true, std::move(callback));
}

TimerId QtTimerService::start(int milliseconds, bool periodic, Callback callback) {
    const TimerId id = _nextId++;
    auto entry = std::make_unique<Entry>();
    entry->timer = new QTimer(&_parent);
    entry->timer->setSingleShot(!periodic);
    // Precise, so that two timers keep the order of their deadlines.
    entry->timer->setTimerType(Qt::PreciseTimer);
    entry->timer->setInterval(std::max(0, milliseconds));
    entry->callback = std::move(callback);
    entry->periodic = periodic;
    QObject::connect(entry->timer, &QTimer::timeout, &_parent, [this, id] { fire(id); });
    entry->timer->start();
    _timers.emplace(id, std::move(entry));
    return id;
}

void QtTimerService::clearTimeout(TimerId id) {
    auto it = _timers.find(id);
    if (it == _timers.end()) return;
    QTimer* timer = it->second->timer;
    _timers.erase(it);
    timer->stop();
    QObject::disconnect(timer, nullptr, &_parent, nullptr);
    // The timer may be the one whose timeout is being delivered right now.
    timer->deleteLater();
}

void QtTimerService::fire(TimerId id) {
    auto it = _timers.find(id);
    if (it == _timers.end()) return;
    // A copy: the callback may clear this timer, or any other, while it runs.
    Callback callback = it->second->callback;
    if (!it->second->periodic) clearTimeout(id);
    runTimerCallback(callback);
}

} // namespace calvoro
