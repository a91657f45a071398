/*
 * Plays a WebRTC peer connection without any network: calls are logged at once, while their
 * results come from steps queued on the timer service. Each step checks for a scripted failure,
 * then the signaling state, and only then changes the state and runs the handlers. In Auto mode a
 * local description also leads to one candidate and the end of gathering, and a remote answer to a
 * connected ICE state. The factory numbers its connections, and that number makes their SDP,
 * candidates and remote streams distinct. The user media double hands out audio streams in the
 * same delayed way.
 */
#include "support/fake_peer_connection.h"

#include "sip/sdp/sdp.h"

#include <algorithm>

namespace calvoro::sip::testing {

namespace {

MediaError invalidState(const QString& what) {
    return MediaError{QStringLiteral("InvalidStateError"), what};
}

// Unlike the connection's own operations, replaceTrack finishes within the call: done runs before
// it returns, and a null done is accepted.
class FakeSender final : public RTCRtpSender {
public:
    explicit FakeSender(MediaStreamTrackPtr track) : _track(std::move(track)) {}
    MediaStreamTrackPtr track() const override { return _track; }
    void replaceTrack(const MediaStreamTrackPtr& track, RTCVoidCallback done) override {
        _track = track;
        if (done) done(std::nullopt);
    }
    RTCDTMFSender* dtmf() const override { return nullptr; }

private:
    MediaStreamTrackPtr _track;
};

// A fixed 32-byte fingerprint, different per connection.
QString fingerprint(int number) {
    // For number 1 the bytes run 01, 08, 0F and so on up to DA; the mask keeps each one to two hex
    // digits for larger numbers.
    QStringList bytes;
    for (int i = 0; i < 32; ++i)
        bytes << QStringLiteral("%1").arg((i * 7 + number) & 0xff, 2, 16, QLatin1Char('0')).toUpper();
    return bytes.join(QLatin1Char(':'));
}

} // namespace

// ---------------------------------------------------------------------------
// FakePeerConnection

FakePeerConnection::FakePeerConnection(TimerService& timers, int number, GatherMode mode)
    : _timers(timers), _number(number), _mode(mode) {}

// Runs a step on a later turn, provided the connection still exists and has not been closed by
// then. A dropped step never calls its done, so callers get no answer to operations pending at
// close(). The timer holds only a weak pointer and so does not keep the connection alive; the lock
// does, while the step runs.
void FakePeerConnection::later(std::function<void(FakePeerConnection&)> step) {
    std::weak_ptr<FakePeerConnection> weak = weak_from_this();
    _timers.setTimeout(0, [weak, step = std::move(step)] {
        auto self = weak.lock();
        if (!self || self->_closed) return;
        step(*self);
    });
}

// The entry is not removed, so a scripted failure repeats on each later run of that step.
std::optional<MediaError> FakePeerConnection::failureOf(FakeStep step) const {
    auto it = _failures.find(step);
    if (it == _failures.end()) return std::nullopt;
    return it->second;
}

// Failures are looked up when the queued step runs, so one set after the call but before its turn
// still takes effect.
void FakePeerConnection::failStep(FakeStep step, QString name, QString message) {
    _failures[step] = MediaError{std::move(name), std::move(message)};
}

// Builds the SDP text from the connection's number and, for an answer, the stored remote offer.
// Without a remote description an answer has the same single audio section as an offer. If no
// audio section is accepted, mids stays empty and the BUNDLE line is left out.
QString FakePeerConnection::cannedSdp(bool offer) const {
    const QString n = QString::number(_number);
    QString mids = QStringLiteral("0");
    QString media;
    // The number goes into the ICE credentials and the fingerprint, so two connections never share
    // them. The fixed text around it keeps the user fragment and password above ICE's minimum
    // lengths of 4 and 22 characters; connection 1 has 4 and 23. An offer leaves the DTLS role
    // open with actpass, and an answer takes active.
    auto audio = [&](const QString& mid) {
        return QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111 0 8\r\n"
                              "c=IN IP4 0.0.0.0\r\n"
                              "a=rtcp:9 IN IP4 0.0.0.0\r\n"
                              "a=ice-ufrag:fk") +
               n + QStringLiteral("u\r\na=ice-pwd:fakeIcePasswordOfPeer") + n +
               QStringLiteral("x\r\na=ice-options:trickle\r\na=fingerprint:sha-256 ") + fingerprint(_number) +
               QStringLiteral("\r\na=setup:") +
               (offer ? QStringLiteral("actpass") : QStringLiteral("active")) + QStringLiteral("\r\na=mid:") +
               mid +
               QStringLiteral("\r\na=sendrecv\r\na=rtcp-mux\r\n"
                              "a=rtpmap:111 opus/48000/2\r\n"
                              "a=rtpmap:0 PCMU/8000\r\n"
                              "a=rtpmap:8 PCMA/8000\r\n");
    };
    if (offer || !_remote) {
        media = audio(QStringLiteral("0"));
    } else {
        // One section per section of the remote offer: audio accepted, the rest refused.
        auto remote = sdp::SessionDescription::tryParse(_remote->sdp);
        mids.clear();
        int index = 0;
        // An offer that does not parse gives an empty list here, hence an answer with no media
        // sections.
        for (const auto& section : remote ? remote->media : std::vector<sdp::Media>{}) {
            // The index counts refused sections too, so a section without a mid is named by its
            // position in the offer.
            QString mid = section.mid().isEmpty() ? QString::number(index) : section.mid();
            ++index;
            if (section.type == QLatin1String("audio")) {
                media += audio(mid);
                // Only accepted sections join the BUNDLE group. An offer with audio "0" and video
                // "1" is answered with "BUNDLE 0" and a video section on port 0.
                mids += (mids.isEmpty() ? QString() : QStringLiteral(" ")) + mid;
            } else {
                // Port 0 is how SDP refuses a section. It still has to appear, because an answer
                // must match the offer's sections in number and order; its type, protocol and
                // formats are echoed.
                media += QStringLiteral("m=") + section.type + QStringLiteral(" 0 ") + section.protocol +
                         QLatin1Char(' ') + section.formats.join(QLatin1Char(' ')) +
                         QStringLiteral("\r\nc=IN IP4 0.0.0.0\r\na=mid:") + mid +
                         QStringLiteral("\r\na=inactive\r\n");
            }
        }
    }
    // An answer copies the offer's session id and version into its origin line, as
    // webrtcbin's does; an offer has an id of its own and counts every description made.
    QString origin = QStringLiteral("46117314") + n + QLatin1Char(' ') + QString::number(_version);
    if (!offer && _remote)
        if (auto remote = sdp::SessionDescription::tryParse(_remote->sdp))
            origin = remote->origin.sessionId + QLatin1Char(' ') + remote->origin.sessionVersion;
    return QStringLiteral("v=0\r\no=- ") + origin + QStringLiteral(" IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n") +
           (mids.isEmpty() ? QString() : QStringLiteral("a=group:BUNDLE ") + mids + QStringLiteral("\r\n")) +
           QStringLiteral("a=msid-semantic: WMS\r\n") + media;
}

// The options are recorded at once, but the state is judged when the step runs, so an operation
// queued earlier may change the outcome. The offer is only handed to done: nothing is applied
// until setLocalDescription.
void FakePeerConnection::createOffer(const RTCOfferOptions& options, DescriptionCallback done) {
    _calls << QStringLiteral("createOffer");
    _offerOptions.push_back(options);
    later([done](FakePeerConnection& self) {
        if (auto error = self.failureOf(FakeStep::CreateOffer)) return done(std::nullopt, error);
        if (self._signaling != SignalingState::Stable && self._signaling != SignalingState::HaveLocalOffer)
            return done(std::nullopt,
                        invalidState(QStringLiteral("createOffer in ") + toString(self._signaling)));
        // Raised before the text is built, so the first successful description already carries the
        // new version; failed attempts do not count.
        ++self._version;
        done(RTCSessionDescription{QStringLiteral("offer"), self.cannedSdp(true)}, std::nullopt);
    });
}

void FakePeerConnection::createAnswer(const RTCOfferOptions& options, DescriptionCallback done) {
    _calls << QStringLiteral("createAnswer");
    _offerOptions.push_back(options);
    later([done](FakePeerConnection& self) {
        if (auto error = self.failureOf(FakeStep::CreateAnswer)) return done(std::nullopt, error);
        // An answer needs a remote offer applied first. After the answer is set locally the state
        // is Stable, and a further createAnswer is refused.
        if (self._signaling != SignalingState::HaveRemoteOffer &&
            self._signaling != SignalingState::HaveLocalPranswer)
            return done(std::nullopt,
                        invalidState(QStringLiteral("createAnswer in ") + toString(self._signaling)));
        ++self._version;
        done(RTCSessionDescription{QStringLiteral("answer"), self.cannedSdp(false)}, std::nullopt);
    });
}

void FakePeerConnection::setGathering(IceGatheringState state) {
    // A repeated state is not reported, so adding several candidates in a row announces Gathering
    // once.
    if (_gathering == state) return;
    _gathering = state;
    // A copy: the callback may replace itself.
    if (auto callback = onicegatheringstatechange) callback(state);
}

// Applies a description on a later turn, after the scripted failure, the state and the SDP have
// been checked in that order. Any failure leaves the state, the stored description and the applied
// list as they were.
void FakePeerConnection::setLocalDescription(const RTCSessionDescription& description, RTCVoidCallback done) {
    _calls << QStringLiteral("setLocalDescription(") + description.type + QLatin1Char(')');
    // Queued ahead of the step below. On FakeClock, where equal deadlines fire in start order,
    // gathering is therefore Complete before done runs, and the Auto branch at the end adds no
    // candidate.
    if (gatheringBeforeLocalResult) completeGathering();
    later([description, done](FakePeerConnection& self) {
        if (auto error = self.failureOf(FakeStep::SetLocalDescription)) return done(error);
        SignalingState next;
        const SignalingState now = self._signaling;
        // An offer may be replaced by another offer before it is answered; an answer is valid only
        // while a remote offer is open, and it closes the exchange.
        if (description.type == QLatin1String("offer") &&
            (now == SignalingState::Stable || now == SignalingState::HaveLocalOffer))
            next = SignalingState::HaveLocalOffer;
        else if (description.type == QLatin1String("answer") &&
                 (now == SignalingState::HaveRemoteOffer || now == SignalingState::HaveLocalPranswer))
            next = SignalingState::Stable;
        else
            return done(invalidState(QStringLiteral("setLocalDescription(") + description.type +
                                     QStringLiteral(") in ") + toString(now)));
        if (!sdp::SessionDescription::tryParse(description.sdp))
            return done(MediaError{QStringLiteral("OperationError"), QStringLiteral("unparsable SDP")});
        // All state is stored before the handler runs, so the handler can read the new description
        // and state; done follows after it.
        self._local = description;
        self._applied.push_back({true, description});
        self._signaling = next;
        if (auto callback = self.onsignalingstatechange) callback(next);
        done(std::nullopt);
        if (self._mode == GatherMode::Auto && self._gathering != IceGatheringState::Complete)
            self.startAutoGathering();
    });
}

void FakePeerConnection::startAutoGathering() {
    // Once a candidate exists, a renegotiation does not gather again. The two calls only queue
    // steps, so the candidate is reported before completion.
    if (!_candidates.isEmpty()) return;
    addCandidate();
    completeGathering();
}

// Mirrors setLocalDescription for the other side, with pranswer accepted as well: it leaves the
// exchange open, so another pranswer or the final answer can follow.
void FakePeerConnection::setRemoteDescription(const RTCSessionDescription& description,
                                              RTCVoidCallback done) {
    _calls << QStringLiteral("setRemoteDescription(") + description.type + QLatin1Char(')');
    later([description, done](FakePeerConnection& self) {
        if (auto error = self.failureOf(FakeStep::SetRemoteDescription)) return done(error);
        SignalingState next;
        const SignalingState now = self._signaling;
        if (description.type == QLatin1String("offer") &&
            (now == SignalingState::Stable || now == SignalingState::HaveRemoteOffer))
            next = SignalingState::HaveRemoteOffer;
        else if (description.type == QLatin1String("answer") &&
                 (now == SignalingState::HaveLocalOffer || now == SignalingState::HaveRemotePranswer))
            next = SignalingState::Stable;
        else if (description.type == QLatin1String("pranswer") &&
                 (now == SignalingState::HaveLocalOffer || now == SignalingState::HaveRemotePranswer))
            next = SignalingState::HaveRemotePranswer;
        else
            return done(invalidState(QStringLiteral("setRemoteDescription(") + description.type +
                                     QStringLiteral(") in ") + toString(now)));
        // Stricter than the local side: text that parses but has no media section is refused too.
        auto parsed = sdp::SessionDescription::tryParse(description.sdp);
        if (!parsed || parsed->media.empty())
            return done(MediaError{QStringLiteral("OperationError"),
                                   QStringLiteral("Failed to parse SessionDescription")});
        // The remote track is announced once, for the first description with audio. Later
        // descriptions find _remoteStreams filled and raise no second ontrack, and neither do they
        // after addRemoteTrack.
        const bool firstAudio =
            self._remoteStreams.empty() &&
            std::any_of(parsed->media.begin(), parsed->media.end(),
                        [](const sdp::Media& m) { return m.type == QLatin1String("audio"); });
        self._remote = description;
        self._applied.push_back({false, description});
        self._signaling = next;
        if (auto callback = self.onsignalingstatechange) callback(next);
        if (firstAudio) {
            auto stream =
                std::make_shared<MediaStream>(QStringLiteral("remote") + QString::number(self._number));
            auto track =
                std::make_shared<FakeMediaTrack>(QStringLiteral("remote-audio"), QStringLiteral("audio"));
            stream->addTrack(track);
            self._remoteStreams.push_back(stream);
            // Comes after the signaling change and before done, so the remote stream is already
            // known when the caller learns that the description was applied.
            if (auto callback = self.ontrack) callback(RTCTrackEvent{track, {stream}, nullptr});
        }
        done(std::nullopt);
        // Stable is reached here only by a remote answer; an offer leaves HaveRemoteOffer, and a
        // local answer does not pass this way, so on the answering side a test moves ICE itself.
        // Both changes are queued, so Checking is reported as a state of its own before Connected.
        if (self._mode == GatherMode::Auto && next == SignalingState::Stable &&
            self._ice == IceConnectionState::New) {
            self.setIceConnectionState(IceConnectionState::Checking);
            self.setIceConnectionState(IceConnectionState::Connected);
        }
    });
}

// Builds the text anew on each call: the stored description stays as it was applied, and the
// candidates gathered so far go into the first media section. A caller therefore has to ask again
// after gathering to see them.
std::optional<RTCSessionDescription> FakePeerConnection::localDescription() const {
    if (!_local) return std::nullopt;
    auto parsed = sdp::SessionDescription::tryParse(_local->sdp);
    if (!parsed || parsed->media.empty()) return _local;
    for (const QString& candidate : _candidates)
        parsed->media.front().attributes.add(QStringLiteral("candidate"), candidate);
    if (_gatheringComplete) parsed->media.front().attributes.add(QStringLiteral("end-of-candidates"));
    return RTCSessionDescription{_local->type, parsed->toString()};
}

void FakePeerConnection::addCandidate() {
    later([](FakePeerConnection& self) {
        self.setGathering(IceGatheringState::Gathering);
        // Numbered from 1 per connection, and the port follows from both numbers: the first
        // candidate of connection 2 gets 40000 + 20 + 1 = 40021.
        const int n = int(self._candidates.size()) + 1;
        const QString text = QStringLiteral("%1 1 udp 2122260223 127.0.0.1 %2 typ host")
                                 .arg(n)
                                 .arg(40000 + self._number * 10 + n);
        // Stored without the "candidate:" prefix, because localDescription adds it as the
        // attribute's name; the trickled form needs it in the text.
        self._candidates << text;
        if (auto callback = self.onicecandidate)
            callback(RTCIceCandidate{QStringLiteral("candidate:") + text, QStringLiteral("0"), 0});
    });
}

void FakePeerConnection::completeGathering() {
    later([](FakePeerConnection& self) {
        // Set before the state change, so a handler that reads localDescription on Complete
        // already finds end-of-candidates.
        self._gatheringComplete = true;
        self.setGathering(IceGatheringState::Complete);
    });
}

void FakePeerConnection::setIceConnectionState(IceConnectionState state) {
    later([state](FakePeerConnection& self) {
        // Compared when the step runs and not when it is queued: of two pending requests for the
        // same state, the second does nothing.
        if (self._ice == state) return;
        self._ice = state;
        if (auto callback = self.oniceconnectionstatechange) callback(state);
    });
}

// Raises ontrack without any negotiation, as a stream of its own beside the one
// setRemoteDescription makes.
void FakePeerConnection::addRemoteTrack() {
    later([](FakePeerConnection& self) {
        auto stream = std::make_shared<MediaStream>(QStringLiteral("remote-extra"));
        auto track =
            std::make_shared<FakeMediaTrack>(QStringLiteral("remote-extra-audio"), QStringLiteral("audio"));
        stream->addTrack(track);
        self._remoteStreams.push_back(stream);
        if (auto callback = self.ontrack) callback(RTCTrackEvent{track, {stream}, nullptr});
    });
}

std::shared_ptr<RTCRtpSender> FakePeerConnection::addTrack(const MediaStreamTrackPtr& track,
                                                           const std::vector<MediaStreamPtr>& streams) {
    _calls << QStringLiteral("addTrack(") + (track ? track->kind() : QStringLiteral("none")) +
                  QLatin1Char(')');
    // The call is logged even when refused; a closed connection or a null track gives a null
    // sender and changes nothing.
    if (_closed || !track) return nullptr;
    auto sender = std::make_shared<FakeSender>(track);
    _senders.push_back(sender);
    // Several tracks can name the same stream, which is listed once.
    for (const auto& stream : streams)
        if (std::find(_localStreams.begin(), _localStreams.end(), stream) == _localStreams.end())
            _localStreams.push_back(stream);
    return sender;
}

void FakePeerConnection::addStream(const MediaStreamPtr& stream) {
    _calls << QStringLiteral("addStream");
    if (_closed || !stream) return;
    for (const auto& track : stream->getTracks())
        _senders.push_back(std::make_shared<FakeSender>(track));
    _localStreams.push_back(stream);
}

// Asks the senders for their current tracks, so after replaceTrack the list shows the replacement,
// or null if the track was removed.
std::vector<MediaStreamTrackPtr> FakePeerConnection::addedTracks() const {
    std::vector<MediaStreamTrackPtr> out;
    for (const auto& sender : _senders)
        out.push_back(sender->track());
    return out;
}

// Repeats the checks of later(), which is not usable from a const method. The report is empty, and
// after close() done is not called.
void FakePeerConnection::getStats(std::function<void(const RTCStatsReport&)> done) const {
    std::weak_ptr<const FakePeerConnection> weak = weak_from_this();
    _timers.setTimeout(0, [weak, done] {
        auto self = weak.lock();
        if (!self || self->_closed) return;
        done(RTCStatsReport{});
    });
}

// Every call is counted and logged, but only the first changes the state. No handler is told, and
// steps still queued are dropped by later().
void FakePeerConnection::close() {
    ++_closeCount;
    _calls << QStringLiteral("close");
    if (_closed) return;
    _closed = true;
    _signaling = SignalingState::Closed;
    _ice = IceConnectionState::Closed;
    _connection = PeerConnectionState::Closed;
}

// ---------------------------------------------------------------------------
// FakePeerConnectionFactory

void FakePeerConnectionFactory::createPeerConnection(
    const RTCConfiguration& configuration, const RTCPeerConnectionConstraints& constraints,
    std::function<void(const RTCPeerConnectionPtr& connection, const std::optional<MediaError>& error)>
        done) {
    _configurations.push_back(configuration);
    _constraints.push_back(constraints);
    // Read at the time of the call, so clearing it afterwards does not rescue this request. The
    // attempt keeps its recorded configuration but adds nothing to _made and uses up no number.
    if (failCreation) {
        const MediaError error{*failCreation, QStringLiteral("scripted failure")};
        _timers.setTimeout(0, [done, error] { done(nullptr, error); });
        return;
    }
    // Numbers start at 1. The gathering settings are copied now, so changing them on the factory
    // affects only connections made afterwards.
    auto connection = std::make_shared<FakePeerConnection>(_timers, int(_made.size()) + 1, gatherMode);
    connection->gatheringBeforeLocalResult = gatheringBeforeLocalResult;
    _made.push_back(connection);
    // The timer holds the connection itself, so it survives until done gets it.
    _timers.setTimeout(0, [done, connection] { done(connection, std::nullopt); });
}

// ---------------------------------------------------------------------------
// FakeUserMedia

void FakeUserMedia::getUserMedia(const MediaStreamConstraints& constraints, StreamCallback done) {
    _requests.push_back(constraints);
    // The callback uses this, so it first checks that the object's life token still exists; if
    // not, done is never called.
    std::weak_ptr<int> life = _life;
    _timers.setTimeout(0, [this, life, constraints, done] {
        if (life.expired()) return;
        // A scripted failure wins over the checks below, and it is read on the later turn, so it
        // can still be set after the request.
        if (failWith) return done(nullptr, MediaError{*failWith, QStringLiteral("scripted failure")});
        if (!constraints.audio && !constraints.video)
            return done(nullptr,
                        MediaError{QStringLiteral("TypeError"), QStringLiteral("nothing asked for")});
        // Asking for audio and video together fails as a whole; no audio-only stream is given
        // instead.
        if (constraints.video)
            return done(nullptr, MediaError{QStringLiteral("NotFoundError"), QStringLiteral("no camera")});
        // Counts only successful requests, so the first stream is "local1" with track "mic1",
        // whatever failed before it.
        const int n = int(_tracks.size()) + 1;
        auto stream = std::make_shared<MediaStream>(QStringLiteral("local") + QString::number(n));
        auto track = std::make_shared<FakeMediaTrack>(QStringLiteral("mic") + QString::number(n),
                                                      QStringLiteral("audio"));
        stream->addTrack(track);
        _tracks.push_back(track);
        _streams.push_back(stream);
        done(stream, std::nullopt);
    });
}

void FakeUserMedia::selectAudioOutput(const QString& deviceId, RTCVoidCallback done) {
    // The choice is visible at once, before done reports success on the later turn.
    _output = deviceId;
    std::weak_ptr<int> life = _life;
    _timers.setTimeout(0, [life, done] {
        if (!life.expired() && done) done(std::nullopt);
    });
}

} // namespace calvoro::sip::testing
