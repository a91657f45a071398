#pragma once

#include "platform/webrtc/media_probes.h"

#include <QString>

#include <gst/gst.h>

namespace calvoro::platform {

// The receive branch for one incoming RTP stream: a gate for the negotiated direction,
// the decoder, and a volume for the remote track's enabled flag, into the playback.
// `encoding` empty or unknown: the stream is only counted and dropped (no volume).
GstElement* makeReceiveBranch(const QString& encoding, const SharedPtr& shared, GstElement*& valve,
                              GstElement*& volume);

// Links a receive branch's output `out` to the playback: straight to it while it is the
// only stream, through a mixer made then once another one comes.
void linkToPlayback(GstPeerConnection::Shared& shared, GstPad* out);

} // namespace calvoro::platform
