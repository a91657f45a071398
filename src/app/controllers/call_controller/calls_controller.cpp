#include "app/controllers/call_controller/calls_controller.h"

#include "app/api/api_caller.h"
#include "app/api/network_access.h"
#include "base/log.h"

namespace calvoro {

QCoro::Task<bool> cancelCall(QString callId) {
    QString segment;
    try {
        segment = pathSegment(callId);
    } catch (const std::exception&) {
        // The id comes from the caller's INVITE: one that is no plain segment could
        // reach another route of the exchange.
        Log::warning(logcat::api(),
                     QStringLiteral("cancelCall: the call id is not a path segment; nothing sent"));
        co_return false;
    }
    try {
        auto deleted = APICaller<VoidAPI>(QStringLiteral("/softphone/cancelcall/") + segment)
                           .executeDelete(sip::Value(sip::ValueMap{}));
        co_await std::move(deleted);
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
}

} // namespace calvoro
