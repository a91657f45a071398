#include "platform/webrtc/gst_peer_connection.h"

#include "base/log.h"
#include "platform/webrtc/audio_track.h"
#include "platform/webrtc/gst_rtp_transceiver.h"
#include "platform/webrtc/gst_util.h"
#include "platform/webrtc/media_probes.h"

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

// ---- helpers -------------------------------------------------------------------------

namespace {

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

std::atomic<int> g_probeCounter{0};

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
        GstCaps* raw = gst_caps_from_string(gstutil::kRawAudioCaps);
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

std::optional<MediaError> GstPeerConnection::ensureSendBranch(const QString& codec) {
    if (_appsrc) return std::nullopt;
    try {
        GstElement* appsrc = gstutil::makeElement("appsrc");
        GstCaps* raw = gst_caps_from_string(gstutil::kRawAudioCaps);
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
        GstCaps* mixedCaps = gst_caps_from_string(gstutil::kRawAudioCaps);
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
            // The first offer waits for this: the encoder's caps, after its first packet.
            _sendPad = sink;
            _sendCapsHandler = g_signal_connect_data(
                sink, "notify::caps", G_CALLBACK(&GstPeerConnection::onSendCaps), gstutil::boxed(_shared),
                [](gpointer data, GClosure*) { gstutil::unbox<SharedPtr>(data); }, GConnectFlags(0));
        }
        if (!linked) throw std::runtime_error("webrtcbin refused the send pad");
        // Downstream first: a live source that pushes into an element not yet running
        // gets "flushing" and stops for good, and with both sources stopped the mixer
        // never learns its caps, so the encoder never starts.
        for (GstElement* e :
             {queue, valve, payloader, encoder, caps, resample, convert, mixed, mixer, silence, appsrc})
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

// ---- stats, output, close -------------------------------------------------------------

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
    if (_sendPad) {
        g_signal_handler_disconnect(_sendPad, _sendCapsHandler);
        gst_object_unref(_sendPad);
        _sendPad = nullptr;
    }
    // Whoever waits for the encoder learns later, as from any other step, that the
    // connection has gone.
    for (auto& next : std::exchange(_capsWaiters, {}))
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [next = std::move(next)] {
                next(MediaError{QStringLiteral("InvalidStateError"),
                                QStringLiteral("the peer connection is closed")});
            },
            Qt::QueuedConnection);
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
