/*
 * The far end is checked on the main thread, in steps that may each come early or repeat. The mid
 * of the audio line picks the transceiver, whose sender leads to the DTLS transport; its state
 * changes are posted to checkPeerCertificate, which also runs once when the watch is set up. That
 * check ends in one of two ways: it marks the shared state verified and applies the directions, or
 * it goes through failConnection, which tears the pipeline down before telling the callbacks.
 */
#include "platform/webrtc/gst_peer_connection.h"

#include "base/log.h"
#include "platform/webrtc/gst_util.h"
#include "platform/webrtc/media_probes.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

// The DTLS peer check: media flows only once the remote certificate matches the
// fingerprint of the remote description.
namespace calvoro::platform {

using gstutil::postToMain;

namespace {

// The transceiver webrtcbin bound to the line of this mid (referenced); without a mid
// to go by, the first one.
GstWebRTCRTPTransceiver* transceiverFor(GstElement* webrtc, const QString& mid) {
    GstWebRTCRTPTransceiver* found = nullptr;
    if (mid.isEmpty()) {
        g_signal_emit_by_name(webrtc, "get-transceiver", 0, &found);
        return found;
    }
    GArray* all = nullptr;
    g_signal_emit_by_name(webrtc, "get-transceivers", &all);
    if (!all) return nullptr;
    for (guint i = 0; i < all->len && !found; ++i) {
        auto* transceiver = g_array_index(all, GstWebRTCRTPTransceiver*, i);
        gchar* itsMid = nullptr;
        g_object_get(transceiver, "mid", &itsMid, nullptr);
        // A transceiver not yet bound to a line has a null mid and is passed over. The match takes
        // a reference of its own, so it outlives the array and the caller releases the result the
        // same way on both paths.
        if (itsMid && mid == QString::fromUtf8(itsMid))
            found = GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(transceiver));
        g_free(itsMid);
    }
    g_array_unref(all);
    return found;
}

} // namespace

// The remote description comes first; the local one serves while there is no remote one or it does
// not parse. An empty result means no audio line or no mid: transceiverFor then takes the first
// transceiver, and checkAudioTransceiver has nothing to compare.
QString GstPeerConnection::audioMid() const {
    std::optional<sip::sdp::SessionDescription> sdp;
    if (_remote) sdp = sip::sdp::SessionDescription::tryParse(_remote->sdp);
    if (!sdp)
        if (const auto local = localDescription()) sdp = sip::sdp::SessionDescription::tryParse(local->sdp);
    if (!sdp) return {};
    const int index = sdprewrite::firstAudioSection(*sdp);
    return index < 0 ? QString() : sdp->media[std::size_t(index)].mid();
}

// Index 0 is the send branch's transceiver, the first one made. If the line's mid is "0" and this
// transceiver also reports "0", the line is ours; a null or different mid gives the error. With
// nothing to compare yet, the check passes.
std::optional<sip::MediaError> GstPeerConnection::checkAudioTransceiver(const QString& mid) const {
    if (mid.isEmpty() || !_webrtc) return std::nullopt;
    GstWebRTCRTPTransceiver* ours = nullptr;
    g_signal_emit_by_name(_webrtc, "get-transceiver", 0, &ours);
    if (!ours) return std::nullopt;
    gchar* itsMid = nullptr;
    g_object_get(ours, "mid", &itsMid, nullptr);
    const bool bound = itsMid && mid == QString::fromUtf8(itsMid);
    g_free(itsMid);
    gst_object_unref(ours);
    if (bound) return std::nullopt;
    // Nothing would be sent on the line, nor the peer checked: fail now rather than
    // carry a silent call.
    return sip::MediaError{
        QStringLiteral("OperationError"),
        QStringLiteral("the audio line went to a receive-only transceiver of webrtcbin's own, "
                       "not to the send branch's (codec %1 at %2)")
            .arg(_codec)
            .arg(_payloadType)};
}

void GstPeerConnection::onNewTransceiver(GstElement*, GObject*, gpointer data) {
    const SharedPtr& shared = gstutil::unboxed<SharedPtr>(data);
    // The first is the send branch's own, made with its pad; any other webrtcbin made
    // for a remote line whose caps no transceiver of ours matched.
    if (shared->transceivers.fetch_add(1) == 0) return;
    postToMain(shared->owner, [](GstPeerConnection& pc) {
        Log::warning(
            logcat::media(),
            QStringLiteral("webrtcbin made a transceiver of its own for a remote line (send codec %1 "
                           "at %2): that line would only receive")
                .arg(pc._codec)
                .arg(pc._payloadType));
    });
}

// Can be called again until the transport exists: each missing link returns without a trace, and
// once _dtlsTransport is set further calls do nothing. The reference from the last g_object_get is
// kept there until teardown; those to the transceiver and sender are dropped on the way.
void GstPeerConnection::watchDtlsTransport() {
    if (_dtlsTransport || !_webrtc) return;
    // The transceiver of the audio line, which need not be the first.
    GstWebRTCRTPTransceiver* transceiver = transceiverFor(_webrtc, audioMid());
    if (!transceiver) return;
    GstObject* sender = nullptr;
    g_object_get(transceiver, "sender", &sender, nullptr);
    gst_object_unref(transceiver);
    if (!sender) return;
    GstObject* transport = nullptr;
    g_object_get(sender, "transport", &transport, nullptr);
    gst_object_unref(sender);
    if (!transport) return;
    _dtlsTransport = transport;
    _dtlsHandler = g_signal_connect_data(
        transport, "notify::state", G_CALLBACK(&GstPeerConnection::onDtlsState), gstutil::boxed(_shared),
        [](gpointer data, GClosure*) { gstutil::unbox<SharedPtr>(data); }, GConnectFlags(0));
    // It may have connected before the handler was in place.
    checkPeerCertificate();
}

void GstPeerConnection::onDtlsState(GObject*, GParamSpec*, gpointer data) {
    // The state is not carried along: the check reads the current one when it runs, so several
    // queued notifications do no harm.
    postToMain(gstutil::unboxed<SharedPtr>(data)->owner,
               [](GstPeerConnection& pc) { pc.checkPeerCertificate(); });
}

void GstPeerConnection::checkPeerCertificate() {
    if (!_dtlsTransport || _closed || _failed || _shared->verified) return;
    GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
    g_object_get(_dtlsTransport, "state", &state, nullptr);
    if (state == GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED) {
        failConnection(QStringLiteral("the DTLS handshake failed"), QStringLiteral("DTLS"));
        return;
    }
    // New, connecting and closed decide nothing; a later notification brings the check back.
    if (state != GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED) return;
    gchar* pem = nullptr;
    g_object_get(_dtlsTransport, "remote-certificate", &pem, nullptr);
    const QString certificate = gstutil::toQString(pem);
    g_free(pem);
    if (!_remoteFingerprint) {
        failConnection(QStringLiteral("the remote description has no usable DTLS fingerprint"),
                       QStringLiteral("DTLS"));
        return;
    }
    // The hash is the one the fingerprint names, so both digests are comparable. No digest at all
    // counts as a mismatch.
    const auto digest = sdprewrite::certificateDigest(certificate, _remoteFingerprint->hashFunction);
    if (!digest || *digest != _remoteFingerprint->digest) {
        failConnection(
            QStringLiteral("the peer's DTLS certificate does not match the fingerprint of its description"),
            QStringLiteral("DTLS"));
        return;
    }
    Log::debug(logcat::media(), QStringLiteral("DTLS peer certificate matches the fingerprint"));
    // Set before the directions are applied, so they are worked out for a checked peer; later
    // notifications then stop at the first guard.
    _shared->verified = true;
    applyDirections();
}

void GstPeerConnection::failConnection(const QString& reason, const QString& layer) {
    if (_failed || _closed) return;
    _failedLayer = layer;
    Log::warning(logcat::media(), QStringLiteral("peer connection failed: %1").arg(reason));
    // Set before teardown, so that anything called from there finds the connection failed and a
    // second failure returns at once.
    _failed = true;
    teardown();
    // Compared before the states are overwritten: if ICE had already failed, only the connection
    // callback fires.
    const bool iceChanged = _iceState != sip::IceConnectionState::Failed;
    const bool connectionChanged = _connectionState != sip::PeerConnectionState::Failed;
    _iceState = sip::IceConnectionState::Failed;
    _connectionState = sip::PeerConnectionState::Failed;
    auto keep = shared_from_this(); // a callback may drop the last reference
    if (iceChanged && oniceconnectionstatechange) oniceconnectionstatechange(_iceState);
    if (connectionChanged && onconnectionstatechange) onconnectionstatechange(_connectionState);
}

} // namespace calvoro::platform
