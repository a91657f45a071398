/*
 * Keeps the sender, receiver and transceiver of the one audio line, made together on first need
 * and then reused. addStream goes through addTrack, which stores the track in the sender before
 * attaching it; a later swap arrives from the sender's replaceTrack through senderTrackChanged.
 * Until the three exist, their getters return empty lists.
 */
#include "platform/webrtc/gst_rtp_transceiver.h"

#include "base/log.h"

#include <algorithm>

// The connection's tracks, streams and their transceiver.
namespace calvoro::platform {

void GstPeerConnection::ensureTransceiver() {
    // weak_from_this works once a shared_ptr owns the connection, so this can't run from the
    // constructor. The connection owns these objects; a strong pointer back would be a cycle that
    // keeps it alive.
    if (_transceiver) return;
    _sender = std::make_shared<GstRtpSender>(weak_from_this());
    _receiver = std::make_shared<GstRtpReceiver>();
    _transceiver = std::make_shared<GstRtpTransceiver>(weak_from_this(), _sender, _receiver);
}

void GstPeerConnection::senderTrackChanged(const std::shared_ptr<LocalAudioTrack>& from,
                                           const std::shared_ptr<LocalAudioTrack>& to) {
    // Before the send branch exists the sender just keeps the new track, for the branch to take up
    // when it is built.
    if (!hasSendBranch() || from == to) return;
    if (from) from->detach(this);
    if (to) attachTrack(to);
    // Without a track (or if its capture could not be built), silence.
    if (!to || !_sendInputIsCapture) plugSendInput(nullptr);
}

std::shared_ptr<sip::RTCRtpSender>
GstPeerConnection::addTrack(const sip::MediaStreamTrackPtr& track,
                            const std::vector<sip::MediaStreamPtr>& streams) {
    auto local = std::dynamic_pointer_cast<LocalAudioTrack>(track);
    if (_closed || _failed || !local) {
        Log::warning(logcat::media(),
                     QStringLiteral("addTrack refused: %1")
                         .arg(!local ? "not a local audio track" : "the connection is closed"));
        return nullptr;
    }
    ensureTransceiver();
    if (_sender->localTrack() && _sender->localTrack() != local) {
        Log::warning(logcat::media(),
                     QStringLiteral("addTrack refused: NotSupportedError, one audio track per call"));
        return nullptr;
    }
    // Adding the same track again skips this and returns the same sender, while new streams are
    // still recorded below.
    if (!_sender->localTrack()) {
        _sender->setTrack(local);
        attachTrack(local);
    }
    for (const auto& stream : streams)
        if (stream && std::find(_localStreams.begin(), _localStreams.end(), stream) == _localStreams.end())
            _localStreams.push_back(stream);
    return _sender;
}

void GstPeerConnection::addStream(const sip::MediaStreamPtr& stream) {
    if (!stream) return;
    // A refused track doesn't end the loop: with no track set yet and two local ones in the
    // stream, the first is attached and the second refused with a warning.
    for (const auto& track : stream->getAudioTracks())
        addTrack(track, {stream});
}

std::vector<std::shared_ptr<sip::RTCRtpSender>> GstPeerConnection::getSenders() const {
    if (_sender) return {_sender};
    return {};
}

std::vector<std::shared_ptr<sip::RTCRtpReceiver>> GstPeerConnection::getReceivers() const {
    if (_receiver) return {_receiver};
    return {};
}

std::vector<std::shared_ptr<sip::RTCRtpTransceiver>> GstPeerConnection::getTransceivers() const {
    if (_transceiver) return {_transceiver};
    return {};
}

std::vector<sip::MediaStreamPtr> GstPeerConnection::getLocalStreams() const {
    return _localStreams;
}
std::vector<sip::MediaStreamPtr> GstPeerConnection::getRemoteStreams() const {
    return _remoteStreams;
}

} // namespace calvoro::platform
