#pragma once

#include "sip/media/media_stream.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The peer connection the call sessions drive, shaped like the browser's
// RTCPeerConnection: offers and answers, descriptions, ICE states, tracks, senders and
// statistics. Every result and callback arrives on the Qt main thread, never inside
// the call that caused it, and none arrives after the connection object is gone.
namespace calvoro::sip {

enum class SignalingState {
    Stable,
    HaveLocalOffer,
    HaveRemoteOffer,
    HaveLocalPranswer,
    HaveRemotePranswer,
    Closed
};
enum class IceConnectionState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };
enum class IceGatheringState { New, Gathering, Complete };
enum class PeerConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
enum class TransceiverDirection { SendRecv, SendOnly, RecvOnly, Inactive };

// The browser's texts for the states: "have-local-offer", "checking", "complete", ...
inline QString toString(SignalingState state) {
    static const char* const names[] = {
        "stable", "have-local-offer", "have-remote-offer", "have-local-pranswer", "have-remote-pranswer",
        "closed"};
    return QString::fromLatin1(names[int(state)]);
}
inline QString toString(IceConnectionState state) {
    static const char* const names[] = {"new",    "checking",     "connected", "completed",
                                        "failed", "disconnected", "closed"};
    return QString::fromLatin1(names[int(state)]);
}
inline QString toString(IceGatheringState state) {
    static const char* const names[] = {"new", "gathering", "complete"};
    return QString::fromLatin1(names[int(state)]);
}
inline QString toString(PeerConnectionState state) {
    static const char* const names[] = {"new", "connecting", "connected", "disconnected", "failed", "closed"};
    return QString::fromLatin1(names[int(state)]);
}
inline QString toString(TransceiverDirection direction) {
    static const char* const names[] = {"sendrecv", "sendonly", "recvonly", "inactive"};
    return QString::fromLatin1(names[int(direction)]);
}

struct RTCSessionDescription {
    QString type; // "offer", "answer", "pranswer" or "rollback"
    QString sdp;
};

struct RTCIceCandidate {
    QString candidate; // "candidate:1 1 UDP 2015363327 127.0.0.1 40123 typ host"
    QString sdpMid;
    int sdpMLineIndex = 0;
};

// One STUN or TURN server: "stun:host:port", "turn:host:port?transport=udp",
// "turns:host:port". The credential is a secret and is never logged.
struct RTCIceServer {
    QStringList urls;
    QString username;
    QString credential;
};

struct RTCConfiguration {
    std::vector<RTCIceServer> iceServers;
    QString iceTransportPolicy = QStringLiteral("all");    // "all" or "relay"
    QString sdpSemantics = QStringLiteral("unified-plan"); // "unified-plan" or "plan-b"
};

// The legacy constraints given at creation ({"optional": [{"DtlsSrtpKeyAgreement": true}]}).
// DTLS-SRTP is always used, so the flag is only recorded.
struct RTCPeerConnectionConstraints {
    bool dtlsSrtpKeyAgreement = true;
};

// The offer and answer constraints: "OfferToReceiveAudio", "OfferToReceiveVideo",
// "IceRestart". An absent offer-to-receive flag leaves the direction to the tracks.
struct RTCOfferOptions {
    std::optional<bool> offerToReceiveAudio;
    std::optional<bool> offerToReceiveVideo;
    // webrtcbin 1.22 cannot restart ICE: the offer keeps the current credentials.
    bool iceRestart = false;
};

// Counters of the RTP media, summed over the connection's streams. audioLevel is the
// level of the decoded remote audio over the last few hundred milliseconds, 0 to 1
// (RMS of full scale), as the browser's inbound-rtp statistics give it.
struct RTCStatsReport {
    std::uint64_t packetsSent = 0;
    std::uint64_t bytesSent = 0;
    std::uint64_t packetsReceived = 0;
    std::uint64_t bytesReceived = 0;
    double audioLevel = 0;
    QString codec; // the sending codec, "opus", "PCMU" or "PCMA"; empty before negotiation
};

// RFC 4733 tone sender. This system sends DTMF as SIP INFO, so a sender may have none.
class RTCDTMFSender {
public:
    virtual ~RTCDTMFSender() = default;
    virtual void insertDTMF(const QString& tones, int duration = 100, int interToneGap = 70) = 0;
};

// Completion of an asynchronous call: no error means it succeeded.
using RTCVoidCallback = std::function<void(const std::optional<MediaError>& error)>;

class RTCRtpSender {
public:
    virtual ~RTCRtpSender() = default;
    // The track being sent, or none.
    virtual MediaStreamTrackPtr track() const = 0;
    // Sends another track (or none: silence) without renegotiation.
    virtual void replaceTrack(const MediaStreamTrackPtr& track, RTCVoidCallback done) = 0;
    // None: DTMF goes as SIP INFO.
    virtual RTCDTMFSender* dtmf() const = 0;
};

class RTCRtpReceiver {
public:
    virtual ~RTCRtpReceiver() = default;
    virtual MediaStreamTrackPtr track() const = 0;
};

class RTCRtpTransceiver {
public:
    virtual ~RTCRtpTransceiver() = default;
    virtual QString mid() const = 0;
    // The direction this side wants; it goes into the next offer or answer.
    virtual TransceiverDirection direction() const = 0;
    virtual void setDirection(TransceiverDirection direction) = 0;
    // The direction negotiated by the last offer and answer, none before.
    virtual std::optional<TransceiverDirection> currentDirection() const = 0;
    virtual std::shared_ptr<RTCRtpSender> sender() const = 0;
    virtual std::shared_ptr<RTCRtpReceiver> receiver() const = 0;
};

struct RTCTrackEvent {
    MediaStreamTrackPtr track;
    std::vector<MediaStreamPtr> streams;
    std::shared_ptr<RTCRtpReceiver> receiver;
};

class RTCPeerConnection {
public:
    using DescriptionCallback = std::function<void(const std::optional<RTCSessionDescription>& description,
                                                   const std::optional<MediaError>& error)>;

    virtual ~RTCPeerConnection() = default;

    // The offer or answer, with the candidates gathered so far and with the direction
    // this side wants (hold included). An answer needs a remote offer first.
    virtual void createOffer(const RTCOfferOptions& options, DescriptionCallback done) = 0;
    virtual void createAnswer(const RTCOfferOptions& options, DescriptionCallback done) = 0;
    // The SDP given is what this side sends: its media directions are taken as this
    // side's own.
    virtual void setLocalDescription(const RTCSessionDescription& description, RTCVoidCallback done) = 0;
    virtual void setRemoteDescription(const RTCSessionDescription& description, RTCVoidCallback done) = 0;
    // The current local description with every candidate gathered so far, the one to
    // put in a SIP body; none before setLocalDescription.
    virtual std::optional<RTCSessionDescription> localDescription() const = 0;
    virtual std::optional<RTCSessionDescription> remoteDescription() const = 0;

    virtual SignalingState signalingState() const = 0;
    virtual IceConnectionState iceConnectionState() const = 0;
    // Once the connection failed: what failed beneath ICE, when the layer knows
    // ("DTLS": the handshake, or the peer's certificate against its fingerprint);
    // empty for a failure of ICE itself.
    virtual QString failedLayer() const { return {}; }
    virtual IceGatheringState iceGatheringState() const = 0;
    virtual PeerConnectionState connectionState() const = 0;

    // Unified plan: one track with the streams it belongs to; its sender, or none (and
    // a log line) for a closed connection, a track of another kind or layer, or a
    // second audio track (a call has one audio line; replaceTrack switches tracks).
    virtual std::shared_ptr<RTCRtpSender> addTrack(const MediaStreamTrackPtr& track,
                                                   const std::vector<MediaStreamPtr>& streams) = 0;
    // Plan B: every track of the stream.
    virtual void addStream(const MediaStreamPtr& stream) = 0;
    virtual std::vector<std::shared_ptr<RTCRtpSender>> getSenders() const = 0;
    virtual std::vector<std::shared_ptr<RTCRtpReceiver>> getReceivers() const = 0;
    virtual std::vector<std::shared_ptr<RTCRtpTransceiver>> getTransceivers() const = 0;
    virtual std::vector<MediaStreamPtr> getLocalStreams() const = 0;
    virtual std::vector<MediaStreamPtr> getRemoteStreams() const = 0;

    virtual void getStats(std::function<void(const RTCStatsReport&)> done) const = 0;

    // Stops all media, releases the capture and every media element, and reports
    // "closed" states. Safe to repeat; no callback runs after it.
    virtual void close() = 0;

    // Callbacks, assigned and cleared as the session needs (as a browser's onicecandidate).
    std::function<void(SignalingState)> onsignalingstatechange;
    std::function<void(IceConnectionState)> oniceconnectionstatechange;
    std::function<void(IceGatheringState)> onicegatheringstatechange;
    std::function<void(PeerConnectionState)> onconnectionstatechange;
    std::function<void(const RTCIceCandidate&)> onicecandidate;
    std::function<void(const RTCTrackEvent&)> ontrack;
    std::function<void(const MediaStreamPtr&)> onaddstream;
};

using RTCPeerConnectionPtr = std::shared_ptr<RTCPeerConnection>;

// Makes peer connections; the platform supplies the real one, tests a scripted fake.
class RTCPeerConnectionFactory {
public:
    virtual ~RTCPeerConnectionFactory() = default;
    // Asynchronous, like the browser's creation: the connection (or the error, such as a
    // "TypeError" for an unusable ICE server URL or policy) arrives on the main thread.
    virtual void createPeerConnection(
        const RTCConfiguration& configuration, const RTCPeerConnectionConstraints& constraints,
        std::function<void(const RTCPeerConnectionPtr& connection, const std::optional<MediaError>& error)>
            done) = 0;
    // Pays the first connection's one-time costs (loading its parts, making the DTLS
    // certificate) ahead, while nothing waits for it: the agent asks once it is
    // registered, so the first call starts as fast as the next. Nothing by default.
    virtual void prepare() {}
};

} // namespace calvoro::sip
