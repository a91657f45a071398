/*
 * Holds a scripted list of connection kinds; report stores the new list before emitting changed,
 * so a slot calling current() sees it.
 */
#pragma once

#include "platform/connectivity/connectivity.h"

namespace calvoro::testing {

// Connectivity whose changes the test reports.
class FakeConnectivity final : public Connectivity {
public:
    QList<ConnectionKind> current() const override { return kinds; }
    void report(QList<ConnectionKind> now) {
        kinds = std::move(now);
        Q_EMIT changed(kinds);
    }
    QList<ConnectionKind> kinds{ConnectionKind::wifi};
};

} // namespace calvoro::testing
