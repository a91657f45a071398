#pragma once

#include "app/utils/json.h"

#include <QString>

#include <memory>
#include <optional>

namespace calvoro {

namespace sip {
class SipCall;
} // namespace sip

class UserSession;

// The application's record of one call. Every field may be null; the JSON key of
// each is its name, in the order below.
class CallData {
public:
    std::optional<QString> callingDevice; // the label of the SIP account placing or taking the call
    std::optional<QString> deviceToCall;  // outgoing: the number dialled; incoming: the caller as shown
    std::optional<QString> remoteName;    // the name shown for the other party
    std::optional<bool> voiceOnly;
    std::optional<bool> hasInitiateCall; // the user placed the call
    std::optional<bool> hasAccepted;     // accepted by the user, or confirmed
    std::optional<QString> uuid;         // the call's one identifier (the call's id)
    std::optional<bool> hold;            // the call is held (HOLD/UNHOLD)
    std::optional<bool> audioMuted;      // MUTED/UNMUTED
    std::optional<bool> videoMuted;

    // The ten keys in order, nulls included.
    sip::Value toJson() const;
    QByteArray toJsonText() const;
    // Each key absent, null or of its type; another type throws JsonTypeError.
    static CallData fromJson(const JsonReader& json);
    // The record of a call the facade reported without one: the remote display name
    // (or "Inconnu"), matched against the directory; the session's SIP account label.
    static CallData fromCall(const UserSession* session, const sip::SipCall& call);

    bool operator==(const CallData&) const = default;
};

using CallDataPtr = std::shared_ptr<CallData>;

// The name shown when a call's remote identity has no display name.
inline const QString kUnknownCaller = QStringLiteral("Inconnu");

} // namespace calvoro
