#pragma once

#include "platform/webrtc/gst_peer_connection.h"

#include <gst/gst.h>

#include <memory>

// Pad probes that count RTP and measure the decoded level for the connection's stats;
// they run on streaming threads and touch only the shared atomics.
namespace calvoro::platform {

using SharedPtr = std::shared_ptr<GstPeerConnection::Shared>;

GstPadProbeReturn onSentRtp(GstPad*, GstPadProbeInfo* info, gpointer data);
GstPadProbeReturn onReceivedRtp(GstPad*, GstPadProbeInfo* info, gpointer data);
// Level of the decoded remote audio (S16 mono), smoothed over about 100 ms.
GstPadProbeReturn onDecodedAudio(GstPad*, GstPadProbeInfo* info, gpointer data);
// On the RTP entering webrtcbin's rtpbin: packets at the shared `receiveFrom` payload
// type get `receiveAs` instead (a re-offer renumbered the codec in use).
GstPadProbeReturn renumberReceivedRtp(GstPad*, GstPadProbeInfo* info, gpointer data);
// On what the ICE transport receives: a DTLS ClientHello is dropped unless this side is
// the DTLS server (one that came while we are the client is reported once on the main
// thread).
GstPadProbeReturn dropClientHelloToClient(GstPad*, GstPadProbeInfo* info, gpointer data);
// Adds `callback` on `pad` with its own reference to `shared`.
void addProbe(GstPad* pad, GstPadProbeType mask, GstPadProbeCallback callback, const SharedPtr& shared);

} // namespace calvoro::platform
