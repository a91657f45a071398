#pragma once

#include <QString>

namespace calvoro::sip {

namespace sdp {
struct SessionDescription;
}

// The directions a held call puts on the wire. Only the audio and video sections
// change, by their own direction attribute (none counts as sendrecv):
//   local hold only:  sendrecv -> sendonly, recvonly -> inactive
//   both holds:       every direction -> inactive
//   remote hold only: sendrecv -> recvonly, recvonly -> inactive
// Other sections and the session-level direction stay. Without a hold, or for a
// text that is no SDP, the text comes back unchanged.
QString holdDirections(const QString& sdp, bool localHold, bool remoteHold);

// Whether an offer puts this side on hold: it has audio or video sections and each
// of them (by its own direction, else the session's, else sendrecv) is sendonly or
// inactive.
bool offerHolds(const sdp::SessionDescription& offer);

} // namespace calvoro::sip
