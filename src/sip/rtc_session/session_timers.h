#pragma once

#include "base/timer_service.h"
#include "sip/grammar/sip_method.h"

namespace calvoro::sip {

// The call session's own timers; each is a timer handle or kNoTimer. The session
// cancels all of them when it closes.
struct SIPTimers {
    TimerId ackTimer = kNoTimer;          // waiting for the ACK of a sent 2xx
    TimerId expiresTimer = kNoTimer;      // the incoming INVITE's Expires
    TimerId invite2xxTimer = kNoTimer;    // retransmission of a sent 2xx
    TimerId userNoAnswerTimer = kNoTimer; // no answer from the local user
};

// The call session's session-timer state.
struct RFC4028Timers {
    bool enabled = true;
    SipMethod refreshMethod = SipMethod::UPDATE;
    int defaultExpires = 90; // seconds
    int currentExpires = 0;  // seconds, set once a session timer is negotiated
    bool running = false;
    bool refresher = false;   // whether this side refreshes
    TimerId timer = kNoTimer; // the next refresh (the refresher's)
    // The end of the interval: a refresh that succeeds, sent or received, moves it on;
    // when none has by then, the session is over (RFC 4028 section 10). The side that
    // does not refresh waits a tenth more for the peer's refresh to arrive.
    TimerId expiry = kNoTimer;
    bool retried = false; // a refused refresh of this interval was tried again
};

} // namespace calvoro::sip
