#include "sip/rtc_session/rtc_session.h"

// Hold, mute and renegotiation of a confirmed call (re-INVITE and UPDATE).

namespace calvoro::sip {

bool RTCSession::hold() {
    return false;
}

bool RTCSession::unhold() {
    return false;
}

void RTCSession::mute(bool audio, bool video) {
    (void)audio;
    (void)video;
}

void RTCSession::unmute(bool audio, bool video) {
    (void)audio;
    (void)video;
}

bool RTCSession::renegotiate(const RenegotiateOptions& options) {
    (void)options;
    return false;
}

} // namespace calvoro::sip
