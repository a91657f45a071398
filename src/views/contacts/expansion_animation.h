#pragma once

#include "views/kit/kit_theme.h"

#include <QObject>

#include <algorithm>
#include <functional>

namespace calvoro {

// A value running from where it is to 0 or 1 over 200 ms on the kit's timers (at once
// without them): a card's number rows opening or closing.
class ExpansionAnimation {
public:
    static constexpr int kDurationMs = 200;
    static constexpr int kStepMs = 20;

    qreal value() const { return _value; }
    bool target() const { return _target; }
    bool isRunning() const { return _ticker.isRunning(); }

    // Jumps to `open` without animating (a card shown for another entry).
    void reset(bool open) {
        _ticker.stop();
        _target = open;
        _value = open ? 1 : 0;
    }
    // Runs towards `open`; `changed` follows every step while `owner` lives.
    void run(QObject* owner, bool open, std::function<void()> changed) {
        _target = open;
        if (!kitTimers()) {
            reset(open);
            changed();
            return;
        }
        _ticker.stop();
        _ticker.start(owner, kStepMs, [this, changed] {
            const qreal step = qreal(kStepMs) / kDurationMs;
            _value = std::clamp(_value + (_target ? step : -step), 0.0, 1.0);
            if (_value == (_target ? 1.0 : 0.0)) _ticker.stop();
            changed();
        });
    }

private:
    KitTicker _ticker;
    qreal _value = 0;
    bool _target = false;
};

} // namespace calvoro
