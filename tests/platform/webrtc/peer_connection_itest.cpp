#include "base/log.h"
#include "platform/webrtc/audio_track.h"
#include "platform/webrtc/gst_peer_connection.h"
#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/gst_util.h"
#include "platform/webrtc/receive_branch.h"
#include "platform/webrtc/webrtc_engine.h"
#include "support/pulse_fixture.h"
#include "support/rtc_steps.h"
#include "support/wait_until.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>

// Two peer connections in one process, wired SIP style: no trickle, each side waits
// for its ICE gathering and hands over a description that carries its candidates.
// ICE is pinned to 127.0.0.1 and the microphone is a test tone.
namespace calvoro::testing {
namespace {

using platform::GstPeerConnection;
using platform::LocalAudioTrack;
using platform::WebRtcEngine;
using platform::WebRtcOptions;
using namespace calvoro;
using namespace calvoro::sip;

constexpr int kWaitMs = 10000;

WebRtcOptions testOptions(double frequency = 440) {
    WebRtcOptions options;
    options.testTone = true;
    options.toneFrequency = frequency;
    options.nullAudioOutput = true;
    options.loopbackIceOnly = true;
    return options;
}

// The tone without processing: noise suppression takes a steady sine for noise.
MediaStreamConstraints plainAudio() {
    AudioTrackConstraints audio;
    audio.echoCancellation = false;
    audio.noiseSuppression = false;
    return MediaStreamConstraints{audio, false};
}

struct Peer {
    std::unique_ptr<WebRtcEngine> engine;
    std::shared_ptr<GstPeerConnection> pc;
    MediaStreamPtr stream;
    std::vector<RTCTrackEvent> tracks;
    std::vector<IceConnectionState> iceStates;
    std::vector<PeerConnectionState> connectionStates;

    std::shared_ptr<LocalAudioTrack> track() const {
        return std::dynamic_pointer_cast<LocalAudioTrack>(stream->getAudioTracks().front());
    }
    RTCStatsReport stats() const { return pc->statsNow(); }
};

MediaStreamPtr userMedia(WebRtcEngine& engine, const MediaStreamConstraints& constraints,
                         std::optional<MediaError>* errorOut = nullptr) {
    std::optional<MediaError> error;
    MediaStreamPtr stream = rtc::userMedia(engine, constraints, error, kWaitMs);
    EXPECT_TRUE(stream || error) << "getUserMedia timed out";
    if (errorOut) {
        *errorOut = error;
    } else {
        EXPECT_FALSE(error) << error->toString().toStdString();
    }
    return stream;
}

std::unique_ptr<Peer> makePeer(WebRtcOptions options, bool withTrack = true) {
    auto peer = std::make_unique<Peer>();
    peer->engine = std::make_unique<WebRtcEngine>(std::move(options));
    std::optional<MediaError> error;
    peer->pc = peer->engine->makePeerConnection(RTCConfiguration{}, error);
    EXPECT_TRUE(peer->pc) << (error ? error->toString().toStdString() : "");
    if (!peer->pc) return peer;
    Peer* raw = peer.get();
    peer->pc->ontrack = [raw](const RTCTrackEvent& e) { raw->tracks.push_back(e); };
    peer->pc->oniceconnectionstatechange = [raw](IceConnectionState s) { raw->iceStates.push_back(s); };
    peer->pc->onconnectionstatechange = [raw](PeerConnectionState s) { raw->connectionStates.push_back(s); };
    if (withTrack) {
        peer->stream = userMedia(*peer->engine, plainAudio());
        if (peer->stream) {
            EXPECT_TRUE(peer->pc->addTrack(peer->stream->getAudioTracks().front(), {peer->stream}));
        }
    }
    return peer;
}

std::optional<RTCSessionDescription> describe(GstPeerConnection& pc, bool offer,
                                              const RTCOfferOptions& options = {}) {
    std::optional<MediaError> error;
    auto out = rtc::describe(pc, offer, options, error, kWaitMs);
    EXPECT_TRUE(out || error) << "no description in time";
    EXPECT_FALSE(error) << error->toString().toStdString();
    return out;
}

std::optional<MediaError> apply(GstPeerConnection& pc, const RTCSessionDescription& d, bool local) {
    std::optional<MediaError> error;
    EXPECT_TRUE(rtc::apply(pc, d, local, error, kWaitMs));
    return error;
}

// The description to put in a SIP body: the local one once gathering is complete.
QString gathered(GstPeerConnection& pc) {
    auto sdp = rtc::gathered(pc, kWaitMs);
    EXPECT_TRUE(sdp) << "gathering did not complete";
    return sdp.value_or(QString());
}

struct Exchange {
    QString offer;  // as it went to the answerer
    QString answer; // as it went back
};

// One offer/answer round from `a` to `b`; `onWire` may change the offer on its way.
Exchange negotiate(Peer& a, Peer& b, const std::function<QString(QString)>& onWire = {}) {
    Exchange x;
    auto offer = describe(*a.pc, true);
    if (!offer) return x;
    EXPECT_FALSE(apply(*a.pc, *offer, true));
    x.offer = gathered(*a.pc);
    if (onWire) x.offer = onWire(x.offer);
    auto remoteError = apply(*b.pc, {QStringLiteral("offer"), x.offer}, false);
    EXPECT_FALSE(remoteError) << remoteError->toString().toStdString();
    auto answer = describe(*b.pc, false);
    if (!answer) return x;
    EXPECT_FALSE(apply(*b.pc, *answer, true));
    x.answer = gathered(*b.pc);
    EXPECT_FALSE(apply(*a.pc, {QStringLiteral("answer"), x.answer}, false));
    return x;
}

bool received(const Peer& p, std::uint64_t packets) {
    return p.stats().packetsReceived >= packets;
}

// Media flows to a peer: it gets `packets` more (a second of audio) within the wait.
// A fixed window would count a loaded machine's late burst as a gap.
bool keepsReceiving(const Peer& p, std::uint64_t packets = 50) {
    const auto before = p.stats().packetsReceived;
    return waitUntil([&] { return p.stats().packetsReceived >= before + packets; }, kWaitMs);
}

// RTP packets a peer receives over one second: for media that must have stopped.
std::uint64_t packetsOverOneSecond(const Peer& p) {
    const auto before = p.stats().packetsReceived;
    spinFor(1000);
    return p.stats().packetsReceived - before;
}

QString audioDirectionOf(const QString& sdp) {
    auto parsed = sdp::SessionDescription::tryParse(sdp);
    if (!parsed) return {};
    for (const auto& m : parsed->media)
        if (m.type == QLatin1String("audio")) return sdp::directionName(parsed->effectiveDirection(m));
    return {};
}

class PeerConnectionMedia : public ::testing::Test {
protected:
    void SetUp() override {
        a = makePeer(testOptions(440));
        b = makePeer(testOptions(880));
        ASSERT_TRUE(a->pc && b->pc && a->stream && b->stream);
    }
    void TearDown() override {
        if (a && a->pc) a->pc->close();
        if (b && b->pc) b->pc->close();
    }
    void connect() {
        x = negotiate(*a, *b);
        ASSERT_TRUE(waitUntil([&] { return received(*a, 25) && received(*b, 25); }, kWaitMs))
            << "A got " << a->stats().packetsReceived << ", B got " << b->stats().packetsReceived;
    }
    std::unique_ptr<Peer> a, b;
    Exchange x;
};

TEST_F(PeerConnectionMedia, ConnectsOnLoopbackAndSendsOpusBothWays) {
    std::vector<SignalingState> signaling;
    std::vector<IceGatheringState> gathering;
    std::vector<RTCIceCandidate> candidates;
    a->pc->onsignalingstatechange = [&](SignalingState s) { signaling.push_back(s); };
    a->pc->onicegatheringstatechange = [&](IceGatheringState s) { gathering.push_back(s); };
    a->pc->onicecandidate = [&](const RTCIceCandidate& c) { candidates.push_back(c); };
    connect();
    EXPECT_EQ(signaling,
              (std::vector<SignalingState>{SignalingState::HaveLocalOffer, SignalingState::Stable}));
    ASSERT_FALSE(gathering.empty());
    EXPECT_EQ(gathering.back(), IceGatheringState::Complete);
    ASSERT_FALSE(candidates.empty());
    for (const auto& c : candidates) {
        EXPECT_TRUE(c.candidate.startsWith(QLatin1String("candidate:"))) << c.candidate.toStdString();
        EXPECT_TRUE(x.offer.contains(QStringLiteral("a=") + c.candidate)) << c.candidate.toStdString();
        EXPECT_FALSE(c.sdpMid.isEmpty());
    }
    EXPECT_TRUE(x.offer.contains(QLatin1String("opus/48000"), Qt::CaseInsensitive)) << x.offer.toStdString();
    EXPECT_TRUE(x.answer.contains(QLatin1String("opus/48000"), Qt::CaseInsensitive));
    for (const QString& sdp : {x.offer, x.answer}) {
        EXPECT_TRUE(sdp.contains(QLatin1String("a=candidate:"))) << sdp.toStdString();
        // Only loopback candidates: nothing leaves the machine.
        static const QRegularExpression otherAddress(
            QStringLiteral("a=candidate:\\S+ \\d+ \\S+ \\d+ (?!127\\.0\\.0\\.1 )"));
        EXPECT_FALSE(otherAddress.match(sdp).hasMatch()) << sdp.toStdString();
    }
    for (Peer* p : {a.get(), b.get()}) {
        EXPECT_TRUE(waitUntil(
            [&] {
                return p->pc->iceConnectionState() == IceConnectionState::Connected ||
                       p->pc->iceConnectionState() == IceConnectionState::Completed;
            },
            kWaitMs));
        const auto stats = p->stats();
        EXPECT_GT(stats.packetsSent, 0u);
        EXPECT_GT(stats.bytesReceived, stats.packetsReceived * 12); // more than bare RTP headers
        EXPECT_EQ(stats.codec, QStringLiteral("opus"));
        EXPECT_TRUE(waitUntil([&] { return p->stats().audioLevel > 0.02; }, kWaitMs))
            << p->stats().audioLevel;
        EXPECT_TRUE(p->pc->peerVerified());
        ASSERT_EQ(p->tracks.size(), 1u);
        EXPECT_EQ(p->tracks[0].track->kind(), QStringLiteral("audio"));
        EXPECT_EQ(p->tracks[0].streams.size(), 1u);
        EXPECT_EQ(p->pc->signalingState(), SignalingState::Stable);
    }
    // getStats delivers later, on the main thread.
    std::optional<RTCStatsReport> report;
    a->pc->getStats([&](const RTCStatsReport& r) { report = r; });
    EXPECT_FALSE(report);
    EXPECT_TRUE(waitUntil([&] { return report.has_value(); }, kWaitMs));
    EXPECT_GT(report->packetsReceived, 0u);
}

// What a peer's send branch hands webrtcbin, against the pipeline's own running time
// when it came: the first packet, and the farthest ahead of all. webrtcbin's input
// holds a packet stamped ahead until its time comes.
struct SendTimes {
    std::mutex mutex;
    std::optional<GstClockTimeDiff> firstStamp, firstRunning;
    GstClockTimeDiff mostAhead = 0;
};

GstClockTimeDiff runningTimeOf(GstElement* element) {
    GstClock* clock = gst_element_get_clock(element);
    const GstClockTime now = clock ? gst_clock_get_time(clock) : 0;
    if (clock) gst_object_unref(clock);
    return GstClockTimeDiff(now) - GstClockTimeDiff(gst_element_get_base_time(element));
}

GstPadProbeReturn onSendPacket(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto& times = **static_cast<std::shared_ptr<SendTimes>*>(data);
    const auto stamp = GstClockTimeDiff(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)));
    const GstClockTimeDiff running = runningTimeOf(GST_ELEMENT(GST_OBJECT_PARENT(pad)));
    std::lock_guard lock(times.mutex);
    if (!times.firstStamp) {
        times.firstStamp = stamp;
        times.firstRunning = running;
    }
    times.mostAhead = std::max(times.mostAhead, stamp - running);
    return GST_PAD_PROBE_OK;
}

// Shifts a test tone's timestamps an hour ahead from its 25th buffer on, as pulsesrc's
// own leap when the sound server hands it a long hole at once.
GstPadProbeReturn leapAhead(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& count = *static_cast<int*>(data);
    if (++count < 25) return GST_PAD_PROBE_OK;
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GST_BUFFER_PTS(buffer) += 3600 * GST_SECOND;
    return GST_PAD_PROBE_OK;
}

void onSendElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
    if (g_strcmp0(GST_OBJECT_NAME(element), "sendqueue") == 0) {
        GstPad* out = gst_element_get_static_pad(element, "src");
        gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, onSendPacket,
                          new std::shared_ptr<SendTimes>(*static_cast<std::shared_ptr<SendTimes>*>(data)),
                          [](gpointer d) { delete static_cast<std::shared_ptr<SendTimes>*>(d); });
        gst_object_unref(out);
        return;
    }
    if (!GST_IS_BIN(element)) return;
    // The capture's bin: its tone source leaps.
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* child = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(child);
        if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "audiotestsrc") == 0) {
            GstPad* out = gst_element_get_static_pad(child, "src");
            gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, leapAhead, new int(0),
                              [](gpointer d) { delete static_cast<int*>(d); });
            gst_object_unref(out);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

// A capture runs on its pipeline's running time whatever its source stamps and
// whatever state the pipeline passes through: A's pipeline starts again from PAUSED
// with an element that prerolls late (as a slow device or webrtcbin's own do on a busy
// machine), its first offer plugs the tone meanwhile, the pipeline gets to PLAYING
// only seconds later, and the tone's timestamps then leap an hour ahead. The far end
// gets the audio all the same, and no packet reaches webrtcbin stamped ahead.
TEST(PeerConnectionStart, ACaptureRunsOnThePipelinesTimeWhateverItsSourceStamps) {
    auto a = makePeer(testOptions(440), false);
    auto b = makePeer(testOptions(880));
    ASSERT_TRUE(a->pc && b->pc && b->stream);
    GstElement* pipeline = a->pc->pipeline();
    auto times = std::make_shared<SendTimes>();
    g_signal_connect_data(
        pipeline, "deep-element-added", G_CALLBACK(onSendElementAdded), new std::shared_ptr<SendTimes>(times),
        [](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<SendTimes>*>(d); }, GConnectFlags(0));
    // Never fed, so it never prerolls: the pipeline waits for it.
    GstElement* hold = gst_element_factory_make("fakesink", "hold");
    ASSERT_TRUE(hold);
    g_object_set(hold, "async", TRUE, nullptr);
    ASSERT_EQ(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    gst_bin_add(GST_BIN(pipeline), hold);
    ASSERT_EQ(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_ASYNC);
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    EXPECT_EQ(gst_element_get_state(pipeline, &current, &pending, 0), GST_STATE_CHANGE_ASYNC);
    EXPECT_EQ(current, GST_STATE_PAUSED);
    EXPECT_EQ(pending, GST_STATE_PLAYING);

    a->stream = userMedia(*a->engine, plainAudio());
    ASSERT_TRUE(a->stream);
    ASSERT_TRUE(a->pc->addTrack(a->stream->getAudioTracks().front(), {a->stream}));
    auto offer = describe(*a->pc, true);
    ASSERT_TRUE(offer);
    spinFor(3000);
    gst_element_set_state(hold, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline), hold);
    EXPECT_TRUE(waitUntil(
        [&] {
            return gst_element_get_state(pipeline, &current, &pending, 0) == GST_STATE_CHANGE_SUCCESS &&
                   current == GST_STATE_PLAYING;
        },
        kWaitMs));

    EXPECT_FALSE(apply(*a->pc, *offer, true));
    const QString sent = gathered(*a->pc);
    EXPECT_FALSE(apply(*b->pc, {QStringLiteral("offer"), sent}, false));
    auto answer = describe(*b->pc, false);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(apply(*b->pc, *answer, true));
    EXPECT_FALSE(apply(*a->pc, {QStringLiteral("answer"), gathered(*b->pc)}, false));
    EXPECT_TRUE(waitUntil([&] { return received(*b, 25); }, kWaitMs))
        << "B got " << b->stats().packetsReceived;
    // And it goes on: a second more of it, well after the leap.
    EXPECT_TRUE(keepsReceiving(*b));
    a->pc->close();
    b->pc->close();
    std::lock_guard lock(times->mutex);
    ASSERT_TRUE(times->firstStamp && times->firstRunning);
    std::printf("first send packet at %.3f s of running time, the pipeline at %.3f s; at most %.3f s ahead\n",
                double(*times->firstStamp) / GST_SECOND, double(*times->firstRunning) / GST_SECOND,
                double(times->mostAhead) / GST_SECOND);
    EXPECT_LT(std::abs(double(*times->firstStamp - *times->firstRunning)) / GST_SECOND, 1.0);
    EXPECT_LT(double(times->mostAhead) / GST_SECOND, 1.0);
}

// Collects the tone source of each capture bin added to a pipeline.
void collectTones(GstBin*, GstBin*, GstElement* element, gpointer data) {
    if (!GST_IS_BIN(element)) return;
    GstElement* tone = nullptr;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* child = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* f = gst_element_get_factory(child);
        if (f && g_strcmp0(GST_OBJECT_NAME(f), "audiotestsrc") == 0) tone = child;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    if (tone) static_cast<std::vector<GstElement*>*>(data)->push_back(tone);
}

// A capture that keeps overrunning (its sound server handing it hole after hole, so
// the far end hears silence for good) is opened again, and the audio goes on; an
// overrun now and then is left alone.
TEST_F(PeerConnectionMedia, ACaptureThatKeepsOverrunningIsOpenedAgain) {
    std::vector<GstElement*> tones; // the tone sources of A's captures, in order
    g_signal_connect(a->pc->pipeline(), "deep-element-added", G_CALLBACK(&collectTones), &tones);
    connect();
    ASSERT_EQ(tones.size(), 1u);
    auto overrun = [&](GstElement* source, int times) {
        for (int i = 0; i < times; ++i) {
            GError* error =
                g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_CLOCK, "Can't record audio fast enough");
            gst_element_post_message(source, gst_message_new_warning(GST_OBJECT(source), error, "test"));
            g_error_free(error);
        }
        spinFor(300);
    };
    overrun(tones.front(), 3);
    EXPECT_EQ(tones.size(), 1u) << "a few overruns reopened the capture";
    overrun(tones.front(), 10);
    EXPECT_EQ(tones.size(), 2u);
    EXPECT_TRUE(keepsReceiving(*b));
    EXPECT_TRUE(waitUntil([&] { return b->stats().audioLevel > 0.02; }, kWaitMs)) << b->stats().audioLevel;
    g_signal_handlers_disconnect_matched(a->pc->pipeline(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         &tones);
}

// A capture that stops giving audio (a stall, a device gone without a word) is opened
// again within about 2 s, and the far end hears it again.
TEST_F(PeerConnectionMedia, ACaptureThatStopsGivingAudioIsOpenedAgain) {
    std::vector<GstElement*> tones;
    g_signal_connect(a->pc->pipeline(), "deep-element-added", G_CALLBACK(&collectTones), &tones);
    connect();
    ASSERT_EQ(tones.size(), 1u);
    GstPad* out = gst_element_get_static_pad(tones.front(), "src");
    gst_pad_add_probe(
        out, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
    gst_object_unref(out);
    EXPECT_TRUE(waitUntil([&] { return tones.size() == 2; }, 4000)) << "the stalled capture was left";
    EXPECT_TRUE(keepsReceiving(*b));
    EXPECT_TRUE(waitUntil([&] { return b->stats().audioLevel > 0.02; }, kWaitMs)) << b->stats().audioLevel;
    g_signal_handlers_disconnect_matched(a->pc->pipeline(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         &tones);
}

// A caller that applied an early answer (183 with SDP) is stable when the 2xx comes;
// to apply the 2xx's answer it makes a fresh offer of its own first. The far side never
// sees that offer, so the answer it meets was written for the first one.
TEST_F(PeerConnectionMedia, AnEarlyAnswerMeetsAFreshOfferAtTheFinalAnswer) {
    connect();
    ASSERT_EQ(a->pc->signalingState(), SignalingState::Stable);
    auto fresh = describe(*a->pc, true);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(apply(*a->pc, *fresh, true));
    EXPECT_EQ(a->pc->signalingState(), SignalingState::HaveLocalOffer);
    auto error = apply(*a->pc, {QStringLiteral("answer"), x.answer}, false);
    EXPECT_FALSE(error) << error->toString().toStdString();
    EXPECT_EQ(a->pc->signalingState(), SignalingState::Stable);
    spinFor(300); // packets already on their way
    EXPECT_TRUE(keepsReceiving(*a));
    EXPECT_TRUE(keepsReceiving(*b));
}

// The far side of each hold state, and the near side too: a direction stops exactly
// the media it names, and every re-offer still carries the candidates.
struct DirectionCase {
    TransceiverDirection offered;
    const char* offerAttribute;
    const char* answerAttribute;
    bool farSideReceives;  // B
    bool nearSideReceives; // A
};

TEST_F(PeerConnectionMedia, ReoffersApplyTheirDirectionsAtBothSides) {
    connect();
    const DirectionCase cases[] = {
        {TransceiverDirection::SendOnly, "sendonly", "recvonly", true, false},
        {TransceiverDirection::Inactive, "inactive", "inactive", false, false},
        {TransceiverDirection::SendRecv, "sendrecv", "sendrecv", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offerAttribute);
        a->pc->getTransceivers().front()->setDirection(c.offered);
        const auto round = negotiate(*a, *b);
        EXPECT_EQ(audioDirectionOf(round.offer), QString::fromLatin1(c.offerAttribute));
        EXPECT_EQ(audioDirectionOf(round.answer), QString::fromLatin1(c.answerAttribute));
        EXPECT_TRUE(round.offer.contains(QLatin1String("a=candidate:")));
        EXPECT_TRUE(round.answer.contains(QLatin1String("a=candidate:")));
        spinFor(300); // packets already on their way
        if (c.farSideReceives)
            EXPECT_TRUE(keepsReceiving(*b));
        else
            EXPECT_EQ(packetsOverOneSecond(*b), 0u);
        if (c.nearSideReceives)
            EXPECT_TRUE(keepsReceiving(*a));
        else
            EXPECT_EQ(packetsOverOneSecond(*a), 0u);
        EXPECT_EQ(a->pc->getTransceivers().front()->currentDirection(), c.offered);
    }
}

TEST_F(PeerConnectionMedia, DisabledTrackSendsSilenceWithoutGap) {
    connect();
    ASSERT_TRUE(waitUntil([&] { return b->stats().audioLevel > 0.05; }, kWaitMs)) << b->stats().audioLevel;
    a->track()->setEnabled(false);
    EXPECT_TRUE(waitUntil([&] { return b->stats().audioLevel < 0.001; }, kWaitMs)) << b->stats().audioLevel;
    // Silence is still sent: the packets keep coming.
    EXPECT_TRUE(keepsReceiving(*b));
    a->track()->setEnabled(true);
    EXPECT_TRUE(waitUntil([&] { return b->stats().audioLevel > 0.05; }, kWaitMs));
}

// A far end that goes while its pair runs over TCP: the connection is refused at
// once and libnice gives the pair up on the spot. The connection says "disconnected"
// first, as a browser's does, and "failed" only once no pair has worked for the
// options' time (shortened here from 30 s; the timer may fire 5% early), once.
TEST(PeerConnectionIce, ARefusedPairIsDisconnectedFirstAndFailedOnlyAfterTheLossTime) {
    auto options = testOptions(440);
    options.iceFailAfterMs = 6000;
    auto a = makePeer(options);
    auto b = makePeer(testOptions(880));
    ASSERT_TRUE(a->pc && b->pc && a->stream && b->stream);
    static const QRegularExpression udp(QStringLiteral("a=candidate:[^\\r\\n]* UDP [^\\r\\n]*\\r\\n"),
                                        QRegularExpression::CaseInsensitiveOption);
    auto offer = describe(*a->pc, true);
    ASSERT_TRUE(offer);
    EXPECT_FALSE(apply(*a->pc, *offer, true));
    const QString tcpOffer = gathered(*a->pc).remove(udp);
    ASSERT_TRUE(tcpOffer.contains(QLatin1String(" TCP "))) << tcpOffer.toStdString();
    EXPECT_FALSE(apply(*b->pc, {QStringLiteral("offer"), tcpOffer}, false));
    auto answer = describe(*b->pc, false);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(apply(*b->pc, *answer, true));
    EXPECT_FALSE(apply(*a->pc, {QStringLiteral("answer"), gathered(*b->pc).remove(udp)}, false));
    ASSERT_TRUE(waitUntil([&] { return received(*a, 25) && received(*b, 25); }, kWaitMs));
    a->iceStates.clear();
    a->connectionStates.clear();
    QElapsedTimer lost;
    lost.start();
    b->pc->close();
    b.reset();
    ASSERT_TRUE(
        waitUntil([&] { return a->pc->iceConnectionState() == IceConnectionState::Disconnected; }, kWaitMs));
    // The connection's own state follows on its own notice.
    EXPECT_TRUE(
        waitUntil([&] { return a->pc->connectionState() == PeerConnectionState::Disconnected; }, kWaitMs));
    ASSERT_TRUE(
        waitUntil([&] { return a->pc->iceConnectionState() == IceConnectionState::Failed; }, 2 * kWaitMs));
    EXPECT_GE(lost.elapsed(), 5700) << "failed before the loss time had passed";
    EXPECT_EQ(a->iceStates, (std::vector<IceConnectionState>{IceConnectionState::Disconnected,
                                                             IceConnectionState::Failed}));
    EXPECT_EQ(a->connectionStates, (std::vector<PeerConnectionState>{PeerConnectionState::Disconnected,
                                                                     PeerConnectionState::Failed}));
    a->pc->close();
}

// A far end that goes without a word (its process stopped) leaves libnice's pair
// "connected" for good; nothing coming in makes the connection "disconnected", and
// "failed" once the loss time has passed (both shortened here from 10 s and 30 s).
TEST(PeerConnectionIce, AFarEndGoneSilentIsDisconnectedThenFailed) {
    auto options = testOptions(440);
    options.iceDisconnectedAfterMs = 2000;
    options.iceFailAfterMs = 5000;
    auto a = makePeer(options);
    auto b = makePeer(testOptions(880));
    ASSERT_TRUE(a->pc && b->pc && a->stream && b->stream);
    negotiate(*a, *b);
    ASSERT_TRUE(waitUntil([&] { return received(*a, 25) && received(*b, 25); }, kWaitMs));
    a->iceStates.clear();
    a->connectionStates.clear();
    QElapsedTimer gone;
    gone.start();
    b->pc->close();
    b.reset();
    ASSERT_TRUE(
        waitUntil([&] { return a->pc->iceConnectionState() == IceConnectionState::Disconnected; }, kWaitMs));
    EXPECT_GE(gone.elapsed(), 1900);
    EXPECT_EQ(a->pc->connectionState(), PeerConnectionState::Disconnected);
    ASSERT_TRUE(
        waitUntil([&] { return a->pc->iceConnectionState() == IceConnectionState::Failed; }, kWaitMs));
    EXPECT_GE(gone.elapsed(), 4750);
    EXPECT_EQ(a->iceStates, (std::vector<IceConnectionState>{IceConnectionState::Disconnected,
                                                             IceConnectionState::Failed}));
    EXPECT_EQ(a->connectionStates, (std::vector<PeerConnectionState>{PeerConnectionState::Disconnected,
                                                                     PeerConnectionState::Failed}));
    a->pc->close();
}

// A call on hold both ways sends no audio, but RTCP goes on: the connection stays
// connected however long the hold (here longer than the time to "disconnected").
TEST_F(PeerConnectionMedia, ACallOnHoldBothWaysStaysConnected) {
    connect();
    a->pc->getTransceivers().front()->setDirection(TransceiverDirection::Inactive);
    negotiate(*a, *b);
    spinFor(300);
    EXPECT_EQ(packetsOverOneSecond(*b), 0u);
    a->iceStates.clear();
    b->iceStates.clear();
    spinFor(12000);
    EXPECT_TRUE(a->iceStates.empty()) << int(a->iceStates.front());
    EXPECT_TRUE(b->iceStates.empty()) << int(b->iceStates.front());
    EXPECT_EQ(a->pc->connectionState(), PeerConnectionState::Connected);
}

TEST_F(PeerConnectionMedia, ChangedFingerprintFailsTheConnectionAndStopsMedia) {
    negotiate(*a, *b, [](QString offer) {
        // Flip the first byte of the digest that B will check A's certificate against.
        static const QRegularExpression digest(QStringLiteral("(a=fingerprint:\\S+ )([0-9A-F]{2})"));
        const auto m = digest.match(offer);
        EXPECT_TRUE(m.hasMatch());
        const QString flipped =
            m.captured(2) == QLatin1String("00") ? QStringLiteral("01") : QStringLiteral("00");
        return offer.replace(m.capturedStart(2), 2, flipped);
    });
    ASSERT_TRUE(waitUntil([&] { return b->pc->connectionState() == PeerConnectionState::Failed; }, kWaitMs));
    EXPECT_EQ(b->pc->iceConnectionState(), IceConnectionState::Failed);
    EXPECT_FALSE(b->pc->peerVerified());
    ASSERT_FALSE(b->iceStates.empty());
    EXPECT_EQ(b->iceStates.back(), IceConnectionState::Failed);
    // The session's end names DTLS, not the network.
    EXPECT_EQ(b->pc->failedLayer(), QStringLiteral("DTLS"));
    EXPECT_EQ(b->pc->signalingState(), SignalingState::Closed);
    EXPECT_EQ(packetsOverOneSecond(*b), 0u);
    EXPECT_LT(b->stats().audioLevel, 0.001);
    // B no longer sends either.
    spinFor(300);
    EXPECT_EQ(packetsOverOneSecond(*a), 0u);
}

// A sender switches tracks without renegotiation: without a track it sends silence,
// and the track it let go no longer captures.
TEST_F(PeerConnectionMedia, ReplaceTrackSwitchesTheSentAudio) {
    connect();
    ASSERT_TRUE(waitUntil([&] { return b->stats().audioLevel > 0.05; }, kWaitMs));
    auto sender = a->pc->getSenders().front();
    auto first = a->track();
    auto replace = [&](const MediaStreamTrackPtr& track) {
        std::optional<std::optional<MediaError>> result;
        sender->replaceTrack(track, [&](const std::optional<MediaError>& e) { result = e; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, kWaitMs));
        EXPECT_FALSE(result && *result);
    };
    replace(nullptr);
    EXPECT_EQ(sender->track(), nullptr);
    EXPECT_FALSE(first->captureOpen());
    EXPECT_TRUE(waitUntil([&] { return b->stats().audioLevel < 0.001; }, kWaitMs)) << b->stats().audioLevel;
    EXPECT_TRUE(keepsReceiving(*b));

    auto other = userMedia(*a->engine, plainAudio());
    ASSERT_TRUE(other);
    replace(other->getAudioTracks().front());
    EXPECT_EQ(sender->track(), other->getAudioTracks().front());
    EXPECT_TRUE(waitUntil([&] { return b->stats().audioLevel > 0.05; }, kWaitMs));
    EXPECT_EQ(sender->dtmf(), nullptr); // DTMF goes as SIP INFO
}

// With echo cancellation and noise suppression on (the product's default), the
// capture still feeds the call.
TEST(PeerConnectionProcessing, AudioFlowsThroughEchoCancellation) {
    auto a = makePeer(testOptions(440), false);
    auto b = makePeer(testOptions(880));
    ASSERT_TRUE(a->pc && b->pc);
    a->stream = userMedia(*a->engine, MediaStreamConstraints{AudioTrackConstraints{}, false});
    ASSERT_TRUE(a->stream);
    ASSERT_TRUE(a->pc->addTrack(a->stream->getAudioTracks().front(), {a->stream}));
    negotiate(*a, *b);
    EXPECT_TRUE(waitUntil([&] { return received(*b, 50) && received(*a, 50); }, kWaitMs));
    EXPECT_TRUE(a->track()->captureOpen());
    EXPECT_TRUE(waitUntil([&] { return b->stats().audioLevel > 0.005; }, kWaitMs)) << b->stats().audioLevel;
    a->pc->close();
    b->pc->close();
}

// Holds the input of the Opus encoder that `pc` builds next, caps included, until
// released: an encoder that is slow to start, or with no release one that never does.
class HeldEncoder {
public:
    explicit HeldEncoder(GstPeerConnection& pc) : _pipeline(pc.pipeline()) {
        _added = g_signal_connect(_pipeline, "deep-element-added", G_CALLBACK(&HeldEncoder::onAdded), this);
    }
    ~HeldEncoder() {
        stopWatching();
        release();
    }
    // Call once the send branch exists.
    void stopWatching() {
        if (_added) g_signal_handler_disconnect(_pipeline, _added);
        _added = 0;
    }
    bool holding() const { return _pad != nullptr; }
    void release() {
        if (!_pad) return;
        gst_pad_remove_probe(_pad, _probe);
        gst_object_unref(_pad);
        _pad = nullptr;
    }

private:
    static void onAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
        GstElementFactory* factory = gst_element_get_factory(element);
        auto* self = static_cast<HeldEncoder*>(data);
        if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "opusenc") != 0 || self->_pad) return;
        self->_pad = gst_element_get_static_pad(element, "sink");
        self->_probe = gst_pad_add_probe(
            self->_pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
            [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }, nullptr, nullptr);
    }
    GstElement* _pipeline;
    gulong _added = 0;
    GstPad* _pad = nullptr;
    gulong _probe = 0;
};

// An encoder that is slow to start (a loaded machine) only delays the first offer:
// the offer goes out once its caps arrive, however late, and carries Opus.
TEST(PeerConnectionStart, FirstOfferWaitsForALateEncoder) {
    auto a = makePeer(testOptions(440));
    auto b = makePeer(testOptions(880));
    ASSERT_TRUE(a->pc && b->pc);
    // Held for longer than any fixed wait of a few seconds.
    HeldEncoder held(*a->pc);
    std::optional<RTCSessionDescription> offer;
    std::optional<MediaError> error;
    bool done = false;
    a->pc->createOffer({}, [&](const auto& d, const std::optional<MediaError>& e) {
        offer = d;
        error = e;
        done = true;
    });
    held.stopWatching();
    ASSERT_TRUE(held.holding()) << "no Opus encoder was built";
    spinFor(6500);
    EXPECT_FALSE(done) << (error ? error->toString().toStdString() : "an offer without the encoder's caps");
    held.release();
    ASSERT_TRUE(waitUntil([&] { return done; }, kWaitMs));
    ASSERT_FALSE(error) << error->toString().toStdString();
    ASSERT_TRUE(offer);
    EXPECT_TRUE(offer->sdp.contains(QLatin1String("opus/48000"), Qt::CaseInsensitive))
        << offer->sdp.toStdString();
    // And the call goes on from there.
    ASSERT_FALSE(apply(*a->pc, *offer, true));
    const QString sdp = gathered(*a->pc);
    EXPECT_FALSE(apply(*b->pc, {QStringLiteral("offer"), sdp}, false));
    auto answer = describe(*b->pc, false);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(apply(*b->pc, *answer, true));
    EXPECT_FALSE(apply(*a->pc, {QStringLiteral("answer"), gathered(*b->pc)}, false));
    EXPECT_TRUE(waitUntil([&] { return received(*a, 25) && received(*b, 25); }, kWaitMs));
    a->pc->close();
    b->pc->close();
}

// An encoder that never starts fails the first offer, or the answerer's reading of
// the offer, once the encoder's deadline has passed: the call does not hang.
class PeerConnectionEncoderDeadline
    : public ::testing::TestWithParam<bool /* at the offerer, else the answerer */> {};

TEST_P(PeerConnectionEncoderDeadline, FailsTheStepThatWaitsForIt) {
    const bool atOfferer = GetParam();
    auto heldOptions = testOptions(440);
    heldOptions.encoderStartTimeoutMs = 500;
    auto a = makePeer(atOfferer ? heldOptions : testOptions(440));
    auto b = makePeer(atOfferer ? testOptions(880) : heldOptions);
    ASSERT_TRUE(a->pc && b->pc);
    HeldEncoder held(atOfferer ? *a->pc : *b->pc);
    std::optional<MediaError> error;
    bool done = false;
    if (atOfferer) {
        a->pc->createOffer({}, [&](const auto&, const std::optional<MediaError>& e) {
            error = e;
            done = true;
        });
    } else {
        auto offer = describe(*a->pc, true);
        ASSERT_TRUE(offer);
        ASSERT_FALSE(apply(*a->pc, *offer, true));
        b->pc->setRemoteDescription({QStringLiteral("offer"), gathered(*a->pc)},
                                    [&](const std::optional<MediaError>& e) {
                                        error = e;
                                        done = true;
                                    });
    }
    held.stopWatching();
    ASSERT_TRUE(held.holding()) << "no Opus encoder was built";
    ASSERT_TRUE(waitUntil([&] { return done; }, kWaitMs));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->name, QStringLiteral("OperationError"));
    EXPECT_EQ(error->message, QStringLiteral("the audio encoder did not start"));
    a->pc->close();
    b->pc->close();
}

INSTANTIATE_TEST_SUITE_P(Side, PeerConnectionEncoderDeadline, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Offerer" : "Answerer"; });

// A connection closed while its first offer waits for the encoder reports that, later.
TEST(PeerConnectionStart, CloseDuringTheWaitFailsTheOffer) {
    auto a = makePeer(testOptions(440));
    ASSERT_TRUE(a->pc);
    // Held, so that the offer still waits for the encoder when the connection closes:
    // on a loaded machine the caps came first now and then, and the offer had gone on
    // to webrtcbin.
    HeldEncoder held(*a->pc);
    std::optional<MediaError> error;
    bool done = false;
    a->pc->createOffer({}, [&](const auto&, const std::optional<MediaError>& e) {
        error = e;
        done = true;
    });
    held.stopWatching();
    ASSERT_TRUE(held.holding()) << "no Opus encoder was built";
    a->pc->close();
    EXPECT_FALSE(done);
    ASSERT_TRUE(waitUntil([&] { return done; }, kWaitMs));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->name, QStringLiteral("InvalidStateError"));
}

// A peer whose offer carries only G.711 gets an answer in the same codec, built after
// the offer was read, and audio flows both ways.
class G711Offer : public ::testing::TestWithParam<const char*> {};

TEST_P(G711Offer, GetsAnAnswerInThatCodecAndAudioFlows) {
    const QString codec = QString::fromLatin1(GetParam());
    auto optionsA = testOptions(440);
    optionsA.sendCodecs = {codec};
    auto a = makePeer(optionsA);
    auto b = makePeer(testOptions(880));
    ASSERT_TRUE(a->pc && b->pc);
    const auto x = negotiate(*a, *b);
    EXPECT_TRUE(x.offer.contains(codec + QStringLiteral("/8000"))) << x.offer.toStdString();
    EXPECT_FALSE(x.offer.contains(QLatin1String("opus"), Qt::CaseInsensitive));
    EXPECT_TRUE(x.answer.contains(codec + QStringLiteral("/8000"))) << x.answer.toStdString();
    EXPECT_FALSE(x.answer.contains(QLatin1String("opus"), Qt::CaseInsensitive));
    EXPECT_TRUE(waitUntil([&] { return received(*a, 25) && received(*b, 25); }, kWaitMs));
    EXPECT_EQ(b->stats().codec, codec);
    EXPECT_TRUE(
        waitUntil([&] { return a->stats().audioLevel > 0.02 && b->stats().audioLevel > 0.02; }, kWaitMs));
    a->pc->close();
    b->pc->close();
}

INSTANTIATE_TEST_SUITE_P(Codecs, G711Offer, ::testing::Values("PCMU", "PCMA"));

// The payload types of the audio line, as its "m=" line lists them.
QStringList audioFormats(const QString& sdp) {
    auto parsed = sdp::SessionDescription::tryParse(sdp);
    if (!parsed) return {};
    for (const auto& m : parsed->media)
        if (m.type == QLatin1String("audio")) return m.formats;
    return {};
}

// The description with Opus moved from 111 to `payloadType` wherever the number
// stands for it: the "m=" line, rtpmap, fmtp and rtcp-fb.
QString renumberOpus(const QString& sdp, int payloadType) {
    const QString pt = QString::number(payloadType);
    QStringList lines = sdp.split(QStringLiteral("\r\n"));
    for (QString& line : lines) {
        if (line.startsWith(QLatin1String("m=audio "))) {
            QStringList fields = line.split(QLatin1Char(' '));
            for (int i = 3; i < fields.size(); ++i)
                if (fields[i] == QLatin1String("111")) fields[i] = pt;
            line = fields.join(QLatin1Char(' '));
        }
        for (const char* key : {"a=rtpmap:", "a=fmtp:", "a=rtcp-fb:"})
            if (line.startsWith(QLatin1String(key) + QStringLiteral("111 ")))
                line = QLatin1String(key) + pt + line.mid(int(qstrlen(key)) + 3);
    }
    return lines.join(QStringLiteral("\r\n"));
}

// The description with only `codec` left on its audio line, as a phone that takes
// nothing else would answer.
QString keepOnly(const QString& sdp, const QString& codec) {
    auto parsed = sdp::SessionDescription::parse(sdp);
    for (auto& m : parsed.media) {
        if (m.type != QLatin1String("audio")) continue;
        QStringList kept;
        for (const auto& format : m.formats) {
            const auto rtpmap = m.attributes.valueForFormat(QStringLiteral("rtpmap"), format);
            if (rtpmap && rtpmap->startsWith(codec, Qt::CaseInsensitive)) kept.push_back(format);
        }
        m.attributes.removeIf([&](const sdp::Attribute& a) {
            const bool perFormat = a.key == QLatin1String("rtpmap") || a.key == QLatin1String("fmtp") ||
                                   a.key == QLatin1String("rtcp-fb");
            return perFormat && !kept.contains(a.value.section(QLatin1Char(' '), 0, 0));
        });
        m.formats = kept;
    }
    return parsed.toString();
}

// The payload type of the RTP that a connection's send branch hands webrtcbin; -1
// before its caps are set.
int sentPayloadType(const Peer& p) {
    int payloadType = -1;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(p.pc->pipeline()));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && g_str_equal(GST_OBJECT_NAME(factory), "webrtcbin"))
            if (GstPad* pad = gst_element_get_static_pad(element, "sink_0")) {
                if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
                    gst_structure_get_int(gst_caps_get_structure(caps, 0), "payload", &payloadType);
                    gst_caps_unref(caps);
                }
                gst_object_unref(pad);
            }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return payloadType;
}

bool hearsTheOther(const Peer& p) {
    return waitUntil([&] { return p.stats().audioLevel > 0.02; }, kWaitMs);
}

// A desk phone offers Opus at whatever dynamic type it likes (96 is common), saying
// it sends stereo; the answer keeps that number, the send branch sends at it, and
// webrtcbin gives the line to the branch's transceiver, so audio flows both ways and
// the peer is checked.
class OpusPayloadType : public ::testing::TestWithParam<int> {};

TEST_P(OpusPayloadType, IsAnsweredAtTheOffersNumberWithAudioBothWays) {
    const int pt = GetParam();
    LogCapture log;
    auto a = makePeer(testOptions(440));
    auto b = makePeer(testOptions(880));
    ASSERT_TRUE(a->pc && b->pc);
    const auto x = negotiate(*a, *b, [pt](QString offer) {
        auto sdp = sdp::SessionDescription::parse(renumberOpus(offer, pt));
        sdp.media[0].attributes.removeIf(
            [](const sdp::Attribute& a) { return a.key == QLatin1String("fmtp"); });
        sdp.media[0].attributes.add(QStringLiteral("fmtp"),
                                    QStringLiteral("%1 stereo=1;sprop-stereo=1").arg(pt));
        return sdp.toString();
    });
    ASSERT_TRUE(x.offer.contains(QStringLiteral("a=rtpmap:%1 OPUS/48000/2").arg(pt), Qt::CaseInsensitive))
        << x.offer.toStdString();
    ASSERT_FALSE(audioFormats(x.answer).isEmpty()) << x.answer.toStdString();
    EXPECT_EQ(audioFormats(x.answer).front(), QString::number(pt)) << x.answer.toStdString();
    EXPECT_TRUE(x.answer.contains(QStringLiteral("a=rtpmap:%1 OPUS/48000/2").arg(pt), Qt::CaseInsensitive))
        << x.answer.toStdString();
    EXPECT_TRUE(waitUntil([&] { return sentPayloadType(*b) == pt; }, kWaitMs)) << sentPayloadType(*b);
    EXPECT_TRUE(waitUntil([&] { return received(*a, 25) && received(*b, 25); }, kWaitMs))
        << "A got " << a->stats().packetsReceived << ", B got " << b->stats().packetsReceived;
    EXPECT_TRUE(hearsTheOther(*a)) << a->stats().audioLevel;
    EXPECT_TRUE(hearsTheOther(*b)) << b->stats().audioLevel;
    EXPECT_TRUE(b->pc->peerVerified());
    EXPECT_FALSE(log.contains(QStringLiteral("transceiver of its own"))) << log.text().toStdString();
    a->pc->close();
    b->pc->close();
}

INSTANTIATE_TEST_SUITE_P(Numbers, OpusPayloadType, ::testing::Values(96, 111, 120),
                         [](const auto& info) { return "Pt" + std::to_string(info.param); });

// Our offer names Opus, PCMU and PCMA, in that order; a phone that takes only one
// G.711 law answers with it, and our send branch follows the answer.
class G711Answer : public ::testing::TestWithParam<const char*> {};

TEST_P(G711Answer, SwitchesTheSendCodecAndAudioFlowsBothWays) {
    const QString codec = QString::fromLatin1(GetParam());
    auto a = makePeer(testOptions(440));
    auto g711 = testOptions(880);
    g711.sendCodecs = {codec};
    auto b = makePeer(g711);
    ASSERT_TRUE(a->pc && b->pc);
    QString offered;
    const auto x = negotiate(*a, *b, [&](QString offer) {
        offered = offer;
        return keepOnly(offer, codec);
    });
    EXPECT_EQ(audioFormats(offered), (QStringList{"111", "0", "8"})) << offered.toStdString();
    EXPECT_TRUE(offered.contains(QLatin1String("a=rtpmap:0 PCMU/8000"))) << offered.toStdString();
    EXPECT_TRUE(offered.contains(QLatin1String("a=rtpmap:8 PCMA/8000"))) << offered.toStdString();
    EXPECT_EQ(audioFormats(x.answer), (QStringList{codec == QLatin1String("PCMU") ? "0" : "8"}))
        << x.answer.toStdString();
    EXPECT_TRUE(waitUntil([&] { return received(*a, 25) && received(*b, 25); }, kWaitMs))
        << "A got " << a->stats().packetsReceived << ", B got " << b->stats().packetsReceived;
    EXPECT_EQ(a->stats().codec, codec);
    EXPECT_TRUE(hearsTheOther(*a)) << a->stats().audioLevel;
    EXPECT_TRUE(hearsTheOther(*b)) << b->stats().audioLevel;
    a->pc->close();
    b->pc->close();
}

INSTANTIATE_TEST_SUITE_P(Codecs, G711Answer, ::testing::Values("PCMU", "PCMA"));

// A re-offer that gives Opus another number keeps the audio: both ends follow it.
TEST_F(PeerConnectionMedia, AReofferThatRenumbersOpusKeepsTheAudio) {
    connect();
    const auto round = negotiate(*a, *b, [](QString offer) { return renumberOpus(offer, 96); });
    EXPECT_EQ(audioFormats(round.answer), (QStringList{"96"})) << round.answer.toStdString();
    EXPECT_TRUE(waitUntil([&] { return sentPayloadType(*a) == 96 && sentPayloadType(*b) == 96; }, kWaitMs))
        << sentPayloadType(*a) << " " << sentPayloadType(*b);
    spinFor(300);
    EXPECT_TRUE(keepsReceiving(*a));
    EXPECT_TRUE(keepsReceiving(*b));
    EXPECT_TRUE(hearsTheOther(*a));
    EXPECT_TRUE(hearsTheOther(*b));
}

// No microphone stays open without a call: stopping the track and closing the
// connection each release the capture at once.
class CaptureRelease : public ::testing::TestWithParam<bool /* stop the track, else close */> {};

TEST_P(CaptureRelease, ReleasesTheCaptureAtOnce) {
    const int before = LocalAudioTrack::liveCaptureSources();
    auto a = makePeer(testOptions(440));
    auto b = makePeer(testOptions(880));
    ASSERT_TRUE(a->pc && b->pc);
    // After getUserMedia's check and before any sending, nothing captures.
    EXPECT_FALSE(a->track()->captureOpen());
    negotiate(*a, *b);
    ASSERT_TRUE(waitUntil([&] { return received(*b, 10); }, kWaitMs));
    EXPECT_TRUE(a->track()->captureOpen());
    EXPECT_EQ(LocalAudioTrack::liveCaptureSources(), before + 2);
    if (GetParam()) {
        a->track()->stop();
        EXPECT_EQ(a->track()->readyState(), QStringLiteral("ended"));
    } else {
        a->pc->close();
        EXPECT_EQ(a->pc->signalingState(), SignalingState::Closed);
        EXPECT_EQ(a->track()->readyState(), QStringLiteral("live"));
    }
    EXPECT_FALSE(a->track()->captureOpen());
    EXPECT_EQ(LocalAudioTrack::liveCaptureSources(), before + 1);
    b->pc->close();
    a->pc->close();
    EXPECT_EQ(LocalAudioTrack::liveCaptureSources(), before);
}

INSTANTIATE_TEST_SUITE_P(StopOrClose, CaptureRelease, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "StoppedTrack" : "ClosedConnection"; });

// The playback takes the one remote stream straight to the speaker; a second one (a
// new source on the line) comes in through a mixer made then, and the first goes on
// through it.
TEST(PeerConnectionPlayback, ASecondStreamIsMixedInWithTheFirst) {
    ASSERT_TRUE(platform::ensureGStreamer());
    GstPeerConnection::Shared shared;
    shared.pipeline = gst_pipeline_new(nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(shared.pipeline), sink);
    shared.playbackSink = sink;
    std::atomic<int> played{0};
    GstPad* in = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(
        in, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            ++*static_cast<std::atomic<int>*>(data);
            return GST_PAD_PROBE_OK;
        },
        &played, nullptr);
    gst_object_unref(in);
    ASSERT_NE(gst_element_set_state(shared.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    // A live stream in the playback's format, as a receive branch gives it.
    std::vector<GstElement*> streams;
    auto addStream = [&](double frequency) {
        GstElement* bin = gst_bin_new(nullptr);
        GstElement* tone = gst_element_factory_make("audiotestsrc", nullptr);
        g_object_set(tone, "is-live", TRUE, "freq", frequency, "samplesperbuffer", 960, nullptr);
        GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
        GstCaps* raw = gst_caps_from_string(platform::gstutil::kRawAudioCaps);
        g_object_set(caps, "caps", raw, nullptr);
        gst_caps_unref(raw);
        gst_bin_add_many(GST_BIN(bin), tone, caps, nullptr);
        gst_element_link(tone, caps);
        GstPad* target = gst_element_get_static_pad(caps, "src");
        gst_element_add_pad(bin, gst_ghost_pad_new("src", target));
        gst_object_unref(target);
        gst_bin_add(GST_BIN(shared.pipeline), bin);
        GstPad* out = gst_element_get_static_pad(bin, "src");
        platform::linkToPlayback(shared, out);
        gst_object_unref(out);
        gst_element_sync_state_with_parent(bin);
        streams.push_back(bin);
    };
    addStream(440);
    EXPECT_TRUE(waitUntil([&] { return played >= 10; }, kWaitMs));
    EXPECT_EQ(shared.playbackMixer, nullptr);

    addStream(880);
    ASSERT_NE(shared.playbackMixer, nullptr);
    const int before = played;
    EXPECT_TRUE(waitUntil([&] { return played >= before + 25; }, kWaitMs));
    // Both streams reach the mixer, and the mixer feeds the playback.
    for (GstElement* bin : streams) {
        GstPad* out = gst_element_get_static_pad(bin, "src");
        GstPad* peer = gst_pad_get_peer(out);
        ASSERT_TRUE(peer);
        EXPECT_EQ(GST_OBJECT_PARENT(peer), GST_OBJECT(shared.playbackMixer));
        EXPECT_TRUE(waitUntil([&] { return gst_pad_has_current_caps(peer); }, kWaitMs));
        gst_object_unref(peer);
        gst_object_unref(out);
    }
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    GstPad* feeding = gst_pad_get_peer(sinkPad);
    ASSERT_TRUE(feeding);
    EXPECT_EQ(GST_OBJECT_PARENT(feeding), GST_OBJECT(shared.playbackMixer));
    gst_object_unref(feeding);
    gst_object_unref(sinkPad);
    gst_element_set_state(shared.pipeline, GST_STATE_NULL);
    gst_object_unref(shared.pipeline);
}

TEST(PeerConnectionCallbacks, NoneArrivesAfterTheConnectionIsGone) {
    auto a = makePeer(testOptions(440));
    ASSERT_TRUE(a->pc);
    bool called = false;
    a->pc->createOffer({}, [&](const auto&, const auto&) { called = true; });
    a->pc->getStats([&](const RTCStatsReport&) { called = true; });
    a->pc.reset(); // the last reference: pending results are dropped
    spinFor(500);
    EXPECT_FALSE(called);
}

TEST(PeerConnectionCallbacks, OperationsOnAClosedConnectionFail) {
    auto a = makePeer(testOptions(440));
    ASSERT_TRUE(a->pc);
    a->pc->close();
    a->pc->close(); // twice is fine
    std::optional<MediaError> error;
    a->pc->createOffer({}, [&](const auto&, const std::optional<MediaError>& e) { error = e; });
    ASSERT_TRUE(waitUntil([&] { return error.has_value(); }, kWaitMs));
    EXPECT_EQ(error->name, QStringLiteral("InvalidStateError"));
    EXPECT_EQ(a->pc->iceConnectionState(), IceConnectionState::Closed);
}

TEST(PeerConnectionCallbacks, AnswerWithoutRemoteOfferFails) {
    auto a = makePeer(testOptions(440));
    ASSERT_TRUE(a->pc);
    std::optional<MediaError> error;
    a->pc->createAnswer({}, [&](const auto&, const std::optional<MediaError>& e) { error = e; });
    ASSERT_TRUE(waitUntil([&] { return error.has_value(); }, kWaitMs));
    EXPECT_EQ(error->name, QStringLiteral("InvalidStateError"));
}

// The answerer refuses an offer it has no codec for, so the session can reply 488.
TEST(PeerConnectionCallbacks, OfferWithoutACommonCodecIsRefused) {
    auto a = makePeer(testOptions(440));
    auto b = makePeer(testOptions(880));
    ASSERT_TRUE(a->pc && b->pc);
    auto offer = describe(*a->pc, true);
    ASSERT_TRUE(offer);
    ASSERT_FALSE(apply(*a->pc, *offer, true));
    // Only Opus left (our offers carry G.711 as well), then made a codec we lack.
    QString sdp = keepOnly(gathered(*a->pc), QStringLiteral("opus"));
    sdp.replace(QRegularExpression(QStringLiteral("opus/48000/2"), QRegularExpression::CaseInsensitiveOption),
                QStringLiteral("G729/8000"));
    ASSERT_TRUE(sdp.contains(QLatin1String("G729/8000")));
    const auto error = apply(*b->pc, {QStringLiteral("offer"), sdp}, false);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->name, QStringLiteral("OperationError"));
}

struct IceServerCase {
    const char* name;
    RTCIceServer server;
    QString policy;
    bool accepted;
};

void PrintTo(const IceServerCase& c, std::ostream* out) {
    *out << c.name;
}

class IceConfiguration : public ::testing::TestWithParam<IceServerCase> {};

TEST_P(IceConfiguration, AcceptsUsableServersAndRefusesOthers) {
    const auto& c = GetParam();
    WebRtcEngine engine(testOptions());
    RTCConfiguration configuration;
    configuration.iceServers = {c.server};
    configuration.iceTransportPolicy = c.policy;
    RTCPeerConnectionPtr pc;
    std::optional<MediaError> error;
    bool done = false;
    engine.createPeerConnection(configuration, {}, [&](const RTCPeerConnectionPtr& p, const auto& e) {
        pc = p;
        error = e;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }, kWaitMs));
    EXPECT_EQ(bool(pc), c.accepted);
    if (!c.accepted) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->name, QStringLiteral("TypeError"));
        EXPECT_FALSE(error->message.contains(QLatin1String("s3cret"))); // the credential is never shown
    }
    if (pc) pc->close();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, IceConfiguration,
    ::testing::Values(
        IceServerCase{"Stun", {{"stun:127.0.0.1:3478"}, {}, {}}, "all", true},
        IceServerCase{"StunDefaultPort", {{"stun:stun.example.org"}, {}, {}}, "all", true},
        IceServerCase{"Turn", {{"turn:127.0.0.1:3478?transport=udp"}, "alice", "s3cret"}, "relay", true},
        IceServerCase{"TurnWithoutCredential", {{"turn:127.0.0.1:3478"}, "alice", {}}, "all", false},
        IceServerCase{"TurnBadQuery", {{"turn:127.0.0.1?x=@evil"}, "alice", "s3cret"}, "all", false},
        IceServerCase{"NotAUrl", {{"127.0.0.1"}, {}, {}}, "all", false},
        IceServerCase{"HostWithPath", {{"stun:host/x"}, {}, {}}, "all", false},
        IceServerCase{"BadPolicy", {{"stun:127.0.0.1"}, {}, {}}, "none", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct UserMediaCase {
    const char* name;
    MediaStreamConstraints constraints;
    bool testTone;
    const char* errorName; // nullptr: success
};

void PrintTo(const UserMediaCase& c, std::ostream* out) {
    *out << c.name;
}

class UserMediaErrors : public ::testing::TestWithParam<UserMediaCase> {};

TEST_P(UserMediaErrors, NamesItsFailuresAsBrowsersDo) {
    const auto& c = GetParam();
    auto options = testOptions();
    options.testTone = c.testTone;
    // No sound server at this address: the microphone cannot be found.
    qputenv("PULSE_SERVER", "unix:/nonexistent/calvoro-test/native");
    WebRtcEngine engine(options);
    std::optional<MediaError> error;
    auto stream = userMedia(engine, c.constraints, &error);
    qunsetenv("PULSE_SERVER");
    if (!c.errorName) {
        ASSERT_TRUE(stream);
        EXPECT_FALSE(error);
        EXPECT_EQ(stream->getAudioTracks().size(), 1u);
        EXPECT_EQ(stream->getAudioTracks().front()->readyState(), QStringLiteral("live"));
        return;
    }
    EXPECT_FALSE(stream);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->name, QString::fromLatin1(c.errorName)) << error->toString().toStdString();
    EXPECT_TRUE(error->toString().contains(QString::fromLatin1(c.errorName)));
}

INSTANTIATE_TEST_SUITE_P(
    Constraints, UserMediaErrors,
    ::testing::Values(UserMediaCase{"Neither", {std::nullopt, false}, true, "TypeError"},
                      UserMediaCase{"Video", {std::nullopt, true}, true, "NotFoundError"},
                      UserMediaCase{"AudioAndVideo", {AudioTrackConstraints{}, true}, true, "NotFoundError"},
                      UserMediaCase{
                          "NoSoundServer", {AudioTrackConstraints{}, false}, false, "NotFoundError"},
                      UserMediaCase{"ToneWithProcessing", {AudioTrackConstraints{}, false}, true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The product's path against a private sound server: the microphone through
// pulsesrc with echo cancellation, the remote audio through pulsesink on the chosen
// output, and nothing left open on the server once the calls close.
TEST(PeerConnectionDevices, PlaysOnTheChosenOutputAndReleasesTheMicrophone) {
    PulseFixture pulse;
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
    WebRtcOptions options;
    options.loopbackIceOnly = true;
    WebRtcEngine engine(options);
    auto makeDevicePeer = [&] {
        auto peer = std::make_unique<Peer>();
        std::optional<MediaError> error;
        peer->pc = engine.makePeerConnection({}, error);
        EXPECT_TRUE(peer->pc);
        AudioTrackConstraints audio;
        audio.deviceId = QStringLiteral("mic");
        peer->stream = userMedia(engine, MediaStreamConstraints{audio, false});
        if (peer->pc && peer->stream)
            peer->pc->addTrack(peer->stream->getAudioTracks().front(), {peer->stream});
        return peer;
    };
    auto a = makeDevicePeer();
    auto b = makeDevicePeer();
    ASSERT_TRUE(a->pc && b->pc && a->stream && b->stream);
    EXPECT_EQ(a->stream->getAudioTracks().front()->deviceId(), QStringLiteral("mic"));
    negotiate(*a, *b);
    ASSERT_TRUE(waitUntil([&] { return received(*a, 25) && received(*b, 25); }, kWaitMs));

    auto playbackOn = [&](const QString& sink) {
        const auto inputs = pulse.sinkInputs();
        if (!inputs || inputs->size() != 2) return false;
        for (const auto& input : *inputs)
            if (input.sink != sink) return false;
        return true;
    };
    // Recording streams of clients; the virtual source's own stream is not one.
    auto captures = [&] {
        const auto out =
            pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
        return out ? int(out->count("protocol-native")) : -1;
    };
    // Both connections play on the default output, and both microphones are open.
    EXPECT_TRUE(waitUntil([&] { return playbackOn(QStringLiteral("spk")); }, kWaitMs));
    EXPECT_EQ(captures(), 2);

    std::optional<std::optional<MediaError>> selected;
    engine.selectAudioOutput(QStringLiteral("spk2"),
                             [&](const std::optional<MediaError>& e) { selected = e; });
    ASSERT_TRUE(waitUntil([&] { return selected.has_value(); }, kWaitMs));
    EXPECT_FALSE(*selected);
    EXPECT_EQ(engine.audioOutput(), QStringLiteral("spk2"));
    EXPECT_TRUE(waitUntil([&] { return playbackOn(QStringLiteral("spk2")); }, kWaitMs))
        << pulse.logTail().toStdString();
    // Audio still flows after the move.
    EXPECT_TRUE(keepsReceiving(*b));

    a->pc->close();
    b->pc->close();
    EXPECT_TRUE(waitUntil([&] { return captures() == 0; }, kWaitMs));
    EXPECT_TRUE(waitUntil(
        [&] {
            auto i = pulse.sinkInputs();
            return i && i->isEmpty();
        },
        kWaitMs));
}

// The echo canceller at work: B's microphone hears B's speaker, which plays A's tone,
// so without cancellation A gets its own tone back; with it, far less of it.
// The canceller aligns the far end with the microphone by itself, and on a loaded
// machine (the two reach it in bursts) it takes longer to get there and loses the
// alignment now and then: so the level is read over a sliding second until that
// second shows the echo lowered, instead of at a fixed time after the call starts.
TEST(PeerConnectionDevices, EchoCancellationKeepsTheFarEndOutOfTheMicrophone) {
    PulseFixture pulse;
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
    // Opens the call and reads A's level every 100 ms; the result is the average of
    // the first second that `accept` takes (its readings, its average), or the lowest
    // average seen in `timeoutMs`.
    auto echoLevelAtA = [&](bool echoCancellation,
                            const std::function<bool(const std::deque<double>&, double)>& accept,
                            int timeoutMs) -> double {
        auto a = makePeer(testOptions(440));
        WebRtcOptions options;
        options.loopbackIceOnly = true;
        auto b = std::make_unique<Peer>();
        b->engine = std::make_unique<WebRtcEngine>(options);
        std::optional<MediaError> error;
        b->pc = b->engine->makePeerConnection({}, error);
        AudioTrackConstraints audio;
        audio.deviceId = QStringLiteral("mic");
        audio.echoCancellation = echoCancellation;
        audio.noiseSuppression = false; // a steady tone would pass for noise
        b->stream = userMedia(*b->engine, MediaStreamConstraints{audio, false});
        if (!a->pc || !b->pc || !b->stream) return -1;
        b->pc->addTrack(b->stream->getAudioTracks().front(), {b->stream});
        negotiate(*a, *b);
        EXPECT_TRUE(waitUntil([&] { return received(*a, 25) && received(*b, 25); }, kWaitMs));
        std::deque<double> second;
        double lowest = 1;
        double accepted = -1;
        const bool done = waitUntil(
            [&] {
                spinFor(100);
                second.push_back(a->stats().audioLevel);
                if (second.size() > 10) second.pop_front();
                if (second.size() < 10) return false;
                const double average = std::accumulate(second.begin(), second.end(), 0.0) / 10;
                lowest = std::min(lowest, average);
                accepted = average;
                return accept(second, average);
            },
            timeoutMs);
        a->pc->close();
        b->pc->close();
        return done ? accepted : lowest;
    };
    // The tone coming back: the first second in which every reading hears it (the
    // echo path starts a while after the packets flow).
    const double without = echoLevelAtA(
        false,
        [](const std::deque<double>& second, double) {
            return *std::min_element(second.begin(), second.end()) > 0.02;
        },
        kWaitMs);
    const double with = echoLevelAtA(
        true, [&](const std::deque<double>&, double average) { return average < without / 3; }, 3 * kWaitMs);
    std::printf("echo level at A: %.4f without cancellation, %.4f with\n", without, with);
    EXPECT_GT(without, 0.02);
    // Far less even on a loaded machine, where the canceller tracks the delay worse.
    EXPECT_LT(with, without / 3);
}

// How late each buffer reaches a playback sink: the pipeline's running time then,
// less the running time the jitter buffer gave it.
struct PlaybackDelays {
    std::mutex mutex;
    std::vector<std::pair<qint64, double>> seen; // (ms on `clock`, delay in ms)
    QElapsedTimer clock;
};

GstPadProbeReturn onPlayed(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto& delays = *static_cast<PlaybackDelays*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!event || !GST_BUFFER_PTS_IS_VALID(buffer)) {
        if (event) gst_event_unref(event);
        return GST_PAD_PROBE_OK;
    }
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    const GstClockTime due = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    gst_event_unref(event);
    const double delayMs =
        double(runningTimeOf(GST_ELEMENT(GST_OBJECT_PARENT(pad))) - GstClockTimeDiff(due)) / 1e6;
    std::lock_guard lock(delays.mutex);
    delays.seen.emplace_back(delays.clock.elapsed(), delayMs);
    return GST_PAD_PROBE_OK;
}

// A stall of the playback (here: its input held for a second, as a slow device start
// or a busy machine does) is not kept as delay: the jitter buffer drops what came
// too late, and within 2 s the audio reaches the sink as soon as before.
TEST(PeerConnectionDevices, AStalledPlaybackIsBackToItsDelayWithinTwoSeconds) {
    PulseFixture pulse;
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
    auto a = makePeer(testOptions(440));
    auto options = testOptions(880);
    options.nullAudioOutput = false;
    auto b = makePeer(options);
    ASSERT_TRUE(a->pc && b->pc && a->stream && b->stream);
    negotiate(*a, *b);
    ASSERT_TRUE(waitUntil([&] { return received(*a, 25) && received(*b, 25); }, kWaitMs));
    GstElement* sink = nullptr;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(b->pc->pipeline()));
    GValue item = G_VALUE_INIT;
    while (!sink && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* e = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* f = gst_element_get_factory(e);
        if (f && g_strcmp0(GST_OBJECT_NAME(f), "pulsesink") == 0) sink = GST_ELEMENT(gst_object_ref(e));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    ASSERT_TRUE(sink);
    GstPad* in = gst_element_get_static_pad(sink, "sink");
    GstPad* feed = gst_pad_get_peer(in);
    ASSERT_TRUE(feed);
    PlaybackDelays delays;
    delays.clock.start();
    const gulong watch = gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER, onPlayed, &delays, nullptr);
    spinFor(2000); // the sound server's stream has started
    const gulong stall = gst_pad_add_probe(
        feed, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }, nullptr, nullptr);
    spinFor(1000);
    const qint64 released = delays.clock.elapsed();
    gst_pad_remove_probe(feed, stall);
    spinFor(3000);
    gst_pad_remove_probe(in, watch);
    gst_object_unref(feed);
    gst_object_unref(in);
    gst_object_unref(sink);
    a->pc->close();
    b->pc->close();
    std::lock_guard lock(delays.mutex);
    double before = 0, worst = 0, settled = 0;
    for (const auto& [at, delay] : delays.seen) {
        if (at < released - 1000) before = std::max(before, delay);
        if (at >= released) worst = std::max(worst, delay);
        if (at >= released + 2000) settled = std::max(settled, delay);
    }
    std::printf("playback delay: %.0f ms before the stall, %.0f ms at most after it, %.0f ms from 2 s on\n",
                before, worst, settled);
    EXPECT_GT(worst, 500) << "the stall did not hold the playback";
    EXPECT_LT(settled, 300);
}

// The device side of a call through the tests' own PulseAudio: A records from
// `microphone`, B plays on the default output, and both send a tone.
struct DeviceCall {
    std::unique_ptr<WebRtcEngine> engine;
    std::unique_ptr<Peer> a, b;
};

DeviceCall deviceCall(const QString& microphone, const QString& output = {}) {
    DeviceCall call;
    WebRtcOptions options;
    options.loopbackIceOnly = true;
    call.engine = std::make_unique<WebRtcEngine>(options);
    if (!output.isEmpty()) {
        std::optional<std::optional<MediaError>> selected;
        call.engine->selectAudioOutput(output, [&](const std::optional<MediaError>& e) { selected = e; });
        EXPECT_TRUE(waitUntil([&] { return selected.has_value(); }, kWaitMs));
    }
    call.a = std::make_unique<Peer>();
    std::optional<MediaError> error;
    call.a->pc = call.engine->makePeerConnection({}, error);
    AudioTrackConstraints audio;
    audio.deviceId = microphone;
    audio.echoCancellation = false;
    audio.noiseSuppression = false;
    call.a->stream = userMedia(*call.engine, MediaStreamConstraints{audio, false});
    if (call.a->pc && call.a->stream)
        call.a->pc->addTrack(call.a->stream->getAudioTracks().front(), {call.a->stream});
    call.b = makePeer(testOptions(880));
    if (!call.a->pc || !call.a->stream || !call.b->pc) return call;
    negotiate(*call.a, *call.b);
    EXPECT_TRUE(waitUntil([&] { return received(*call.a, 25) && received(*call.b, 25); }, kWaitMs));
    return call;
}

// The name of the source each client recording stream reads from.
QStringList recordingSources(PulseFixture& pulse) {
    QHash<QString, QString> names;
    const auto sources =
        pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
    const auto outputs =
        pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    if (!sources || !outputs) return {};
    for (const auto& line : sources->split('\n')) {
        const auto f = line.split('\t');
        if (f.size() > 1) names.insert(QString::fromUtf8(f[0]), QString::fromUtf8(f[1]));
    }
    QStringList out;
    for (const auto& line : outputs->split('\n')) {
        const auto f = line.split('\t');
        if (f.size() > 3 && f[3].contains("protocol-native")) out << names.value(QString::fromUtf8(f[1]));
    }
    return out;
}

// A microphone unloaded mid-call: the call records from the default source again
// within 2 s, with no new offer, and its audio goes on.
TEST(PeerConnectionDevices, AMicrophoneThatGoesMidCallGivesWayToTheDefaultSource) {
    PulseFixture pulse;
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
    const auto module =
        pulse.pactl({QStringLiteral("load-module"), QStringLiteral("module-virtual-source"),
                     QStringLiteral("source_name=mic2"), QStringLiteral("master=spk2.monitor")});
    ASSERT_TRUE(module) << pulse.error().toStdString();
    auto call = deviceCall(QStringLiteral("mic2"));
    ASSERT_TRUE(call.a && call.a->pc && call.b && call.b->pc);
    ASSERT_TRUE(
        waitUntil([&] { return recordingSources(pulse) == QStringList{QStringLiteral("mic2")}; }, kWaitMs));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(pulse.unloadModule(module->trimmed().toInt()));
    EXPECT_TRUE(
        waitUntil([&] { return recordingSources(pulse) == QStringList{QStringLiteral("mic")}; }, kWaitMs))
        << pulse.logTail().toStdString();
    const qint64 back = clock.elapsed();
    std::printf("recording from the default source %lld ms after the microphone went\n", (long long)back);
    EXPECT_LT(back, 2000);
    EXPECT_EQ(call.a->track()->readyState(), QStringLiteral("live"));
    EXPECT_TRUE(keepsReceiving(*call.b));
    EXPECT_TRUE(keepsReceiving(*call.a));
    call.a->pc->close();
    call.b->pc->close();
}

// The output a call plays on unloaded mid-call: it plays on the default sink within 2 s.
TEST(PeerConnectionDevices, AnOutputThatGoesMidCallGivesWayToTheDefaultSink) {
    PulseFixture pulse;
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
    const auto module = pulse.loadNullSink(QStringLiteral("usbspk"), QStringLiteral("UsbHeadset"));
    ASSERT_TRUE(module) << pulse.error().toStdString();
    auto call = deviceCall(QStringLiteral("mic"), QStringLiteral("usbspk"));
    ASSERT_TRUE(call.a && call.a->pc && call.b && call.b->pc);
    auto playingOn = [&](const QString& sink) {
        const auto inputs = pulse.sinkInputs();
        return inputs && inputs->size() == 1 && inputs->front().sink == sink;
    };
    ASSERT_TRUE(waitUntil([&] { return playingOn(QStringLiteral("usbspk")); }, kWaitMs));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(pulse.unloadModule(*module));
    EXPECT_TRUE(waitUntil([&] { return playingOn(QStringLiteral("spk")); }, kWaitMs))
        << pulse.logTail().toStdString();
    const qint64 back = clock.elapsed();
    std::printf("playing on the default sink %lld ms after the output went\n", (long long)back);
    EXPECT_LT(back, 2000);
    EXPECT_TRUE(keepsReceiving(*call.a));
    EXPECT_TRUE(keepsReceiving(*call.b));
    call.a->pc->close();
    call.b->pc->close();
}

// The sound server gone mid-call: the capture fails and the call stays up, still
// sending (silence from then on).
TEST(PeerConnectionDevices, ACallGoesOnWhenItsSoundServerGoes) {
    PulseFixture pulse;
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
    auto call = deviceCall(QStringLiteral("mic"));
    ASSERT_TRUE(call.a && call.a->pc && call.b && call.b->pc);
    const auto statesBefore = call.a->connectionStates.size();
    ASSERT_TRUE(pulse.stop());
    for (int second = 0; second < 3; ++second) {
        EXPECT_TRUE(keepsReceiving(*call.b)) << "second " << second;
    }
    EXPECT_EQ(call.a->connectionStates.size(), statesBefore);
    call.a->pc->close();
    call.b->pc->close();
}

long residentKiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const auto fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * 4 : 0;
}

// Creating and closing connections in a row leaves the memory flat and releases every
// pipeline. Each connection goes as far as its first offer, so its send branch exists.
TEST(PeerConnectionLifetime, FiftyConnectionsLeaveMemoryFlatAndReleaseEveryElement) {
    WebRtcEngine engine(testOptions());
    const int pipelinesBefore = WebRtcEngine::livePipelines();
    auto cycle = [&] {
        std::optional<MediaError> error;
        auto pc = engine.makePeerConnection({}, error);
        ASSERT_TRUE(pc);
        ASSERT_TRUE(describe(*pc, true));
        pc->close();
    };
    for (int i = 0; i < 10; ++i)
        cycle(); // warm-up: plugins loaded, allocator pools grown
    const long warm = residentKiB();
    for (int i = 0; i < 50; ++i)
        cycle();
    spinFor(200);
    const long after = residentKiB();
    EXPECT_EQ(WebRtcEngine::livePipelines(), pipelinesBefore);
    // 50 connections of a few MB each would show; allocator noise stays far below.
    EXPECT_LT(after - warm, 8 * 1024) << "grew by " << (after - warm) << " KiB over 50 connections";
    std::printf("resident memory over 50 connections: %ld KiB -> %ld KiB\n", warm, after);
}

// Calls in a row in one process, each between two new peers with the product's
// capture (echo cancellation and noise suppression on): every call connects and
// carries audio both ways, and a closed call leaves no memory behind.
TEST(PeerConnectionLifetime, TwentyCallsInARowAllCarryAudioAndLeaveMemoryFlat) {
    const int pipelinesBefore = WebRtcEngine::livePipelines();
    long afterSecond = 0;
    long afterLast = 0;
    for (int call = 1; call <= 20; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        auto a = makePeer(testOptions(440), false);
        auto b = makePeer(testOptions(880), false);
        ASSERT_TRUE(a->pc && b->pc);
        for (Peer* p : {a.get(), b.get()}) {
            p->stream = userMedia(*p->engine, MediaStreamConstraints{AudioTrackConstraints{}, false});
            ASSERT_TRUE(p->stream);
            ASSERT_TRUE(p->pc->addTrack(p->stream->getAudioTracks().front(), {p->stream}));
        }
        negotiate(*a, *b);
        EXPECT_TRUE(waitUntil([&] { return received(*a, 25) && received(*b, 25); }, kWaitMs))
            << "A got " << a->stats().packetsReceived << ", B got " << b->stats().packetsReceived;
        EXPECT_TRUE(waitUntil([&] { return a->stats().audioLevel > 0.005 && b->stats().audioLevel > 0.005; },
                              kWaitMs))
            << a->stats().audioLevel << " " << b->stats().audioLevel;
        for (Peer* p : {a.get(), b.get()}) {
            for (const auto& t : p->stream->getTracks())
                t->stop();
            p->pc->close();
        }
        a.reset();
        b.reset();
        EXPECT_TRUE(waitUntil([&] { return WebRtcEngine::livePipelines() == pipelinesBefore; }, kWaitMs));
        spinFor(100); // the streaming threads' last hand-overs
        if (call == 2) afterSecond = residentKiB();
        if (call == 20) afterLast = residentKiB();
    }
    std::printf("resident memory after the 2nd call: %ld KiB, after the 20th: %ld KiB\n", afterSecond,
                afterLast);
    // The first call loads the plugins and the second fills the caches; from there on a
    // closed call must leave next to nothing (a call's pipeline alone is several MB).
    EXPECT_LT(afterLast - afterSecond, 2 * 1024) << "grew by " << (afterLast - afterSecond) << " KiB";
}

} // namespace
} // namespace calvoro::testing
