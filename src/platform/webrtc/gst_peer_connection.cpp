#include "platform/webrtc/gst_peer_connection.h"

#include "base/log.h"
#include "platform/webrtc/audio_track.h"
#include "platform/webrtc/gst_util.h"

#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <agent.h>

#include <cmath>

namespace calvoro::platform {

using gstutil::postToMain;
using sip::MediaError;
using sip::sdp::Direction;
using sip::sdp::SessionDescription;

// ---- senders, receivers, transceivers ------------------------------------------------

class GstRtpSender : public sip::RTCRtpSender {
public:
    explicit GstRtpSender(std::weak_ptr<GstPeerConnection> pc) : _pc(std::move(pc)) {}
    sip::MediaStreamTrackPtr track() const override { return _track; }
    void replaceTrack(const sip::MediaStreamTrackPtr& track, sip::RTCVoidCallback done) override {
        auto pc = _pc.lock();
        std::optional<MediaError> error;
        auto local = std::dynamic_pointer_cast<LocalAudioTrack>(track);
        if (!pc || pc->isClosed())
            error = MediaError{QStringLiteral("InvalidStateError"),
                               QStringLiteral("the peer connection is closed")};
        else if (track && !local)
            error = MediaError{QStringLiteral("TypeError"),
                               QStringLiteral("only local audio tracks can be sent")};
        if (!error) {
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
    sip::RTCDTMFSender* dtmf() const override { return nullptr; }

    std::shared_ptr<LocalAudioTrack> localTrack() const { return _track; }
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
        return pc ? pc->wantedDirection() : sip::TransceiverDirection::Inactive;
    }
    void setDirection(sip::TransceiverDirection direction) override {
        if (auto pc = _pc.lock()) pc->setWantedDirection(direction);
    }
    std::optional<sip::TransceiverDirection> currentDirection() const override {
        auto pc = _pc.lock();
        return pc ? pc->currentDirection() : std::nullopt;
    }
    std::shared_ptr<sip::RTCRtpSender> sender() const override { return _sender; }
    std::shared_ptr<sip::RTCRtpReceiver> receiver() const override { return _receiver; }
    void setMid(QString mid) { _mid = std::move(mid); }

private:
    std::weak_ptr<GstPeerConnection> _pc;
    std::shared_ptr<GstRtpSender> _sender;
    std::shared_ptr<GstRtpReceiver> _receiver;
    QString _mid;
};

// ---- helpers -------------------------------------------------------------------------

namespace {

constexpr const char* kRawCaps = "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved";
// webrtcbin gets its offer wrong without send caps; they follow the first packet,
// normally within milliseconds.
constexpr int kCapsPollMs = 10;
constexpr int kCapsAttempts = 500;

Direction toSdp(sip::TransceiverDirection d) {
    switch (d) {
    case sip::TransceiverDirection::SendRecv:
        return Direction::SendRecv;
    case sip::TransceiverDirection::SendOnly:
        return Direction::SendOnly;
    case sip::TransceiverDirection::RecvOnly:
        return Direction::RecvOnly;
    case sip::TransceiverDirection::Inactive:
        break;
    }
    return Direction::Inactive;
}

sip::TransceiverDirection fromSdp(Direction d) {
    switch (d) {
    case Direction::SendRecv:
        return sip::TransceiverDirection::SendRecv;
    case Direction::SendOnly:
        return sip::TransceiverDirection::SendOnly;
    case Direction::RecvOnly:
        return sip::TransceiverDirection::RecvOnly;
    case Direction::Inactive:
        break;
    }
    return sip::TransceiverDirection::Inactive;
}

QString sdpText(const GstSDPMessage* message) {
    gchar* text = gst_sdp_message_as_text(message);
    QString out = QString::fromUtf8(text);
    g_free(text);
    return out;
}

std::optional<QString> descriptionText(GstElement* webrtc, const char* property) {
    GstWebRTCSessionDescription* description = nullptr;
    g_object_get(webrtc, property, &description, nullptr);
    if (!description) return std::nullopt;
    QString text = sdpText(description->sdp);
    gst_webrtc_session_description_free(description);
    return text;
}

// Percent-encodes a TURN user name or credential for webrtcbin's URI form.
QString uriPart(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// "stun:host[:port]" / "turn(s):host[:port][?transport=udp|tcp]" to webrtcbin's
// "stun://host:port" / "turn(s)://user:password@host:port[?transport=...]".
std::optional<QString> webrtcbinIceUri(const QString& url, const sip::RTCIceServer& server, bool& isStun) {
    const int colon = url.indexOf(QLatin1Char(':'));
    if (colon <= 0) return std::nullopt;
    const QString scheme = url.left(colon).toLower();
    QString rest = url.mid(colon + 1);
    if (rest.startsWith(QLatin1String("//"))) rest = rest.mid(2);
    QString query;
    if (const int q = rest.indexOf(QLatin1Char('?')); q >= 0) {
        query = rest.mid(q + 1);
        rest = rest.left(q);
    }
    static const QRegularExpression hostPort(
        QStringLiteral("^(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9.\\-]+)(:([0-9]{1,5}))?$"));
    const auto match = hostPort.match(rest);
    if (!match.hasMatch()) return std::nullopt;
    const QString port =
        match.captured(3).isEmpty()
            ? (scheme == QLatin1String("turns") ? QStringLiteral("5349") : QStringLiteral("3478"))
            : match.captured(3);
    if (port.toInt() < 1 || port.toInt() > 65535) return std::nullopt;
    const QString address = match.captured(1) + QLatin1Char(':') + port;
    if (scheme == QLatin1String("stun") || scheme == QLatin1String("stuns")) {
        isStun = true;
        return QStringLiteral("stun://") + address;
    }
    if (scheme == QLatin1String("turn") || scheme == QLatin1String("turns")) {
        isStun = false;
        if (server.username.isEmpty() || server.credential.isEmpty()) return std::nullopt;
        QString uri = scheme + QStringLiteral("://") + uriPart(server.username) + QLatin1Char(':') +
                      uriPart(server.credential) + QLatin1Char('@') + address;
        if (query == QLatin1String("transport=udp") || query == QLatin1String("transport=tcp"))
            uri += QLatin1Char('?') + query;
        else if (!query.isEmpty())
            return std::nullopt;
        return uri;
    }
    return std::nullopt;
}

GstPadProbeReturn countRtp(GstPadProbeInfo* info, std::atomic<std::uint64_t>& packets,
                           std::atomic<std::uint64_t>& bytes) {
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        ++packets;
        bytes += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        const guint n = gst_buffer_list_length(list);
        packets += n;
        for (guint i = 0; i < n; ++i)
            bytes += gst_buffer_get_size(gst_buffer_list_get(list, i));
    }
    return GST_PAD_PROBE_OK;
}

using SharedPtr = std::shared_ptr<GstPeerConnection::Shared>;

GstPadProbeReturn onSentRtp(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& s = *gstutil::unboxed<SharedPtr>(data);
    return countRtp(info, s.packetsSent, s.bytesSent);
}

GstPadProbeReturn onReceivedRtp(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& s = *gstutil::unboxed<SharedPtr>(data);
    return countRtp(info, s.packetsReceived, s.bytesReceived);
}

// Level of the decoded remote audio (S16 mono), smoothed over about 100 ms.
GstPadProbeReturn onDecodedAudio(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& s = *gstutil::unboxed<SharedPtr>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
    const auto* samples = reinterpret_cast<const gint16*>(map.data);
    const gsize n = map.size / 2;
    double sum = 0;
    for (gsize i = 0; i < n; ++i)
        sum += double(samples[i]) * samples[i];
    gst_buffer_unmap(buffer, &map);
    if (n == 0) return GST_PAD_PROBE_OK;
    const double rms = std::sqrt(sum / double(n)) / 32768.0;
    s.audioLevel = 0.8 * s.audioLevel.load() + 0.2 * rms;
    return GST_PAD_PROBE_OK;
}

void addProbe(GstPad* pad, GstPadProbeType mask, GstPadProbeCallback callback, const SharedPtr& shared) {
    gst_pad_add_probe(pad, mask, callback, gstutil::boxed(shared), gstutil::unbox<SharedPtr>);
}

// The receive branch for one incoming RTP stream: a gate for the negotiated direction,
// the decoder, and a volume for the remote track's enabled flag, into the playback mixer.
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
    g_object_set(valve, "drop", !(shared->receiveAllowed && shared->verified), nullptr);
    gst_bin_add(GST_BIN(bin), valve);
    GstPad* sinkTarget = gst_element_get_static_pad(valve, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", sinkTarget));
    gst_object_unref(sinkTarget);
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
    GstElement* convert = gstutil::makeElement("audioconvert");
    GstElement* resample = gstutil::makeElement("audioresample");
    GstElement* caps = gstutil::makeElement("capsfilter");
    GstCaps* raw = gst_caps_from_string(kRawCaps);
    g_object_set(caps, "caps", raw, nullptr);
    gst_caps_unref(raw);
    volume = gstutil::makeElement("volume");
    g_object_set(volume, "mute", !shared->remoteEnabled.load(), nullptr);
    GstElement* queue = gstutil::makeElement("queue");
    gst_bin_add_many(GST_BIN(bin), d, dec, convert, resample, caps, volume, queue, nullptr);
    gst_element_link_many(valve, d, dec, convert, resample, caps, volume, queue, nullptr);
    GstPad* levelPad = gst_element_get_static_pad(volume, "src");
    addProbe(levelPad, GST_PAD_PROBE_TYPE_BUFFER, onDecodedAudio, shared);
    gst_object_unref(levelPad);
    GstPad* srcTarget = gst_element_get_static_pad(queue, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", srcTarget));
    gst_object_unref(srcTarget);
    return bin;
}

struct DescriptionRequest {
    std::weak_ptr<GstPeerConnection> owner;
    bool offer = true;
    std::function<void(GstPeerConnection&, const std::optional<QString>&, const QString&)> done;
};

struct VoidRequest {
    std::weak_ptr<GstPeerConnection> owner;
    std::function<void(GstPeerConnection&, const QString&)> done; // error text, empty on success
};

QString promiseError(GstPromise* promise) {
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return QStringLiteral("no reply");
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (!reply || !gst_structure_has_field(reply, "error")) return {};
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    g_clear_error(&error);
    return text;
}

GstPromise* voidPromise(std::weak_ptr<GstPeerConnection> owner,
                        std::function<void(GstPeerConnection&, const QString&)> done) {
    auto* request = new VoidRequest{std::move(owner), std::move(done)};
    return gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            auto* r = static_cast<VoidRequest*>(data);
            const QString error = promiseError(promise);
            gst_promise_unref(promise);
            postToMain(r->owner,
                       [done = std::move(r->done), error](GstPeerConnection& pc) { done(pc, error); });
        },
        request, [](gpointer data) { delete static_cast<VoidRequest*>(data); });
}

sip::SignalingState mapSignaling(GstWebRTCSignalingState s) {
    switch (s) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE:
        return sip::SignalingState::Stable;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED:
        return sip::SignalingState::Closed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
        return sip::SignalingState::HaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
        return sip::SignalingState::HaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
        return sip::SignalingState::HaveLocalPranswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
        return sip::SignalingState::HaveRemotePranswer;
    }
    return sip::SignalingState::Stable;
}

sip::IceConnectionState mapIce(GstWebRTCICEConnectionState s) {
    switch (s) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
        return sip::IceConnectionState::New;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
        return sip::IceConnectionState::Checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
        return sip::IceConnectionState::Connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
        return sip::IceConnectionState::Completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
        return sip::IceConnectionState::Failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
        return sip::IceConnectionState::Disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
        return sip::IceConnectionState::Closed;
    }
    return sip::IceConnectionState::New;
}

sip::IceGatheringState mapGathering(GstWebRTCICEGatheringState s) {
    switch (s) {
    case GST_WEBRTC_ICE_GATHERING_STATE_NEW:
        return sip::IceGatheringState::New;
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING:
        return sip::IceGatheringState::Gathering;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE:
        return sip::IceGatheringState::Complete;
    }
    return sip::IceGatheringState::New;
}

sip::PeerConnectionState mapConnection(GstWebRTCPeerConnectionState s) {
    switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
        return sip::PeerConnectionState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        return sip::PeerConnectionState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return sip::PeerConnectionState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        return sip::PeerConnectionState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return sip::PeerConnectionState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        return sip::PeerConnectionState::Closed;
    }
    return sip::PeerConnectionState::New;
}

std::atomic<int> g_probeCounter{0};

template <class Callback> void later(const std::weak_ptr<GstPeerConnection>& owner, Callback fn) {
    postToMain(owner, std::move(fn));
}

MediaError closedError() {
    return MediaError{QStringLiteral("InvalidStateError"), QStringLiteral("the peer connection is closed")};
}

} // namespace

// ---- construction --------------------------------------------------------------------

GstPeerConnection::GstPeerConnection(Settings settings) : _settings(std::move(settings)) {}

std::shared_ptr<GstPeerConnection> GstPeerConnection::create(const Settings& settings,
                                                             std::optional<sip::MediaError>& error) {
    auto pc = std::shared_ptr<GstPeerConnection>(new GstPeerConnection(settings));
    pc->_shared->owner = pc;
    error = pc->build();
    if (error) return nullptr;
    return pc;
}

std::optional<MediaError> GstPeerConnection::build() {
    const auto& config = _settings.configuration;
    if (config.iceTransportPolicy != QLatin1String("all") &&
        config.iceTransportPolicy != QLatin1String("relay"))
        return MediaError{QStringLiteral("TypeError"),
                          QStringLiteral("iceTransportPolicy must be \"all\" or \"relay\"")};
    _shared->nullOutput = _settings.options.nullAudioOutput;
    _pipeline = gst_pipeline_new(nullptr);
    gstutil::countPipeline(_pipeline);
    _shared->pipeline = _pipeline;
    try {
        _webrtc = gstutil::makeElement("webrtcbin");
        g_object_set(_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 50, nullptr);
        gst_bin_add(GST_BIN(_pipeline), GST_ELEMENT(gst_object_ref(_webrtc)));
        if (auto e = configureIce()) return e;

        // Playback: silence keeps the mixer and the sink running between streams; the
        // echo probe shows the echo canceller what the speaker plays.
        GstElement* silence = gstutil::makeElement("audiotestsrc");
        g_object_set(silence, "is-live", TRUE, "wave", 4 /* silence */, "samplesperbuffer", 480, nullptr);
        GstElement* mixer = gstutil::makeElement("audiomixer");
        g_object_set(mixer, "latency", guint64(40 * GST_MSECOND), nullptr);
        GstElement* convert = gstutil::makeElement("audioconvert");
        GstElement* resample = gstutil::makeElement("audioresample");
        GstElement* caps = gstutil::makeElement("capsfilter");
        GstCaps* raw = gst_caps_from_string(kRawCaps);
        g_object_set(caps, "caps", raw, nullptr);
        gst_caps_unref(raw);
        gst_bin_add_many(GST_BIN(_pipeline), silence, mixer, convert, resample, caps, nullptr);
        if (!gst_element_link_many(silence, mixer, convert, resample, caps, nullptr))
            throw std::runtime_error("playback elements do not link");
        _playbackTail = caps;
        if (_settings.options.audioProcessing) {
            _echoProbe = QStringLiteral("calvoro-echo-probe-%1").arg(++g_probeCounter);
            GstElement* probe = gstutil::makeElement("webrtcechoprobe", _echoProbe.toUtf8().constData());
            gst_bin_add(GST_BIN(_pipeline), probe);
            gst_element_link(caps, probe);
            _playbackTail = probe;
        }
        if (_settings.options.nullAudioOutput) {
            _playbackSink = gstutil::makeElement("fakesink");
            g_object_set(_playbackSink, "sync", FALSE, "async", FALSE, nullptr);
        } else {
            _playbackSink = gstutil::makeElement("pulsesink");
            // Not synchronised: the live mixer already paces the audio, and a sink that
            // waits for the clock as well kept running dry (underflows, choppy sound).
            g_object_set(_playbackSink, "async", FALSE, "sync", FALSE, "client-name", "Calvoro", nullptr);
            if (!_settings.outputDevice.isEmpty())
                g_object_set(_playbackSink, "device", _settings.outputDevice.toUtf8().constData(), nullptr);
        }
        gst_bin_add(GST_BIN(_pipeline), _playbackSink);
        gst_element_link(_playbackTail, _playbackSink);
        _shared->playbackMixer = mixer;
    } catch (const std::exception& e) {
        return MediaError{QStringLiteral("OperationError"), QString::fromUtf8(e.what())};
    }

    auto connect = [&](const char* signal, GCallback callback) {
        _handlers.push_back(g_signal_connect_data(
            _webrtc, signal, callback, gstutil::boxed(_shared),
            [](gpointer data, GClosure*) { gstutil::unbox<SharedPtr>(data); }, GConnectFlags(0)));
    };
    connect("pad-added", G_CALLBACK(&GstPeerConnection::onPadAdded));
    connect("on-ice-candidate", G_CALLBACK(&GstPeerConnection::onIceCandidate));
    connect("notify::ice-gathering-state", G_CALLBACK(&GstPeerConnection::onNotify));
    connect("notify::ice-connection-state", G_CALLBACK(&GstPeerConnection::onNotify));
    connect("notify::connection-state", G_CALLBACK(&GstPeerConnection::onNotify));
    connect("notify::signaling-state", G_CALLBACK(&GstPeerConnection::onNotify));

    GstBus* bus = gst_element_get_bus(_pipeline);
    gst_bus_add_watch_full(
        bus, G_PRIORITY_DEFAULT,
        [](GstBus*, GstMessage* message, gpointer) -> gboolean {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR ||
                GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
                GError* error = nullptr;
                gchar* debug = nullptr;
                if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
                    gst_message_parse_error(message, &error, &debug);
                else
                    gst_message_parse_warning(message, &error, &debug);
                Log::warning(logcat::media(),
                             QStringLiteral("media pipeline %1 from %2: %3")
                                 .arg(QString::fromLatin1(GST_MESSAGE_TYPE_NAME(message)),
                                      gstutil::toQString(GST_OBJECT_NAME(message->src)),
                                      error ? QString::fromUtf8(error->message) : QString()));
                g_clear_error(&error);
                g_free(debug);
            }
            return TRUE;
        },
        nullptr, nullptr);
    gst_object_unref(bus);

    if (gst_element_set_state(_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return MediaError{QStringLiteral("OperationError"),
                          QStringLiteral("the media pipeline did not start")};
    Log::debug(logcat::media(), QStringLiteral("peer connection created"));
    return std::nullopt;
}

std::optional<MediaError> GstPeerConnection::configureIce() {
    const auto& config = _settings.configuration;
    if (config.iceTransportPolicy == QLatin1String("relay"))
        g_object_set(_webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
    bool stunSet = false;
    for (const auto& server : config.iceServers) {
        for (const auto& url : server.urls) {
            bool isStun = false;
            const auto uri = webrtcbinIceUri(url, server, isStun);
            if (!uri)
                // Not quoted: a mistyped URL may hold a credential.
                return MediaError{QStringLiteral("TypeError"), QStringLiteral("unusable ICE server URL")};
            if (isStun) {
                if (!stunSet) g_object_set(_webrtc, "stun-server", uri->toUtf8().constData(), nullptr);
                stunSet = true;
            } else {
                gboolean added = FALSE;
                g_signal_emit_by_name(_webrtc, "add-turn-server", uri->toUtf8().constData(), &added);
                if (!added)
                    return MediaError{QStringLiteral("TypeError"), QStringLiteral("unusable TURN server")};
            }
        }
    }
    if (_settings.options.loopbackIceOnly) {
        // libnice never offers loopback addresses itself; given one, it uses only that.
        GstObject* ice = nullptr;
        g_object_get(_webrtc, "ice-agent", &ice, nullptr);
        if (ice) {
            NiceAgent* agent = nullptr;
            g_object_get(ice, "agent", &agent, nullptr);
            if (agent) {
                NiceAddress address;
                nice_address_init(&address);
                nice_address_set_from_string(&address, "127.0.0.1");
                nice_agent_add_local_address(agent, &address);
                g_object_unref(agent);
            }
            gst_object_unref(ice);
        }
    }
    return std::nullopt;
}

GstPeerConnection::~GstPeerConnection() {
    teardown();
}

void GstPeerConnection::ensureTransceiver() {
    if (_transceiver) return;
    _sender = std::make_shared<GstRtpSender>(weak_from_this());
    _receiver = std::make_shared<GstRtpReceiver>();
    _transceiver = std::make_shared<GstRtpTransceiver>(weak_from_this(), _sender, _receiver);
}

std::optional<MediaError> GstPeerConnection::ensureSendBranch(const QString& codec) {
    if (_appsrc) return std::nullopt;
    try {
        GstElement* appsrc = gstutil::makeElement("appsrc");
        GstCaps* raw = gst_caps_from_string(kRawCaps);
        // Leaky: a late sender drops old audio instead of holding up the capture.
        g_object_set(appsrc, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME, "caps", raw,
                     "block", FALSE, "max-bytes", guint64(19200), "leaky-type", 2 /* downstream */,
                     "min-latency", gint64(0), "max-latency", gint64(200 * GST_MSECOND), nullptr);
        gst_caps_unref(raw);
        // Silence under the track: the encoder runs (and webrtcbin learns its caps) with
        // no track or a stopped one.
        GstElement* silence = gstutil::makeElement("audiotestsrc");
        g_object_set(silence, "is-live", TRUE, "wave", 4 /* silence */, "samplesperbuffer", 480, nullptr);
        GstElement* mixer = gstutil::makeElement("audiomixer");
        g_object_set(mixer, "latency", guint64(40 * GST_MSECOND), nullptr);
        // The mixer mixes at the capture's rate; the encoder's rate comes after it.
        GstElement* mixed = gstutil::makeElement("capsfilter");
        GstCaps* mixedCaps = gst_caps_from_string(kRawCaps);
        g_object_set(mixed, "caps", mixedCaps, nullptr);
        gst_caps_unref(mixedCaps);
        GstElement* convert = gstutil::makeElement("audioconvert");
        GstElement* resample = gstutil::makeElement("audioresample");
        GstElement* caps = gstutil::makeElement("capsfilter");
        GstElement *encoder, *payloader;
        QString rawCaps;
        if (codec == QLatin1String("PCMU") || codec == QLatin1String("PCMA")) {
            rawCaps = QStringLiteral("audio/x-raw,rate=8000,channels=1");
            encoder = gstutil::makeElement(codec == QLatin1String("PCMU") ? "mulawenc" : "alawenc");
            payloader = gstutil::makeElement(codec == QLatin1String("PCMU") ? "rtppcmupay" : "rtppcmapay");
        } else {
            rawCaps = QStringLiteral("audio/x-raw,rate=48000,channels=1");
            encoder = gstutil::makeElement("opusenc");
            payloader = gstutil::makeElement("rtpopuspay");
            g_object_set(payloader, "pt", 111, nullptr);
        }
        GstCaps* encoderCaps = gst_caps_from_string(rawCaps.toUtf8().constData());
        g_object_set(caps, "caps", encoderCaps, nullptr);
        gst_caps_unref(encoderCaps);
        GstElement* valve = gstutil::makeElement("valve");
        // Closed until the directions allow sending and the peer is checked; caps still
        // pass, which webrtcbin needs for its offer.
        g_object_set(valve, "drop", TRUE, "drop-mode", 1 /* forward-sticky-events */, nullptr);
        GstElement* queue = gstutil::makeElement("queue");
        gst_bin_add_many(GST_BIN(_pipeline), appsrc, silence, mixer, mixed, convert, resample, caps, encoder,
                         payloader, valve, queue, nullptr);
        if (!gst_element_link(appsrc, mixer) || !gst_element_link(silence, mixer) ||
            !gst_element_link_many(mixer, mixed, convert, resample, caps, encoder, payloader, valve, queue,
                                   nullptr))
            throw std::runtime_error("send elements do not link");
        GstPad* sink = gst_element_request_pad_simple(_webrtc, "sink_%u");
        GstPad* src = gst_element_get_static_pad(queue, "src");
        const bool linked = sink && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
        gst_object_unref(src);
        if (sink) {
            addProbe(sink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                     onSentRtp, _shared);
            gst_object_unref(sink);
        }
        if (!linked) throw std::runtime_error("webrtcbin refused the send pad");
        for (GstElement* e :
             {appsrc, silence, mixer, mixed, convert, resample, caps, encoder, payloader, valve, queue})
            gst_element_sync_state_with_parent(e);
        _appsrc = appsrc;
        _sendValve = valve;
        _codec = codec;
    } catch (const std::exception& e) {
        return MediaError{QStringLiteral("OperationError"), QString::fromUtf8(e.what())};
    }
    Log::debug(logcat::media(), QStringLiteral("send branch built for %1").arg(codec));
    if (_sender && _sender->localTrack()) _sender->localTrack()->attach(_appsrc, _echoProbe);
    applyDirections();
    return std::nullopt;
}

void GstPeerConnection::whenSendCapsReady(std::function<void(const std::optional<MediaError>&)> next,
                                          int attempt) {
    if (_closed || _failed) {
        next(closedError());
        return;
    }
    bool ready = false;
    if (GstPad* pad = gst_element_get_static_pad(_webrtc, "sink_0")) {
        if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
            ready = gst_structure_has_field(gst_caps_get_structure(caps, 0), "encoding-name");
            gst_caps_unref(caps);
        }
        gst_object_unref(pad);
    }
    if (ready) {
        next(std::nullopt);
        return;
    }
    if (attempt >= kCapsAttempts) {
        next(MediaError{QStringLiteral("OperationError"), QStringLiteral("the audio encoder did not start")});
        return;
    }
    std::weak_ptr<GstPeerConnection> weak = weak_from_this();
    QTimer::singleShot(kCapsPollMs, [weak, next = std::move(next), attempt]() mutable {
        if (auto self = weak.lock()) self->whenSendCapsReady(std::move(next), attempt + 1);
    });
}

// ---- offers and answers --------------------------------------------------------------

void GstPeerConnection::createOffer(const sip::RTCOfferOptions& options, DescriptionCallback done) {
    requestDescription(true, options, std::move(done));
}

void GstPeerConnection::createAnswer(const sip::RTCOfferOptions& options, DescriptionCallback done) {
    requestDescription(false, options, std::move(done));
}

void GstPeerConnection::requestDescription(bool offer, const sip::RTCOfferOptions& options,
                                           DescriptionCallback done) {
    std::weak_ptr<GstPeerConnection> weak = weak_from_this();
    auto fail = [weak, done](const MediaError& error) {
        later(weak, [done, error](GstPeerConnection&) { done(std::nullopt, error); });
    };
    if (_closed || _failed) return fail(closedError());
    if (!offer && signalingState() != sip::SignalingState::HaveRemoteOffer)
        return fail(MediaError{QStringLiteral("InvalidStateError"),
                               QStringLiteral("an answer needs a remote offer")});
    if (options.iceRestart)
        // webrtcbin 1.22 cannot restart ICE; the offer keeps the current credentials.
        Log::debug(logcat::media(),
                   QStringLiteral("ICE restart asked for; not supported, offer made without it"));
    if (offer) {
        ensureTransceiver();
        const QStringList& allowed = _settings.options.sendCodecs;
        if (auto e = ensureSendBranch(allowed.isEmpty() ? QStringLiteral("opus") : allowed.first()))
            return fail(*e);
    }
    whenSendCapsReady([weak, offer, options, done](const std::optional<MediaError>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            done(std::nullopt, error);
            return;
        }
        auto* request = new DescriptionRequest;
        request->owner = weak;
        request->offer = offer;
        request->done = [offer, options, done](GstPeerConnection& pc, const std::optional<QString>& sdp,
                                               const QString& errorText) {
            if (pc._closed || pc._failed) return;
            if (!sdp) {
                done(std::nullopt, MediaError{QStringLiteral("OperationError"), errorText});
                return;
            }
            const bool isOffer = offer;
            Direction direction = toSdp(pc._wanted);
            if (!isOffer)
                direction = sdprewrite::answerDirection(
                    pc._pendingAnswerDirection.value_or(Direction::SendRecv), direction);
            if (options.offerToReceiveAudio == false) direction = sdprewrite::withReceive(direction, false);
            try {
                done(sip::RTCSessionDescription{isOffer ? QStringLiteral("offer") : QStringLiteral("answer"),
                                                pc.finishDescription(*sdp, direction)},
                     std::nullopt);
            } catch (const std::exception& e) {
                done(std::nullopt, MediaError{QStringLiteral("OperationError"), QString::fromUtf8(e.what())});
            }
        };
        GstPromise* promise = gst_promise_new_with_change_func(
            [](GstPromise* promise, gpointer data) {
                auto* r = static_cast<DescriptionRequest*>(data);
                std::optional<QString> text;
                QString errorText = promiseError(promise);
                if (errorText.isEmpty()) {
                    GstWebRTCSessionDescription* description = nullptr;
                    if (const GstStructure* reply = gst_promise_get_reply(promise))
                        gst_structure_get(reply, r->offer ? "offer" : "answer",
                                          GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
                    if (description) {
                        text = sdpText(description->sdp);
                        gst_webrtc_session_description_free(description);
                    } else {
                        errorText = QStringLiteral("webrtcbin made no description");
                    }
                }
                gst_promise_unref(promise);
                postToMain(r->owner, [done = std::move(r->done), text, errorText](GstPeerConnection& pc) {
                    done(pc, text, errorText);
                });
            },
            request, [](gpointer data) { delete static_cast<DescriptionRequest*>(data); });
        g_signal_emit_by_name(self->_webrtc, offer ? "create-offer" : "create-answer", nullptr, promise);
    });
}

// The webrtcbin type and the parsed SDP of a description handed to the layer.
static std::optional<MediaError> readDescription(const sip::RTCSessionDescription& description,
                                                 GstWebRTCSDPType& type,
                                                 std::optional<SessionDescription>& parsed) {
    if (description.type == QLatin1String("offer"))
        type = GST_WEBRTC_SDP_TYPE_OFFER;
    else if (description.type == QLatin1String("answer"))
        type = GST_WEBRTC_SDP_TYPE_ANSWER;
    else if (description.type == QLatin1String("pranswer"))
        type = GST_WEBRTC_SDP_TYPE_PRANSWER;
    else
        return MediaError{QStringLiteral("TypeError"), QStringLiteral("unknown description type")};
    parsed = SessionDescription::tryParse(description.sdp);
    if (!parsed)
        return MediaError{QStringLiteral("OperationError"), QStringLiteral("the description does not parse")};
    return std::nullopt;
}

QString GstPeerConnection::finishDescription(const QString& webrtcSdp, Direction direction) const {
    auto sdp = SessionDescription::parse(webrtcSdp);
    sdprewrite::setAudioDirection(sdp, direction);
    sdprewrite::addCandidates(sdp, _candidates, _gatheringState == sip::IceGatheringState::Complete);
    return sdp.toString();
}

void GstPeerConnection::setLocalDescription(const sip::RTCSessionDescription& description,
                                            sip::RTCVoidCallback done) {
    std::weak_ptr<GstPeerConnection> weak = weak_from_this();
    auto finish = [weak, done](const std::optional<MediaError>& error) {
        later(weak, [done, error](GstPeerConnection&) {
            if (done) done(error);
        });
    };
    if (_closed || _failed) return finish(closedError());
    GstWebRTCSDPType type;
    std::optional<SessionDescription> parsed;
    if (auto error = readDescription(description, type, parsed)) return finish(*error);
    const auto direction = sdprewrite::audioDirection(*parsed);
    sdprewrite::setAudioDirection(*parsed, Direction::SendRecv);
    sdprewrite::stripCandidates(*parsed);
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new_from_text(parsed->toString().toUtf8().constData(), &message);
    GstWebRTCSessionDescription* webrtcDescription = gst_webrtc_session_description_new(type, message);
    const QString typeName = description.type;
    GstPromise* promise =
        voidPromise(weak, [direction, typeName, done](GstPeerConnection& pc, const QString& error) {
            if (pc._closed || pc._failed) return;
            if (!error.isEmpty()) {
                if (done) done(MediaError{QStringLiteral("OperationError"), error});
                return;
            }
            pc._localDirection = direction;
            pc._localType = typeName;
            pc.applyDirections();
            pc.fireSignalingState();
            if (done) done(std::nullopt);
        });
    g_signal_emit_by_name(_webrtc, "set-local-description", webrtcDescription, promise);
    gst_webrtc_session_description_free(webrtcDescription);
}

void GstPeerConnection::setRemoteDescription(const sip::RTCSessionDescription& description,
                                             sip::RTCVoidCallback done) {
    std::weak_ptr<GstPeerConnection> weak = weak_from_this();
    auto finish = [weak, done](const std::optional<MediaError>& error) {
        later(weak, [done, error](GstPeerConnection&) {
            if (done) done(error);
        });
    };
    if (_closed || _failed) return finish(closedError());
    GstWebRTCSDPType type;
    std::optional<SessionDescription> parsed;
    if (auto error = readDescription(description, type, parsed)) return finish(*error);
    const bool hasAudio = sdprewrite::firstAudioSection(*parsed) >= 0;
    if (type == GST_WEBRTC_SDP_TYPE_OFFER && hasAudio) {
        const QString codec = sdprewrite::chooseAudioCodec(*parsed, _settings.options.sendCodecs);
        if (codec.isEmpty())
            return finish(
                MediaError{QStringLiteral("OperationError"),
                           QStringLiteral("the offer has no audio codec in common (Opus, PCMU, PCMA)")});
        if (_appsrc && codec != _codec && sdprewrite::chooseAudioCodec(*parsed, {_codec}).isEmpty())
            return finish(MediaError{QStringLiteral("OperationError"),
                                     QStringLiteral("the offer drops the audio codec in use")});
        ensureTransceiver();
        // The send branch follows the offer, so an offer without Opus gets G.711.
        if (auto e = ensureSendBranch(codec)) return finish(*e);
    } else if (type != GST_WEBRTC_SDP_TYPE_OFFER && !_appsrc) {
        return finish(
            MediaError{QStringLiteral("InvalidStateError"), QStringLiteral("an answer needs a local offer")});
    }
    const auto direction = sdprewrite::audioDirection(*parsed);
    const auto fingerprint = sdprewrite::remoteFingerprint(*parsed);
    sdprewrite::setAudioDirection(*parsed, Direction::SendRecv);
    const QString webrtcText = parsed->toString();
    const auto original = description;

    whenSendCapsReady([weak, type, webrtcText, direction, fingerprint, original,
                       done](const std::optional<MediaError>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            if (done) done(error);
            return;
        }
        GstSDPMessage* message = nullptr;
        gst_sdp_message_new_from_text(webrtcText.toUtf8().constData(), &message);
        GstWebRTCSessionDescription* webrtcDescription = gst_webrtc_session_description_new(type, message);
        GstPromise* promise = voidPromise(weak, [type, direction, fingerprint, original,
                                                 done](GstPeerConnection& pc, const QString& errorText) {
            if (pc._closed || pc._failed) return;
            if (!errorText.isEmpty()) {
                if (done) done(MediaError{QStringLiteral("OperationError"), errorText});
                return;
            }
            pc._remote = original;
            pc._remoteDirection = direction;
            if (type == GST_WEBRTC_SDP_TYPE_OFFER) pc._pendingAnswerDirection = direction;
            if (fingerprint) pc._remoteFingerprint = fingerprint;
            pc.applyDirections();
            pc.watchDtlsTransport();
            pc.fireSignalingState();
            if (done) done(std::nullopt);
        });
        g_signal_emit_by_name(self->_webrtc, "set-remote-description", webrtcDescription, promise);
        gst_webrtc_session_description_free(webrtcDescription);
    });
}

std::optional<sip::RTCSessionDescription> GstPeerConnection::localDescription() const {
    if (!_webrtc || !_localType) return std::nullopt;
    const auto text = descriptionText(_webrtc, "local-description");
    if (!text) return std::nullopt;
    auto sdp = SessionDescription::tryParse(*text);
    if (!sdp) return std::nullopt;
    if (_localDirection) sdprewrite::setAudioDirection(*sdp, *_localDirection);
    sdprewrite::addCandidates(*sdp, _candidates, _gatheringState == sip::IceGatheringState::Complete);
    sdprewrite::setDefaultCandidate(*sdp);
    return sip::RTCSessionDescription{*_localType, sdp->toString()};
}

std::optional<sip::RTCSessionDescription> GstPeerConnection::remoteDescription() const {
    return _remote;
}

// ---- states --------------------------------------------------------------------------

sip::SignalingState GstPeerConnection::signalingState() const {
    if (_closed || !_webrtc) return sip::SignalingState::Closed;
    GstWebRTCSignalingState state = GST_WEBRTC_SIGNALING_STATE_STABLE;
    g_object_get(_webrtc, "signaling-state", &state, nullptr);
    return mapSignaling(state);
}

sip::IceConnectionState GstPeerConnection::iceConnectionState() const {
    return _iceState;
}
sip::IceGatheringState GstPeerConnection::iceGatheringState() const {
    return _gatheringState;
}
sip::PeerConnectionState GstPeerConnection::connectionState() const {
    return _connectionState;
}

void GstPeerConnection::fireSignalingState() {
    const auto state = signalingState();
    if (state == _lastSignaling) return;
    _lastSignaling = state;
    if (onsignalingstatechange) onsignalingstatechange(state);
}

void GstPeerConnection::onNotify(GObject*, GParamSpec* pspec, gpointer data) {
    const QString property = QString::fromLatin1(pspec->name);
    postToMain(gstutil::unboxed<SharedPtr>(data)->owner, [property](GstPeerConnection& pc) {
        if (!pc._webrtc || pc._closed || pc._failed) return;
        if (property == QLatin1String("ice-gathering-state")) {
            GstWebRTCICEGatheringState s;
            g_object_get(pc._webrtc, "ice-gathering-state", &s, nullptr);
            const auto state = mapGathering(s);
            if (state != pc._gatheringState) {
                pc._gatheringState = state;
                if (pc.onicegatheringstatechange) pc.onicegatheringstatechange(state);
            }
        } else if (property == QLatin1String("ice-connection-state")) {
            GstWebRTCICEConnectionState s;
            g_object_get(pc._webrtc, "ice-connection-state", &s, nullptr);
            const auto state = mapIce(s);
            if (state != pc._iceState) {
                pc._iceState = state;
                if (pc.oniceconnectionstatechange) pc.oniceconnectionstatechange(state);
            }
        } else if (property == QLatin1String("connection-state")) {
            GstWebRTCPeerConnectionState s;
            g_object_get(pc._webrtc, "connection-state", &s, nullptr);
            const auto state = mapConnection(s);
            if (state != pc._connectionState) {
                pc._connectionState = state;
                if (pc.onconnectionstatechange) pc.onconnectionstatechange(state);
            }
            // The DTLS transport may only exist from here on.
            pc.watchDtlsTransport();
        } else if (property == QLatin1String("signaling-state")) {
            pc.fireSignalingState();
        }
    });
}

void GstPeerConnection::onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    const QString text = gstutil::toQString(candidate);
    postToMain(gstutil::unboxed<SharedPtr>(data)->owner, [mline, text](GstPeerConnection& pc) {
        if (pc._closed || pc._failed || text.isEmpty()) return;
        pc._candidates.push_back({int(mline), text});
        sip::RTCIceCandidate c;
        c.candidate =
            text.startsWith(QLatin1String("candidate:")) ? text : QStringLiteral("candidate:") + text;
        c.sdpMLineIndex = int(mline);
        if (pc._webrtc)
            if (const auto local = descriptionText(pc._webrtc, "local-description"))
                if (auto sdp = SessionDescription::tryParse(*local); sdp && mline < sdp->media.size())
                    c.sdpMid = sdp->media[mline].mid();
        if (pc.onicecandidate) pc.onicecandidate(c);
    });
}

// ---- media paths ---------------------------------------------------------------------

void GstPeerConnection::onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    // A streaming thread; linking here is fine, the callbacks go to the main thread.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    const SharedPtr& shared = gstutil::unboxed<SharedPtr>(data);
    if (!shared->alive) return;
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
    gst_bin_add(GST_BIN(shared->pipeline), bin);
    if (volume) {
        GstPad* mixerPad = gst_element_request_pad_simple(shared->playbackMixer, "sink_%u");
        GstPad* out = gst_element_get_static_pad(bin, "src");
        gst_pad_link(out, mixerPad);
        gst_object_unref(out);
        gst_object_unref(mixerPad);
    }
    gst_element_sync_state_with_parent(bin);
    {
        std::lock_guard lock(shared->mutex);
        shared->receiveValves.push_back(GST_ELEMENT(gst_object_ref(valve)));
        if (volume) shared->receiveVolumes.push_back(GST_ELEMENT(gst_object_ref(volume)));
    }
    addProbe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), onReceivedRtp,
             shared);
    GstPad* in = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
    if (!volume) return;
    postToMain(shared->owner, [](GstPeerConnection& pc) {
        if (pc._closed || pc._failed || pc._remoteTrack) return;
        std::weak_ptr<GstPeerConnection> weak = pc.weak_from_this();
        pc._remoteTrack = std::make_shared<RemoteAudioTrack>(
            QUuid::createUuid().toString(QUuid::WithoutBraces), [weak](bool enabled) {
                auto self = weak.lock();
                if (!self) return;
                self->_shared->remoteEnabled = enabled;
                std::lock_guard lock(self->_shared->mutex);
                for (auto* v : self->_shared->receiveVolumes)
                    g_object_set(v, "mute", !enabled, nullptr);
            });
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
        pc.ensureTransceiver();
        pc._receiver->setTrack(pc._remoteTrack);
        if (pc.ontrack) pc.ontrack(sip::RTCTrackEvent{pc._remoteTrack, {stream}, pc._receiver});
        if (pc.onaddstream) pc.onaddstream(stream);
    });
}

void GstPeerConnection::applyDirections() {
    if (!_localDirection || !_remoteDirection) {
        if (_sendValve) g_object_set(_sendValve, "drop", TRUE, nullptr);
        return;
    }
    const bool send = sdprewrite::sends(*_localDirection) && sdprewrite::receives(*_remoteDirection);
    const bool receive = sdprewrite::receives(*_localDirection) && sdprewrite::sends(*_remoteDirection);
    if (signalingState() == sip::SignalingState::Stable)
        _current = fromSdp(sdprewrite::withReceive(sdprewrite::withSend(Direction::Inactive, send), receive));
    const bool verified = _shared->verified;
    if (_sendValve) g_object_set(_sendValve, "drop", !(send && verified), nullptr);
    _shared->receiveAllowed = receive;
    std::lock_guard lock(_shared->mutex);
    for (auto* valve : _shared->receiveValves)
        g_object_set(valve, "drop", !(receive && verified), nullptr);
}

void GstPeerConnection::senderTrackChanged(const std::shared_ptr<LocalAudioTrack>& from,
                                           const std::shared_ptr<LocalAudioTrack>& to) {
    if (!_appsrc || from == to) return;
    if (from) from->detach(_appsrc);
    if (to) to->attach(_appsrc, _echoProbe);
}

// ---- the DTLS peer check -------------------------------------------------------------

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

// ---- tracks, senders, stats, close ---------------------------------------------------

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
    if (!_sender->localTrack()) {
        _sender->setTrack(local);
        if (_appsrc) local->attach(_appsrc, _echoProbe);
    }
    for (const auto& stream : streams)
        if (stream && std::find(_localStreams.begin(), _localStreams.end(), stream) == _localStreams.end())
            _localStreams.push_back(stream);
    return _sender;
}

void GstPeerConnection::addStream(const sip::MediaStreamPtr& stream) {
    if (!stream) return;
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

sip::RTCStatsReport GstPeerConnection::statsNow() const {
    sip::RTCStatsReport report;
    report.packetsSent = _shared->packetsSent;
    report.bytesSent = _shared->bytesSent;
    report.packetsReceived = _shared->packetsReceived;
    report.bytesReceived = _shared->bytesReceived;
    report.audioLevel = _shared->audioLevel;
    report.codec = _codec;
    return report;
}

void GstPeerConnection::getStats(std::function<void(const sip::RTCStatsReport&)> done) const {
    const auto report = statsNow();
    postToMain(weak_from_this(), [report, done = std::move(done)](const GstPeerConnection&) {
        if (done) done(report);
    });
}

void GstPeerConnection::setOutputDevice(const QString& deviceId) {
    _settings.outputDevice = deviceId;
    if (!_playbackSink || _settings.options.nullAudioOutput || !_playbackTail) return;
    // The sink reads its device when it opens: block the data in front of it, reopen
    // it there, and let the data flow again.
    struct Switch {
        GstElement* sink;
        QByteArray device;
    };
    GstPad* pad = gst_element_get_static_pad(_playbackTail, "src");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
            auto* s = static_cast<Switch*>(data);
            gst_element_set_state(s->sink, GST_STATE_NULL);
            g_object_set(s->sink, "device", s->device.isEmpty() ? nullptr : s->device.constData(), nullptr);
            gst_element_sync_state_with_parent(s->sink);
            return GST_PAD_PROBE_REMOVE;
        },
        new Switch{GST_ELEMENT(gst_object_ref(_playbackSink)), deviceId.toUtf8()},
        [](gpointer data) {
            auto* s = static_cast<Switch*>(data);
            gst_object_unref(s->sink);
            delete s;
        });
    gst_object_unref(pad);
}

void GstPeerConnection::teardown() {
    if (!_pipeline) return;
    _shared->alive = false;
    for (gulong handler : _handlers)
        g_signal_handler_disconnect(_webrtc, handler);
    _handlers.clear();
    if (_dtlsTransport) {
        g_signal_handler_disconnect(_dtlsTransport, _dtlsHandler);
        gst_object_unref(_dtlsTransport);
        _dtlsTransport = nullptr;
    }
    if (_sender && _sender->localTrack() && _appsrc) _sender->localTrack()->detach(_appsrc);
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    {
        std::lock_guard lock(_shared->mutex);
        for (auto* e : _shared->receiveValves)
            gst_object_unref(e);
        for (auto* e : _shared->receiveVolumes)
            gst_object_unref(e);
        _shared->receiveValves.clear();
        _shared->receiveVolumes.clear();
        _shared->playbackMixer = nullptr;
    }
    GstBus* bus = gst_element_get_bus(_pipeline);
    gst_bus_remove_watch(bus);
    gst_object_unref(bus);
    gst_object_unref(_webrtc);
    gst_object_unref(_pipeline);
    _webrtc = nullptr;
    _pipeline = nullptr;
    _shared->pipeline = nullptr;
    _appsrc = nullptr;
    _sendValve = nullptr;
    _playbackSink = nullptr;
    _playbackTail = nullptr;
    if (_remoteTrack) _remoteTrack->end();
    Log::debug(logcat::media(), QStringLiteral("peer connection media released"));
}

void GstPeerConnection::close() {
    if (_closed) return;
    _closed = true;
    teardown();
    // As in a browser, closing reports no state changes to the callbacks.
    _iceState = sip::IceConnectionState::Closed;
    _connectionState = sip::PeerConnectionState::Closed;
    _lastSignaling = sip::SignalingState::Closed;
}

} // namespace calvoro::platform
