#pragma once

#include "platform/webrtc/sdp_rewrite.h"
#include "platform/webrtc/webrtc_options.h"
#include "sip/media/peer_connection.h"

#include <QElapsedTimer>
#include <QString>

#include <gst/gst.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace calvoro::platform {

class LocalAudioTrack;
class RemoteAudioTrack;
class GstRtpSender;
class GstRtpReceiver;
class GstRtpTransceiver;

// A peer connection over webrtcbin with one audio line. The send branch (the track's
// capture chain, or silence without a track, then the encoder and a valve) is built
// when the codec is known: at the first offer, or after reading the remote offer. webrtcbin always sees
// sendrecv; the directions of the descriptions are applied here, on the valves of the
// send and receive paths. Every webrtcbin callback is handed to the main thread and
// dropped once the connection is gone.
class GstPeerConnection : public sip::RTCPeerConnection,
                          public std::enable_shared_from_this<GstPeerConnection> {
public:
    struct Settings {
        sip::RTCConfiguration configuration;
        WebRtcOptions options;
        QString outputDevice;
    };
    // Builds the pipeline; on failure returns null and sets `error` ("TypeError" for an
    // unusable ICE server or policy, "OperationError" when GStreamer is missing parts).
    static std::shared_ptr<GstPeerConnection> create(const Settings& settings,
                                                     std::optional<sip::MediaError>& error);
    ~GstPeerConnection() override;

    void createOffer(const sip::RTCOfferOptions& options, DescriptionCallback done) override;
    void createAnswer(const sip::RTCOfferOptions& options, DescriptionCallback done) override;
    void setLocalDescription(const sip::RTCSessionDescription& description,
                             sip::RTCVoidCallback done) override;
    void setRemoteDescription(const sip::RTCSessionDescription& description,
                              sip::RTCVoidCallback done) override;
    std::optional<sip::RTCSessionDescription> localDescription() const override;
    std::optional<sip::RTCSessionDescription> remoteDescription() const override;

    sip::SignalingState signalingState() const override;
    sip::IceConnectionState iceConnectionState() const override;
    sip::IceGatheringState iceGatheringState() const override;
    sip::PeerConnectionState connectionState() const override;
    QString failedLayer() const override { return _failedLayer; }

    std::shared_ptr<sip::RTCRtpSender> addTrack(const sip::MediaStreamTrackPtr& track,
                                                const std::vector<sip::MediaStreamPtr>& streams) override;
    void addStream(const sip::MediaStreamPtr& stream) override;
    std::vector<std::shared_ptr<sip::RTCRtpSender>> getSenders() const override;
    std::vector<std::shared_ptr<sip::RTCRtpReceiver>> getReceivers() const override;
    std::vector<std::shared_ptr<sip::RTCRtpTransceiver>> getTransceivers() const override;
    std::vector<sip::MediaStreamPtr> getLocalStreams() const override;
    std::vector<sip::MediaStreamPtr> getRemoteStreams() const override;
    void getStats(std::function<void(const sip::RTCStatsReport&)> done) const override;
    void close() override;

    // Plays the remote audio on this output device from now on.
    void setOutputDevice(const QString& deviceId);
    // The counters as they are now (what getStats delivers later).
    sip::RTCStatsReport statsNow() const;
    // Whether the remote DTLS certificate was checked against the remote fingerprint.
    bool peerVerified() const { return _shared->verified.load(); }
    GstElement* pipeline() const { return _pipeline; }

    // Used by the sender.
    void senderTrackChanged(const std::shared_ptr<LocalAudioTrack>& from,
                            const std::shared_ptr<LocalAudioTrack>& to);
    bool isClosed() const { return _closed; }
    sip::TransceiverDirection wantedDirection() const { return _wanted; }
    void setWantedDirection(sip::TransceiverDirection direction) { _wanted = direction; }
    std::optional<sip::TransceiverDirection> currentDirection() const { return _current; }

private:
    explicit GstPeerConnection(Settings settings);
    std::optional<sip::MediaError> build();
    std::optional<sip::MediaError> configureIce();
    void ensureTransceiver();
    // Builds the send branch for a codec ("opus", "PCMU", "PCMA") at a payload type once.
    std::optional<sip::MediaError> ensureSendBranch(const sdprewrite::AudioFormat& format);
    // The send branch for this codec and payload type: built, or its encoder and
    // payloader replaced while the input runs on (the caps follow once a buffer passed).
    std::optional<sip::MediaError> useSendFormat(const sdprewrite::AudioFormat& format);
    // After a remote offer: whether the audio line went to the send branch's
    // transceiver (an error naming the fault when webrtcbin bound it to one of its own).
    std::optional<sip::MediaError> checkAudioTransceiver(const QString& mid) const;
    // The mid of the audio line, from the remote description or else the local one.
    QString audioMid() const;
    bool hasSendBranch() const { return _sendHead != nullptr; }
    // Feeds the send branch from `input` (a floating bin with a "src" pad), or from
    // silence when it is null, in place of what fed it before.
    void plugSendInput(GstElement* input);
    // Hands the sender's track, if any, the send branch to feed.
    void attachTrack(const std::shared_ptr<LocalAudioTrack>& track);
    // The capture's ring buffer overran; a capture that keeps overrunning is reopened.
    void captureOverran();
    // Reopens a capture that gave nothing lately; again every half second.
    void checkCapture();
    // Opens the sender's track's capture again (at most once in 5 s), saying why.
    void reopenCapture(const QString& why, bool afterError = false);
    // The capture's device failed: opened again on it, then on the default source;
    // with neither, the call sends silence and tries again every half second.
    void captureLost(const QString& why);
    // The playback's device failed (its sink went): it plays on the default output.
    void playbackLost(const QString& why);
    // Opens the playback again on `deviceId` (the default output when empty), between
    // two buffers.
    void reopenPlayback(const QString& deviceId);
    static gboolean onBusMessage(GstBus* bus, GstMessage* message, gpointer data);
    // Runs `next` once webrtcbin's send pad has the encoder's caps (at once if it has
    // them): webrtcbin 1.22 gets an offer made before that wrong. Closing the
    // connection first, or no caps within the options' encoder deadline, hands `next`
    // an error.
    void whenSendCapsReady(std::function<void(const std::optional<sip::MediaError>&)> next);
    bool sendCapsReady() const;
    void sendCapsArrived();
    void sendCapsTimedOut(unsigned wait);
    void requestDescription(bool offer, const sip::RTCOfferOptions& options, DescriptionCallback done);
    // The description the session sees; `codecs` are added to its audio line.
    QString finishDescription(const QString& webrtcSdp, sip::sdp::Direction direction,
                              const QStringList& codecs) const;
    void applyDirections();
    void watchDtlsTransport();
    void checkPeerCertificate();
    // Ends the connection as failed; `layer` is what failedLayer() then names.
    void failConnection(const QString& reason, const QString& layer = {});
    void teardown();
    void fireSignalingState();
    // The agent's ICE and connection states as this connection reports them: a loss
    // after a pair has worked is "disconnected" until nothing has come over the
    // transport for the options' time, and only then "failed".
    void iceStateChanged(sip::IceConnectionState state);
    void connectionStateChanged(sip::PeerConnectionState state);
    void checkIceLoss(unsigned round);
    void checkSilence();
    static void onTransportElement(GstBin* bin, GstBin* sub, GstElement* element, gpointer data);

    // GStreamer-thread callbacks.
    static void onPadAdded(GstElement* webrtc, GstPad* pad, gpointer data);
    static void onIceCandidate(GstElement* webrtc, guint mline, gchar* candidate, gpointer data);
    static void onNotify(GObject* object, GParamSpec* pspec, gpointer data);
    static void onDtlsState(GObject* object, GParamSpec* pspec, gpointer data);
    static void onSendCaps(GObject* pad, GParamSpec* pspec, gpointer data);
    static void onNewTransceiver(GstElement* webrtc, GObject* transceiver, gpointer data);
    static void onRtpBinPad(GstElement* rtpbin, GstPad* pad, gpointer data);
    static void onDeepElementAdded(GstBin* bin, GstBin* parent, GstElement* element, gpointer data);
    // After a description: the far end sends at our send branch's number; a number
    // other than the one the received stream began with is mapped back to it.
    void followReceiveNumber();

public:
    // What the streaming threads share with the main thread.
    struct Shared {
        std::weak_ptr<GstPeerConnection> owner; // set once at creation
        GstElement* pipeline = nullptr;         // not owned
        std::atomic<bool> alive{true};
        std::atomic<std::uint64_t> packetsSent{0}, bytesSent{0}, packetsReceived{0}, bytesReceived{0};
        std::atomic<double> audioLevel{0};
        std::atomic<bool> receiveAllowed{false};
        std::atomic<bool> verified{false};
        std::atomic<bool> remoteEnabled{true};
        std::atomic<bool> nullOutput{false};
        // When anything (media, RTCP, DTLS) last came in over the ICE transport, in
        // g_get_monotonic_time()'s microseconds; 0 before the first.
        std::atomic<gint64> lastReceivedUs{0};
        // When the capture last gave a buffer, on the same clock.
        std::atomic<gint64> lastCapturedUs{0};
        // Whether the capture now plugged has given a buffer yet.
        std::atomic<bool> captureDelivered{false};
        std::mutex mutex;
        std::vector<GstElement*> receiveValves;  // referenced
        std::vector<GstElement*> receiveVolumes; // referenced
        GstElement* playbackSink = nullptr;      // not owned: where the remote audio goes
        GstElement* playbackMixer = nullptr;     // not owned: made once a second stream comes
        bool remoteTrackAnnounced = false;
        std::atomic<int> transceivers{0}; // made by webrtcbin so far
        // A re-offer that renumbered the codec in use: RTP at receiveFrom enters
        // rtpbin at receiveAs, the number its stream began with (webrtcbin 1.22 gives
        // a new number a stream of its own, which nothing plays).
        std::atomic<int> receiveFrom{-1}, receiveAs{-1};
        // The DTLS role the descriptions gave this side. A ClientHello from the peer
        // reaches our DTLS only when we are the server: one that comes before the
        // answer (the peer retransmits it), or from a relay that answered
        // setup:passive yet greets as a client, would end our handshake with a fatal
        // alert.
        enum DtlsRole { DtlsUnknown, DtlsClient, DtlsServer };
        std::atomic<DtlsRole> dtlsRole{DtlsUnknown};
        std::atomic<bool> clientHelloDropped{false};
    };

private:
    Settings _settings;
    std::shared_ptr<Shared> _shared = std::make_shared<Shared>();
    GstElement* _pipeline = nullptr;
    GstElement* _webrtc = nullptr;
    GstElement* _sendHead = nullptr;  // the send branch's first element, after its input
    GstElement* _sendInput = nullptr; // the capture chain or the silence feeding it
    bool _sendInputIsCapture = false;
    QElapsedTimer _overrunClock;
    std::deque<qint64> _overruns; // when the capture overran lately, on _overrunClock
    qint64 _lastReopenMs = -1;
    bool _watchingCapture = false;
    bool _captureMissing = false; // no capture could be opened: silence, tried again
    int _captureAttempts = 0;     // reopenings after errors since the capture last gave audio
    GstElement* _sendValve = nullptr;
    GstPad* _sendPad = nullptr; // webrtcbin's, referenced
    gulong _sendCapsHandler = 0;
    std::vector<std::function<void(const std::optional<sip::MediaError>&)>> _capsWaiters;
    unsigned _capsWait = 0; // counts the waits, so a deadline of an earlier one does nothing
    GstElement* _playbackSink = nullptr;
    GstObject* _dtlsTransport = nullptr;
    gulong _dtlsHandler = 0;
    std::vector<gulong> _handlers;
    std::vector<GstElement*> _sendCodecElements; // not owned: resampling, encoder, payloader
    QString _codec;
    int _payloadType = -1;
    std::optional<sdprewrite::AudioFormat> _receiveFormat; // as the received stream began
    QString _echoProbe;
    bool _closed = false;
    bool _failed = false;
    QString _failedLayer;

    sip::TransceiverDirection _wanted = sip::TransceiverDirection::SendRecv;
    std::optional<sip::TransceiverDirection> _current;
    std::optional<sip::sdp::Direction> _localDirection;
    std::optional<sip::sdp::Direction> _remoteDirection;
    std::optional<sip::sdp::Direction> _pendingAnswerDirection;
    std::optional<QString> _localType;
    std::optional<sip::RTCSessionDescription> _remote;
    std::optional<sdprewrite::Fingerprint> _remoteFingerprint;
    std::vector<sdprewrite::LocalCandidate> _candidates;
    sip::IceConnectionState _iceState = sip::IceConnectionState::New;
    sip::IceGatheringState _gatheringState = sip::IceGatheringState::New;
    sip::PeerConnectionState _connectionState = sip::PeerConnectionState::New;
    sip::SignalingState _lastSignaling = sip::SignalingState::Stable;
    bool _pairWorked = false;   // ICE was connected once
    bool _iceLost = false;      // not connected since, and not yet reported failed
    unsigned _iceLossRound = 0; // counts the losses, so a deadline of an earlier one does nothing

    std::shared_ptr<GstRtpTransceiver> _transceiver;
    std::shared_ptr<GstRtpSender> _sender;
    std::shared_ptr<GstRtpReceiver> _receiver;
    std::shared_ptr<RemoteAudioTrack> _remoteTrack;
    std::vector<sip::MediaStreamPtr> _localStreams;
    std::vector<sip::MediaStreamPtr> _remoteStreams;

    friend class GstRtpSender;
};

} // namespace calvoro::platform
