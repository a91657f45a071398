/*
 * Carries each incoming RTP stream from its pad to the playback sink and announces the remote
 * track. On a streaming thread, onPadAdded reads the pad's caps, has makeReceiveBranch build a bin
 * for the encoding, joins the bin's output to the playback, and links the RTP pad last, so that
 * data meets a finished chain. Work on the connection object is posted to the main thread. The
 * valves and volumes go into the shared state under its mutex, where the track's enabled callback
 * finds the volumes of running streams.
 */
#include "platform/webrtc/receive_branch.h"

#include "base/log.h"
#include "platform/webrtc/audio_track.h"
#include "platform/webrtc/gst_rtp_transceiver.h"
#include "platform/webrtc/gst_util.h"
#include "platform/webrtc/sdp_rewrite.h"

#include <QUuid>

namespace calvoro::platform {

using gstutil::postToMain;
using sip::sdp::SessionDescription;

// The encoding is matched in upper case, as onPadAdded passes it. The bin owns the elements handed
// back in `valve` and `volume`; a null `volume` tells the caller that there is no "src" pad to
// play. A failing makeElement throws, so callers need a catch.
GstElement* makeReceiveBranch(const QString& encoding, const SharedPtr& shared, GstElement*& valve,
                              GstElement*& volume) {
    const char* depay = nullptr;
    const char* decoder = nullptr;
    if (encoding == QLatin1String("OPUS")) {
        depay = "rtpopusdepay";
        decoder = "opusdec";
    } else if (encoding == QLatin1String("PCMU")) {
        depay = "rtppcmudepay";
        decoder = "mulawdec";
    } else if (encoding == QLatin1String("PCMA")) {
        depay = "rtppcmadepay";
        decoder = "alawdec";
    }
    GstElement* bin = gst_bin_new(nullptr);
    valve = gstutil::makeElement("valve");
    // Both flags must hold for the gate to open: allowed but not yet verified gives drop = true,
    // and nothing reaches the decoder.
    g_object_set(valve, "drop", !(shared->receiveAllowed && shared->verified), nullptr);
    gst_bin_add(GST_BIN(bin), valve);
    GstPad* sinkTarget = gst_element_get_static_pad(valve, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", sinkTarget));
    gst_object_unref(sinkTarget);
    // The fakesink gives the packets an end to flow into. With sync off it discards them at once,
    // and with async off the pipeline's state change does not wait for a first buffer, which a
    // closed valve would hold back.
    if (!depay) {
        GstElement* sink = gstutil::makeElement("fakesink");
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(bin), sink);
        gst_element_link(valve, sink);
        volume = nullptr;
        return bin;
    }
    GstElement* d = gstutil::makeElement(depay);
    GstElement* dec = gstutil::makeElement(decoder);
    // The Opus decoder gives the playback's format itself; G.711 needs 8 kHz made 48.
    GstElement* resample =
        encoding == QLatin1String("OPUS") ? nullptr : gstutil::makeElement("audioresample");
    // Pins the raw format, so every decoded branch hands the playback or the mixer the same kind
    // of audio.
    GstElement* caps = gstutil::makeElement("capsfilter");
    GstCaps* raw = gst_caps_from_string(gstutil::kRawAudioCaps);
    g_object_set(caps, "caps", raw, nullptr);
    gst_caps_unref(raw);
    volume = gstutil::makeElement("volume");
    // A stream that arrives while the track is disabled starts muted.
    g_object_set(volume, "mute", !shared->remoteEnabled.load(), nullptr);
    gst_bin_add_many(GST_BIN(bin), d, dec, caps, volume, nullptr);
    if (resample) {
        gst_bin_add(GST_BIN(bin), resample);
        gst_element_link_many(valve, d, dec, resample, caps, volume, nullptr);
    } else {
        gst_element_link_many(valve, d, dec, caps, volume, nullptr);
    }
    GstPad* levelPad = gst_element_get_static_pad(volume, "src");
    // Placed behind the volume, the probe sees the audio after muting.
    addProbe(levelPad, GST_PAD_PROBE_TYPE_BUFFER, onDecodedAudio, shared);
    gst_object_unref(levelPad);
    GstPad* srcTarget = gst_element_get_static_pad(volume, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", srcTarget));
    gst_object_unref(srcTarget);
    return bin;
}

namespace {

// Moves the stream that feeds the playback onto a new mixer, once it is idle between
// two buffers; the mixer then feeds the playback.
GstPadProbeReturn moveOntoMixer(GstPad* current, GstPadProbeInfo*, gpointer data) {
    auto* mixer = static_cast<GstElement*>(data);
    GstPad* playback = gst_pad_get_peer(current);
    if (!playback) return GST_PAD_PROBE_REMOVE;
    // A pad has a single peer, so the old link must go before the mixer can take the playback's
    // pad.
    gst_pad_unlink(current, playback);
    GstPad* mixed = gst_element_get_static_pad(mixer, "src");
    gst_pad_link(mixed, playback);
    gst_object_unref(mixed);
    gst_object_unref(playback);
    // The mixer keeps the requested pad; the unref below drops only the local reference.
    GstPad* in = gst_element_request_pad_simple(mixer, "sink_%u");
    gst_pad_link(current, in);
    gst_object_unref(in);
    return GST_PAD_PROBE_REMOVE;
}

} // namespace

// The lock is held throughout, so two streaming threads cannot both take themselves for the first
// stream. The first output links straight to the sink, the second creates the mixer and joins it,
// and a third goes directly to the mixer's next input.
void linkToPlayback(GstPeerConnection::Shared& shared, GstPad* out) {
    std::lock_guard lock(shared.mutex);
    if (!shared.playbackSink) return;
    if (!shared.playbackMixer) {
        GstPad* in = gst_element_get_static_pad(shared.playbackSink, "sink");
        GstPad* current = gst_pad_get_peer(in);
        if (!current) {
            // One stream: no mixer, no silence under it, no thread of their own.
            gst_pad_link(out, in);
            gst_object_unref(in);
            return;
        }
        gst_object_unref(in);
        // A second stream (a new source on the line): from now on a mixer joins them.
        GstElement* mixer = nullptr;
        try {
            mixer = gstutil::makeElement("audiomixer");
        } catch (const std::exception& e) {
            // The stream already playing is left untouched. As playbackMixer stays null, the next
            // stream tries again.
            Log::warning(logcat::media(), QStringLiteral("no mixer: %1").arg(QString::fromUtf8(e.what())));
            gst_object_unref(current);
            return;
        }
        // The property is a 64-bit count of nanoseconds, here 40,000,000; the cast gives the
        // variable argument list the width it reads.
        g_object_set(mixer, "latency", guint64(40 * GST_MSECOND), nullptr);
        gst_bin_add(GST_BIN(shared.pipeline), mixer);
        // An element added to a running pipeline does not follow its state by itself.
        gst_element_sync_state_with_parent(mixer);
        shared.playbackMixer = mixer;
        // On an idle pad the probe can run at once, inside this call and under the lock, so
        // moveOntoMixer must not take shared.mutex. The extra reference keeps the mixer alive
        // until the probe is removed.
        gst_pad_add_probe(current, GST_PAD_PROBE_TYPE_IDLE, &moveOntoMixer, gst_object_ref(mixer),
                          [](gpointer data) { gst_object_unref(data); });
        gst_object_unref(current);
    }
    GstPad* in = gst_element_request_pad_simple(shared.playbackMixer, "sink_%u");
    gst_pad_link(out, in);
    gst_object_unref(in);
}

void GstPeerConnection::onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    // A streaming thread; linking here is fine, the callbacks go to the main thread.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    const SharedPtr& shared = gstutil::unboxed<SharedPtr>(data);
    if (!shared->alive) return;
    // Current caps exist only once they are set on the pad; before that, the query tells what it
    // can carry.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const QString encoding = gstutil::toQString(gst_structure_get_string(s, "encoding-name")).toUpper();
    const QString media = gstutil::toQString(gst_structure_get_string(s, "media"));
    gst_caps_unref(caps);

    GstElement* valve = nullptr;
    GstElement* volume = nullptr;
    GstElement* bin = nullptr;
    try {
        bin =
            makeReceiveBranch(media == QLatin1String("audio") ? encoding : QString(), shared, valve, volume);
    } catch (const std::exception& e) {
        Log::warning(logcat::media(),
                     QStringLiteral("no receive branch: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    // Added before any linking, because pads link only between elements within a common parent.
    gst_bin_add(GST_BIN(shared->pipeline), bin);
    if (volume) {
        GstPad* out = gst_element_get_static_pad(bin, "src");
        linkToPlayback(*shared, out);
        gst_object_unref(out);
    }
    // The bin must be running before the RTP pad is linked below, or the first packets would meet
    // inactive pads.
    gst_element_sync_state_with_parent(bin);
    {
        // linkToPlayback takes this same mutex, so it is locked only after that call. The lists
        // hold references of their own.
        std::lock_guard lock(shared->mutex);
        shared->receiveValves.push_back(GST_ELEMENT(gst_object_ref(valve)));
        if (volume) shared->receiveVolumes.push_back(GST_ELEMENT(gst_object_ref(volume)));
    }
    // This probe sits ahead of the valve, so it sees packets that the gate then drops. Packets may
    // come singly or in lists, hence both types.
    addProbe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), onReceivedRtp,
             shared);
    GstPad* in = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
    if (!volume) return;
    postToMain(shared->owner, [](GstPeerConnection& pc) {
        // One track stands for all streams: a later stream finds _remoteTrack set and raises no
        // second event.
        if (pc._closed || pc._failed || pc._remoteTrack) return;
        // The connection owns the track and the track owns the callback, so a strong pointer here
        // would form a cycle.
        std::weak_ptr<GstPeerConnection> weak = pc.weak_from_this();
        pc._remoteTrack = std::make_shared<RemoteAudioTrack>(
            QUuid::createUuid().toString(QUuid::WithoutBraces), [weak](bool enabled) {
                auto self = weak.lock();
                if (!self) return;
                // Stored before the loop: branches built later start from the flag, and those
                // already listed are set here.
                self->_shared->remoteEnabled = enabled;
                std::lock_guard lock(self->_shared->mutex);
                for (auto* v : self->_shared->receiveVolumes)
                    g_object_set(v, "mute", !enabled, nullptr);
            });
        // The stream id is the first word of the msid, so "abc xyz" gives "abc"; "remote" stands
        // in when there is none.
        QString streamId = QStringLiteral("remote");
        if (pc._remote)
            if (auto sdp = SessionDescription::tryParse(pc._remote->sdp)) {
                const int index = sdprewrite::firstAudioSection(*sdp);
                if (index >= 0)
                    if (auto msid = sdp->media[std::size_t(index)].attributes.value(QStringLiteral("msid")))
                        streamId = msid->section(QLatin1Char(' '), 0, 0);
            }
        auto stream = std::make_shared<sip::MediaStream>(streamId);
        stream->addTrack(pc._remoteTrack);
        pc._remoteStreams.push_back(stream);
        // The receiver must exist and hold the track before the callbacks run, since they are
        // handed both.
        pc.ensureTransceiver();
        pc._receiver->setTrack(pc._remoteTrack);
        if (pc.ontrack) pc.ontrack(sip::RTCTrackEvent{pc._remoteTrack, {stream}, pc._receiver});
        if (pc.onaddstream) pc.onaddstream(stream);
    });
}

} // namespace calvoro::platform
