#pragma once

#include "base/timer_service.h"
#include "sip/media/media_stream.h"
#include "sip/media/peer_connection.h"
#include "sip/media/user_media.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

// Scripted doubles of the media layer a call session drives: a peer-connection
// factory, its peer connections and the user's media, on any TimerService (the fake
// clock in unit tests, the real one against sipp).
//
// They keep the layer's contract: every result and callback arrives on a later turn
// (a 0 ms timer), never inside the call that caused it, and nothing arrives after
// close() or after the object is gone. Signalling states follow a browser's rules
// strictly: an answer without a remote offer, a remote answer without a local offer,
// or a description in the wrong state fails with "InvalidStateError". Descriptions
// carry canned SDP with ICE credentials and a DTLS fingerprint; candidates and the
// end of gathering come when the test says (or by themselves in Auto mode). Any step
// can be made to fail; everything applied is recorded.
namespace calvoro::sip::testing {

class FakeMediaTrack final : public MediaStreamTrack {
public:
    FakeMediaTrack(QString id, QString kind) : _id(std::move(id)), _kind(std::move(kind)) {}
    QString id() const override { return _id; }
    QString kind() const override { return _kind; }
    QString label() const override { return QStringLiteral("fake ") + _kind; }
    QString deviceId() const override { return {}; }
    bool enabled() const override { return _enabled; }
    void setEnabled(bool enabled) override { _enabled = enabled; }
    QString readyState() const override {
        return _stopped ? QStringLiteral("ended") : QStringLiteral("live");
    }
    void stop() override { _stopped = true; }
    bool stopped() const { return _stopped; }

private:
    QString _id;
    QString _kind;
    bool _enabled = true;
    bool _stopped = false;
};

// The steps a test can make fail.
enum class FakeStep { CreateOffer, CreateAnswer, SetLocalDescription, SetRemoteDescription };

class FakePeerConnection final : public RTCPeerConnection,
                                 public std::enable_shared_from_this<FakePeerConnection> {
public:
    enum class GatherMode {
        Manual, // candidates and the end of gathering only when the test calls for them
        Auto,   // after each local description: one candidate, then gathering complete
    };

    FakePeerConnection(TimerService& timers, int number, GatherMode mode);

    // RTCPeerConnection
    void createOffer(const RTCOfferOptions& options, DescriptionCallback done) override;
    void createAnswer(const RTCOfferOptions& options, DescriptionCallback done) override;
    void setLocalDescription(const RTCSessionDescription& description, RTCVoidCallback done) override;
    void setRemoteDescription(const RTCSessionDescription& description, RTCVoidCallback done) override;
    std::optional<RTCSessionDescription> localDescription() const override;
    std::optional<RTCSessionDescription> remoteDescription() const override { return _remote; }
    SignalingState signalingState() const override { return _signaling; }
    IceConnectionState iceConnectionState() const override { return _ice; }
    IceGatheringState iceGatheringState() const override { return _gathering; }
    PeerConnectionState connectionState() const override { return _connection; }
    std::shared_ptr<RTCRtpSender> addTrack(const MediaStreamTrackPtr& track,
                                           const std::vector<MediaStreamPtr>& streams) override;
    void addStream(const MediaStreamPtr& stream) override;
    std::vector<std::shared_ptr<RTCRtpSender>> getSenders() const override { return _senders; }
    std::vector<std::shared_ptr<RTCRtpReceiver>> getReceivers() const override { return {}; }
    std::vector<std::shared_ptr<RTCRtpTransceiver>> getTransceivers() const override { return {}; }
    std::vector<MediaStreamPtr> getLocalStreams() const override { return _localStreams; }
    std::vector<MediaStreamPtr> getRemoteStreams() const override { return _remoteStreams; }
    void getStats(std::function<void(const RTCStatsReport&)> done) const override;
    void close() override;

    // --- what the test scripts -------------------------------------------------
    // The step fails (from now on, until cleared) with this error.
    void failStep(FakeStep step, QString name = QStringLiteral("OperationError"),
                  QString message = QStringLiteral("scripted failure"));
    void clearFailure(FakeStep step) { _failures.erase(step); }
    // A local candidate is found: it joins the local description and onicecandidate
    // runs (on a later turn; gathering turns "gathering" first).
    void addCandidate();
    // Gathering ends: "complete" is reported (on a later turn).
    void completeGathering();
    // The ICE connection reaches this state (on a later turn).
    void setIceConnectionState(IceConnectionState state);
    // What failedLayer() reports from now on.
    void setFailedLayer(const QString& layer) { _failedLayer = layer; }
    QString failedLayer() const override { return _failedLayer; }
    // The far side's media arrives: ontrack with a remote stream (on a later turn).
    void addRemoteTrack();
    // Gathering reports its end before the result of the next setLocalDescription
    // (a platform whose callbacks arrive in that order).
    bool gatheringBeforeLocalResult = false;

    // --- what happened ----------------------------------------------------------
    struct Applied {
        bool local = false;
        RTCSessionDescription description;
    };
    const std::vector<Applied>& applied() const { return _applied; }
    // Every call made on the connection, in order: "createOffer", "setRemoteDescription(offer)", ...
    const QStringList& calls() const { return _calls; }
    const std::vector<RTCOfferOptions>& offerOptions() const { return _offerOptions; }
    bool closed() const { return _closed; }
    int closeCount() const { return _closeCount; }
    int number() const { return _number; }
    std::vector<MediaStreamTrackPtr> addedTracks() const;

private:
    // Runs `step` on a later turn, unless the connection is gone or closed by then.
    void later(std::function<void(FakePeerConnection&)> step);
    std::optional<MediaError> failureOf(FakeStep step) const;
    QString cannedSdp(bool offer) const;
    void setGathering(IceGatheringState state);
    void startAutoGathering();

    TimerService& _timers;
    int _number;
    GatherMode _mode;
    SignalingState _signaling = SignalingState::Stable;
    IceConnectionState _ice = IceConnectionState::New;
    QString _failedLayer;
    IceGatheringState _gathering = IceGatheringState::New;
    PeerConnectionState _connection = PeerConnectionState::New;
    std::optional<RTCSessionDescription> _local;
    std::optional<RTCSessionDescription> _remote;
    std::optional<RTCSessionDescription> _pendingLocal;
    int _version = 1;
    QStringList _candidates;
    bool _gatheringComplete = false;
    std::map<FakeStep, MediaError> _failures;
    std::vector<Applied> _applied;
    QStringList _calls;
    std::vector<RTCOfferOptions> _offerOptions;
    std::vector<std::shared_ptr<RTCRtpSender>> _senders;
    std::vector<MediaStreamPtr> _localStreams;
    std::vector<MediaStreamPtr> _remoteStreams;
    bool _closed = false;
    int _closeCount = 0;
};

class FakePeerConnectionFactory final : public RTCPeerConnectionFactory {
public:
    explicit FakePeerConnectionFactory(TimerService& timers) : _timers(timers) {}

    void createPeerConnection(
        const RTCConfiguration& configuration, const RTCPeerConnectionConstraints& constraints,
        std::function<void(const RTCPeerConnectionPtr& connection, const std::optional<MediaError>& error)>
            done) override;

    // Scripting.
    FakePeerConnection::GatherMode gatherMode = FakePeerConnection::GatherMode::Manual;
    // Creation fails with this error name while set.
    std::optional<QString> failCreation;
    // Given to each new connection (see FakePeerConnection).
    bool gatheringBeforeLocalResult = false;
    // How often the agent asked the media to pay its one-time costs ahead.
    int prepared = 0;
    void prepare() override { ++prepared; }

    // The connections made, oldest first; held weakly, so a test can see that the
    // session let go of one (expired()).
    const std::vector<std::weak_ptr<FakePeerConnection>>& made() const { return _made; }
    std::shared_ptr<FakePeerConnection> last() const { return _made.empty() ? nullptr : _made.back().lock(); }
    const std::vector<RTCConfiguration>& configurations() const { return _configurations; }
    const std::vector<RTCPeerConnectionConstraints>& constraints() const { return _constraints; }

private:
    TimerService& _timers;
    std::vector<std::weak_ptr<FakePeerConnection>> _made;
    std::vector<RTCConfiguration> _configurations;
    std::vector<RTCPeerConnectionConstraints> _constraints;
};

class FakeUserMedia final : public UserMedia {
public:
    explicit FakeUserMedia(TimerService& timers) : _timers(timers) {}

    void getUserMedia(const MediaStreamConstraints& constraints, StreamCallback done) override;
    void selectAudioOutput(const QString& deviceId, RTCVoidCallback done) override;
    QString audioOutput() const override { return _output; }

    // Scripting: the request fails with this error name while set.
    std::optional<QString> failWith;

    const std::vector<MediaStreamConstraints>& requests() const { return _requests; }
    // The streams handed out, held weakly.
    const std::vector<std::weak_ptr<MediaStream>>& streams() const { return _streams; }
    // The tracks handed out; each says whether it was stopped.
    const std::vector<std::shared_ptr<FakeMediaTrack>>& tracks() const { return _tracks; }

private:
    TimerService& _timers;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
    QString _output;
    std::vector<MediaStreamConstraints> _requests;
    std::vector<std::weak_ptr<MediaStream>> _streams;
    std::vector<std::shared_ptr<FakeMediaTrack>> _tracks;
};

} // namespace calvoro::sip::testing
