#pragma once

#include "app/api/network_access.h"
#include "base/errors.h"
#include "base/timer_service.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QUrl>

// Plain JSON GETs without the REST client's headers (no application token, no
// bearer): the version check. The answer must come within a time limit on the timer
// service, so a server that holds the request cannot hold the start up.
namespace calvoro {

// Any failure of a plain GET: "APIUtils (): " followed by what went wrong.
class ApiUtilsError : public ErrorImpl {
public:
    explicit ApiUtilsError(const QString& message) : ErrorImpl(message) {}
};

class ApiUtils {
public:
    static constexpr int kTimeoutMs = 3000;

    // The JSON object at `address`. Throws ApiUtilsError when no answer came within
    // `timeoutMs`, for a status of 400 or more ("Error <status> - <body>"), or for a
    // body that is not a UTF-8 JSON object. The network access must outlive the
    // request, which may end after this task when the time limit ran out.
    static QCoro::Task<QJsonObject> get(NetworkAccess& network, TimerService& timers, QUrl address,
                                        int timeoutMs = kTimeoutMs);

    // The answer's object, or the failure's text (without the "APIUtils" prefix).
    static QJsonObject _handleResponse(const HttpResponse& answer);
};

} // namespace calvoro
