#pragma once

#include <QString>

#include <QCoro/QCoroTask>

namespace calvoro {

// Tells the exchange that the user refused the call with this id: an authenticated
// DELETE of "/softphone/cancelcall/" + the id with "{}". True on 200; false on any
// failure, and for an id that cannot be a path segment (nothing is sent). Never throws.
QCoro::Task<bool> cancelCall(QString callId);

} // namespace calvoro
