/*
 * Translates the call events to and from their text through one table whose index is the enum's
 * numeric value. nameOf() indexes that table, callServiceEventFromName() searches it, and
 * toString() builds on nameOf().
 */
#include "app/models/call/call_service_events.h"

#include <array>

namespace calvoro {

namespace {
// The order must match the enum's: refreshCdr has the value 13 and so reads the fourteenth entry.
// Two swapped entries would still compile but exchange their events.
const std::array<QString, 14>& eventNames() {
    static const std::array<QString, 14> table = {
        QStringLiteral("registrationStateChanged"),
        QStringLiteral("callStateChanged"),
        QStringLiteral("callData"),
        QStringLiteral("muteAudio"),
        QStringLiteral("muteVideo"),
        QStringLiteral("handleHold"),
        QStringLiteral("hangupCall"),
        QStringLiteral("handleDTMF"),
        QStringLiteral("updateTime"),
        QStringLiteral("denyCall"),
        QStringLiteral("cancelConcurrentCall"),
        QStringLiteral("acceptIncomingCall"),
        QStringLiteral("refreshVoicemail"),
        QStringLiteral("refreshCdr"),
    };
    return table;
}
} // namespace

QString nameOf(CallServiceEvents event) {
    return eventNames()[std::size_t(event)];
}

std::optional<CallServiceEvents> callServiceEventFromName(const QString& name) {
    for (std::size_t i = 0; i < eventNames().size(); ++i)
        if (eventNames()[i] == name) return CallServiceEvents(i);
    return std::nullopt;
}

QString toString(CallServiceEvents event) {
    return QStringLiteral("CallServiceEvents.") + nameOf(event);
}

} // namespace calvoro
