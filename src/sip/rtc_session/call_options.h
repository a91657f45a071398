#pragma once

#include "sip/media/media_stream.h"
#include "sip/media/peer_connection.h"
#include "sip/media/user_media.h"

#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace calvoro::sip {

class EventManager;

// The options of a call (placed or answered), keyed as the facade builds them. The
// maps keep the browser's shapes:
//   pcConfig             {"sdpSemantics": "unified-plan", "iceTransportPolicy": "all",
//                         "iceServers": [{"urls": "stun:host:3478", "username", "credential"}]}
//   mediaConstraints     {"audio": true | false | {"deviceId": id | {"exact": id},
//                         "echoCancellation", "noiseSuppression", "autoGainControl"},
//                         "video": true | false | {...}}
//   rtcOfferConstraints  {"mandatory": {"OfferToReceiveAudio": true,
//   rtcAnswerConstraints  "OfferToReceiveVideo": false, "IceRestart": false}, "optional": []}
//   rtcConstraints       {"mandatory": {}, "optional": [{"DtlsSrtpKeyAgreement": true}]}
// An absent map takes the default of the step that reads it.
class CallOptions {
public:
    // Handlers added to the session (outgoing calls).
    std::shared_ptr<EventManager> eventHandlers;
    // Header lines for the INVITE or the 200.
    QStringList extraHeaders;
    std::optional<QVariantMap> pcConfig;
    std::optional<QVariantMap> mediaConstraints;
    std::optional<QVariantMap> rtcOfferConstraints;
    std::optional<QVariantMap> rtcAnswerConstraints;
    std::optional<QVariantMap> rtcConstraints;
    // Seconds, as a number or a decimal text; used when it is 60 or more.
    QVariant sessionTimersExpires;
    // Replaces the session's data when given.
    std::optional<QVariantMap> data;
    // Hide the caller's identity (outgoing calls).
    bool anonymous = false;
    // A ready local stream; then no media is asked for.
    MediaStreamPtr mediaStream;
};

// The conversions to the media layer's records. Unknown keys are ignored; a value of
// the wrong kind counts as absent.
RTCConfiguration toRTCConfiguration(const std::optional<QVariantMap>& pcConfig);
RTCPeerConnectionConstraints toPeerConnectionConstraints(const std::optional<QVariantMap>& rtcConstraints);
// Reads "mandatory", then the entries of "optional", then the modern top-level keys
// ("offerToReceiveAudio", "offerToReceiveVideo", "iceRestart"); the last one found wins.
RTCOfferOptions toOfferOptions(const std::optional<QVariantMap>& constraints);
// "audio"/"video" that are true or a map ask for that medium; false, null or absent do not.
MediaStreamConstraints toMediaStreamConstraints(const QVariantMap& mediaConstraints);

// The session-timer expiry that "sessionTimersExpires" gives: a decimal of 60 or more,
// else 90; 90 when absent or not a number.
int sessionTimersExpiry(const QVariant& value);

} // namespace calvoro::sip
