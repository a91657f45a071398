/*
 * Passes a session's calls on the audio line through to its connection. The sender keeps the local
 * track and reports a swap to the connection, which changes what feeds the send branch; the
 * transceiver stores no direction of its own but reads and writes the connection's. Calls that
 * need the connection lock the weak pointer first, and have a defined result when that fails.
 */
#pragma once

#include "platform/webrtc/audio_track.h"
#include "platform/webrtc/gst_peer_connection.h"
#include "sip/media/peer_connection.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>

// The sender, receiver and transceiver of a peer connection's one audio line. They
// hold the connection weakly: a script may keep them after the call is gone.
namespace calvoro::platform {

class GstRtpSender : public sip::RTCRtpSender {
public:
    explicit GstRtpSender(std::weak_ptr<GstPeerConnection> pc) : _pc(std::move(pc)) {}
    sip::MediaStreamTrackPtr track() const override { return _track; }
    void replaceTrack(const sip::MediaStreamTrackPtr& track, sip::RTCVoidCallback done) override {
        auto pc = _pc.lock();
        std::optional<sip::MediaError> error;
        // A null track is a valid request to send silence, and the cast gives null for it too, so
        // the TypeError test below looks at track as well as local.
        auto local = std::dynamic_pointer_cast<LocalAudioTrack>(track);
        if (!pc || pc->isClosed())
            error = sip::MediaError{QStringLiteral("InvalidStateError"),
                                    QStringLiteral("the peer connection is closed")};
        else if (track && !local)
            error = sip::MediaError{QStringLiteral("TypeError"),
                                    QStringLiteral("only local audio tracks can be sent")};
        if (!error) {
            // The sender holds the new track before the connection hears of the change. Replacing
            // track A by null gives old = A and a null local: with a send branch built, A is
            // detached and silence plugged in.
            auto old = _track;
            _track = local;
            pc->senderTrackChanged(old, local);
        }
        // Never inside the call, as a browser's promise; also when the connection is gone.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done = std::move(done), error] {
                if (done) done(error);
            },
            Qt::QueuedConnection);
    }
    // Callers must expect null here, with or without a track.
    sip::RTCDTMFSender* dtmf() const override { return nullptr; }

    std::shared_ptr<LocalAudioTrack> localTrack() const { return _track; }
    // Stores the track without telling the connection, unlike replaceTrack; addTrack therefore
    // calls attachTrack itself afterwards.
    void setTrack(std::shared_ptr<LocalAudioTrack> track) { _track = std::move(track); }

private:
    std::weak_ptr<GstPeerConnection> _pc;
    std::shared_ptr<LocalAudioTrack> _track;
};

class GstRtpReceiver : public sip::RTCRtpReceiver {
public:
    sip::MediaStreamTrackPtr track() const override { return _track; }
    void setTrack(sip::MediaStreamTrackPtr track) { _track = std::move(track); }

private:
    sip::MediaStreamTrackPtr _track;
};

class GstRtpTransceiver : public sip::RTCRtpTransceiver {
public:
    GstRtpTransceiver(std::weak_ptr<GstPeerConnection> pc, std::shared_ptr<GstRtpSender> sender,
                      std::shared_ptr<GstRtpReceiver> receiver)
        : _pc(std::move(pc)), _sender(std::move(sender)), _receiver(std::move(receiver)) {}
    QString mid() const override { return _mid; }
    sip::TransceiverDirection direction() const override {
        auto pc = _pc.lock();
        // With the connection gone this reads as Inactive, while currentDirection gives no value.
        return pc ? pc->wantedDirection() : sip::TransceiverDirection::Inactive;
    }
    void setDirection(sip::TransceiverDirection direction) override {
        // Records the wish and nothing more: currentDirection stays as it was. Without a
        // connection the call has no effect.
        if (auto pc = _pc.lock()) pc->setWantedDirection(direction);
    }
    std::optional<sip::TransceiverDirection> currentDirection() const override {
        auto pc = _pc.lock();
        return pc ? pc->currentDirection() : std::nullopt;
    }
    std::shared_ptr<sip::RTCRtpSender> sender() const override { return _sender; }
    std::shared_ptr<sip::RTCRtpReceiver> receiver() const override { return _receiver; }
    // Until this is called, mid() returns a null string.
    void setMid(QString mid) { _mid = std::move(mid); }

private:
    std::weak_ptr<GstPeerConnection> _pc;
    std::shared_ptr<GstRtpSender> _sender;
    std::shared_ptr<GstRtpReceiver> _receiver;
    QString _mid;
};

} // namespace calvoro::platform
