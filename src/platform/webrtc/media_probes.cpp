/*
 * Watches and edits the buffers passing a pad, on GStreamer's streaming threads. Each probe
 * unwraps its `data` into the connection's shared state, which addProbe boxed for it, and works on
 * that state and the buffer alone; what concerns the connection itself is posted to the main
 * thread. Two probes add to packet and byte totals, one keeps a smoothed loudness, one rewrites
 * RTP payload types in place, and one drops DTLS greetings that do not fit this side's role.
 */
#include "platform/webrtc/media_probes.h"

#include "base/log.h"
#include "platform/webrtc/gst_util.h"

#include <gst/rtp/rtp.h>

#include <cmath>

namespace calvoro::platform {

namespace {

// Takes a single buffer or a whole list, since a pad may push either: a list of 5 buffers adds 5
// packets. The bytes are full buffer sizes, so headers inside the buffers are counted too.
GstPadProbeReturn countRtp(GstPadProbeInfo* info, std::atomic<std::uint64_t>& packets,
                           std::atomic<std::uint64_t>& bytes) {
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        ++packets;
        bytes += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        const guint n = gst_buffer_list_length(list);
        packets += n;
        for (guint i = 0; i < n; ++i)
            bytes += gst_buffer_get_size(gst_buffer_list_get(list, i));
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

GstPadProbeReturn onSentRtp(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& s = *gstutil::unboxed<SharedPtr>(data);
    return countRtp(info, s.packetsSent, s.bytesSent);
}

GstPadProbeReturn onReceivedRtp(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& s = *gstutil::unboxed<SharedPtr>(data);
    return countRtp(info, s.packetsReceived, s.bytesReceived);
}

GstPadProbeReturn onDecodedAudio(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& s = *gstutil::unboxed<SharedPtr>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
    const auto* samples = reinterpret_cast<const gint16*>(map.data);
    const gsize n = map.size / 2;
    double sum = 0;
    for (gsize i = 0; i < n; ++i)
        sum += double(samples[i]) * samples[i];
    gst_buffer_unmap(buffer, &map);
    // An empty buffer leaves the level as it was. Dividing by zero here would give NaN, and the
    // smoothing below would carry it into every later value.
    if (n == 0) return GST_PAD_PROBE_OK;
    // 32768 is the full scale of 16-bit samples, so the level runs from 0 to 1. A steady 16384
    // gives an rms of 0.5; starting from 0 the level reads 0.1 after one buffer and 0.18 after
    // two.
    const double rms = std::sqrt(sum / double(n)) / 32768.0;
    s.audioLevel = 0.8 * s.audioLevel.load() + 0.2 * rms;
    return GST_PAD_PROBE_OK;
}

namespace {

bool hasPayloadType(GstBuffer* buffer, int payloadType) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return false; // RTCP, or not RTP at all
    const bool match = gst_rtp_buffer_get_payload_type(&rtp) == payloadType;
    gst_rtp_buffer_unmap(&rtp);
    return match;
}

void setPayloadType(GstBuffer* writable, int payloadType) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(writable, GST_MAP_WRITE, &rtp)) return;
    gst_rtp_buffer_set_payload_type(&rtp, guint8(payloadType));
    gst_rtp_buffer_unmap(&rtp);
}

} // namespace

GstPadProbeReturn renumberReceivedRtp(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& s = *gstutil::unboxed<SharedPtr>(data);
    const int from = s.receiveFrom.load();
    const int as = s.receiveAs.load();
    // A negative number on either side means that nothing is to be renumbered.
    if (from < 0 || as < 0) return GST_PAD_PROBE_OK;
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!hasPayloadType(buffer, from)) return GST_PAD_PROBE_OK;
        // Making a buffer writable may replace it with a copy and gives up the old reference, so
        // the result must go back into the probe info. The payload type is checked first, so
        // packets that do not match are never copied.
        buffer = gst_buffer_make_writable(buffer);
        setPayloadType(buffer, as);
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        // The list itself must be writable before one of its buffers can be made so; here too the
        // pointer may change and is stored back below.
        GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            if (hasPayloadType(gst_buffer_list_get(list, i), from))
                setPayloadType(gst_buffer_list_get_writable(list, i), as);
        GST_PAD_PROBE_INFO_DATA(info) = list;
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn dropClientHelloToClient(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& s = *gstutil::unboxed<SharedPtr>(data);
    if (!(info->type & GST_PAD_PROBE_TYPE_BUFFER)) return GST_PAD_PROBE_OK;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    // A DTLS record: content type 22 (handshake), then version, epoch, sequence number
    // and length (13 bytes in all), then the handshake's type, 1 for ClientHello.
    guint8 head[14];
    if (gst_buffer_extract(buffer, 0, head, sizeof head) != sizeof head || head[0] != 22 || head[13] != 1 ||
        s.dtlsRole == GstPeerConnection::Shared::DtlsServer)
        return GST_PAD_PROBE_OK;
    // Before the answer: a peer that will be the client greets early, and greets again
    // once we are its server; a peer that will be the server must not (its answer says
    // passive), and our own handshake goes on.
    if (s.dtlsRole == GstPeerConnection::Shared::DtlsClient && !s.clientHelloDropped.exchange(true))
        gstutil::postToMain(s.owner, [](GstPeerConnection&) {
            Log::warning(
                logcat::media(),
                QStringLiteral("DTLS: the peer sent a ClientHello though its description makes it the "
                               "server (setup:passive); dropped, our own handshake goes on"));
        });
    // Reached for a ClientHello while the role is client or still unknown; only the client case is
    // logged, and only the first time.
    return GST_PAD_PROBE_DROP;
}

// The boxed reference belongs to the probe and is released by its destroy notify, so the shared
// state outlives the connection if a probe still runs.
void addProbe(GstPad* pad, GstPadProbeType mask, GstPadProbeCallback callback, const SharedPtr& shared) {
    gst_pad_add_probe(pad, mask, callback, gstutil::boxed(shared), gstutil::unbox<SharedPtr>);
}

} // namespace calvoro::platform
