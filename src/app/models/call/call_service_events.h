#pragma once

#include <QString>

#include <optional>

namespace calvoro {

// The names carried under "event" in the messages of the "main_ui" port.
enum class CallServiceEvents {
    registrationStateChanged,
    callStateChanged,
    callData,
    muteAudio,
    muteVideo,
    handleHold,
    hangupCall,
    handleDTMF,
    updateTime,
    denyCall,
    cancelConcurrentCall,
    acceptIncomingCall,
    refreshVoicemail,
    refreshCdr,
};

// The bare name, as sent ("refreshCdr").
QString nameOf(CallServiceEvents event);
// The value of a bare name; none for an unknown one.
std::optional<CallServiceEvents> callServiceEventFromName(const QString& name);
// "CallServiceEvents." followed by the name.
QString toString(CallServiceEvents event);

} // namespace calvoro
