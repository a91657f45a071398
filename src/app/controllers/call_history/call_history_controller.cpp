#include "app/controllers/call_history/call_history_controller.h"

#include "app/api/api_caller.h"
#include "app/controllers/session_token.h"
#include "base/log.h"

namespace calvoro {

QCoro::Task<FetchedList<CallHistory>> getCallHistoryResult(int limit, int offset) {
    FetchedList<CallHistory> result;
    result.failed = true;
    auto checked = hasSessionToken(TokenSources::StoredThenRegistered);
    if (!co_await std::move(checked)) co_return result;
    const QString route = QStringLiteral("/user/getCdr?limit=%1&offset=%2").arg(limit).arg(offset);
    try {
        // The records are read one by one below, so one bad record costs only itself.
        auto fetched = APICaller<JsonReader>(route).executeGetList([](const JsonReader& r) { return r; });
        const QList<JsonReader> objects = co_await std::move(fetched);
        result.list = callHistoryFromObjects(objects);
        result.failed = false;
    } catch (const std::exception& error) {
        Log::error(
            logcat::api(),
            QStringLiteral("the call records could not be fetched: %1").arg(QString::fromUtf8(error.what())));
    }
    co_return result;
}

QCoro::Task<QList<CallHistory>> getCallHistory(int limit, int offset) {
    auto fetched = getCallHistoryResult(limit, offset);
    FetchedList<CallHistory> result = co_await std::move(fetched);
    co_return std::move(result.list);
}

} // namespace calvoro
