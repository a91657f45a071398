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

void GstPeerConnection::watchDtlsTransport() {
    if (_dtlsTransport || !_webrtc) return;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(_webrtc, "get-transceiver", 0, &transceiver);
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
    postToMain(gstutil::unboxed<SharedPtr>(data)->owner,
               [](GstPeerConnection& pc) { pc.checkPeerCertificate(); });
}

void GstPeerConnection::checkPeerCertificate() {
    if (!_dtlsTransport || _closed || _failed || _shared->verified) return;
    GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
    g_object_get(_dtlsTransport, "state", &state, nullptr);
    if (state == GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED) {
        failConnection(QStringLiteral("the DTLS handshake failed"));
        return;
    }
    if (state != GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED) return;
    gchar* pem = nullptr;
    g_object_get(_dtlsTransport, "remote-certificate", &pem, nullptr);
    const QString certificate = gstutil::toQString(pem);
    g_free(pem);
    if (!_remoteFingerprint) {
        failConnection(QStringLiteral("the remote description has no usable DTLS fingerprint"));
        return;
    }
    const auto digest = sdprewrite::certificateDigest(certificate, _remoteFingerprint->hashFunction);
    if (!digest || *digest != _remoteFingerprint->digest) {
        failConnection(
            QStringLiteral("the peer's DTLS certificate does not match the fingerprint of its description"));
        return;
    }
    Log::debug(logcat::media(), QStringLiteral("DTLS peer certificate matches the fingerprint"));
    _shared->verified = true;
    applyDirections();
}

void GstPeerConnection::failConnection(const QString& reason) {
    if (_failed || _closed) return;
    Log::warning(logcat::media(), QStringLiteral("peer connection failed: %1").arg(reason));
    _failed = true;
    teardown();
    const bool iceChanged = _iceState != sip::IceConnectionState::Failed;
    const bool connectionChanged = _connectionState != sip::PeerConnectionState::Failed;
    _iceState = sip::IceConnectionState::Failed;
    _connectionState = sip::PeerConnectionState::Failed;
    auto keep = shared_from_this(); // a callback may drop the last reference
    if (iceChanged && oniceconnectionstatechange) oniceconnectionstatechange(_iceState);
    if (connectionChanged && onconnectionstatechange) onconnectionstatechange(_connectionState);
}

} // namespace calvoro::platform
