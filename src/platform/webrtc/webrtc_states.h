#pragma once

#include "sip/media/peer_connection.h"
#include "sip/sdp/sdp.h"

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

// webrtcbin's states and directions in the browser-shaped terms of the stack.
namespace calvoro::platform {

sip::sdp::Direction toSdp(sip::TransceiverDirection d);
sip::TransceiverDirection fromSdp(sip::sdp::Direction d);
sip::SignalingState mapSignaling(GstWebRTCSignalingState s);
sip::IceConnectionState mapIce(GstWebRTCICEConnectionState s);
sip::IceGatheringState mapGathering(GstWebRTCICEGatheringState s);
sip::PeerConnectionState mapConnection(GstWebRTCPeerConnectionState s);

} // namespace calvoro::platform
