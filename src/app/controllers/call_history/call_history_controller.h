#pragma once

#include "app/models/call_history/call_history.h"
#include "app/models/fetched_list.h"

#include <QCoro/QCoroTask>
#include <QList>

// The call records of the signed-in user, a page at a time. Never fails towards its
// caller: without a token (stored session, else the registered one), or on any error,
// the list is empty (the REST client has already shown its snack bar for a refused
// request).
namespace calvoro {

// GET "/user/getCdr?limit=<limit>&offset=<offset>"; the records in the answer's order,
// a record that does not read left out (one log line), the others kept.
QCoro::Task<FetchedList<CallHistory>> getCallHistoryResult(int limit, int offset);
// The same, the list alone (empty on a failure).
QCoro::Task<QList<CallHistory>> getCallHistory(int limit, int offset);

} // namespace calvoro
