#include "platform/webrtc/gst_peer_connection.h"

#include "base/log.h"
#include "base/runtime_library.h"
#include "platform/webrtc/audio_track.h"
#include "platform/webrtc/gst_rtp_transceiver.h"
#include "platform/webrtc/gst_util.h"
#include "platform/webrtc/media_probes.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <agent.h>

#include <cmath>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace calvoro::platform {

using gstutil::postToMain;
using sip::MediaError;
using sip::sdp::Direction;
using sip::sdp::SessionDescription;

// ---- helpers -------------------------------------------------------------------------

namespace {

// The nice value of the call's streaming threads where the system allows it: ahead of
// ordinary work, as the sound server sets its own (-11).
constexpr int kCallThreadNice = -10;

// The libnice functions that pin ICE to loopback, looked up in the libnice that
// webrtcbin's ICE agent has loaded: linked, libnice and the libraries under it
// (libsoup, GUPnP, SQLite...) were loaded before main on every start, for a setting
// that only tests use.
struct NiceFunctions {
    decltype(&::nice_address_init) addressInit = nullptr;
    decltype(&::nice_address_set_from_string) addressSetFromString = nullptr;
    decltype(&::nice_agent_add_local_address) agentAddLocalAddress = nullptr;
};

const NiceFunctions* niceFunctions() {
    static const NiceFunctions* const found = []() -> const NiceFunctions* {
        static NiceFunctions functions;
        RuntimeLibrary library(QStringLiteral("nice"), CALVORO_NICE_SOVERSION, logcat::media());
        const bool complete =
            library.isOpen() && library.resolve("nice_address_init", functions.addressInit) &&
            library.resolve("nice_address_set_from_string", functions.addressSetFromString) &&
            library.resolve("nice_agent_add_local_address", functions.agentAddLocalAddress);
        return complete ? &functions : nullptr;
    }();
    return found;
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

std::atomic<int> g_probeCounter{0};

} // namespace

// ---- construction --------------------------------------------------------------------

namespace {
// A capture reopens after this many overruns within the window, and at most once per gap.
constexpr int kOverrunsToReopen = 10;
constexpr qint64 kOverrunWindowMs = 2000;
constexpr qint64 kReopenGapMs = 5000;
// A capture that gives nothing for this long is reopened; looked at this often.
constexpr gint64 kCaptureQuietMs = 2000;
constexpr int kCaptureCheckMs = 500;
} // namespace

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
    // The system clock, not the sound server's: the sink's clock stands still until
    // remote audio plays, and the live sources of the send branch run on the pipeline's
    // clock from the start.
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(_pipeline), clock);
    gst_object_unref(clock);
    _shared->pipeline = _pipeline;
    try {
        _webrtc = gstutil::makeElement("webrtcbin");
        g_object_set(_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 50, nullptr);
        // Late audio is dropped, never queued: a jitter buffer that keeps all it gets
        // turns every stall of the playback (a device that starts slowly, a switch, a
        // busy machine) into delay for the rest of the call, about a second at the
        // sound server's first start.
        if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(_webrtc), "rtpbin")) {
            g_object_set(rtpbin, "drop-on-latency", TRUE, nullptr);
            gst_object_unref(rtpbin);
        }
        gst_bin_add(GST_BIN(_pipeline), GST_ELEMENT(gst_object_ref(_webrtc)));
        if (auto e = configureIce()) return e;

        // Playback: the remote stream goes straight to the sink (a mixer comes only
        // if a second stream does); the echo probe shows the echo canceller what the
        // speaker plays.
        GstElement* first = nullptr;
        if (_settings.options.audioProcessing) {
            _echoProbe = QStringLiteral("calvoro-echo-probe-%1").arg(++g_probeCounter);
            first = gstutil::makeElement("webrtcechoprobe", _echoProbe.toUtf8().constData());
            gst_bin_add(GST_BIN(_pipeline), first);
        }
        if (_settings.options.nullAudioOutput) {
            _playbackSink = gstutil::makeElement("fakesink");
            g_object_set(_playbackSink, "sync", FALSE, "async", FALSE, nullptr);
        } else {
            _playbackSink = gstutil::makeElement("pulsesink");
            // Not synchronised: the jitter buffer already paces the audio, and a sink
            // that waits for the clock as well kept running dry (underflows, choppy
            // sound).
            g_object_set(_playbackSink, "async", FALSE, "sync", FALSE, "client-name", "Calvoro", nullptr);
            if (!_settings.outputDevice.isEmpty())
                g_object_set(_playbackSink, "device", _settings.outputDevice.toUtf8().constData(), nullptr);
        }
        gst_bin_add(GST_BIN(_pipeline), _playbackSink);
        if (first && !gst_element_link(first, _playbackSink))
            throw std::runtime_error("playback elements do not link");
        _shared->playbackSink = first ? first : _playbackSink;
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
    connect("on-new-transceiver", G_CALLBACK(&GstPeerConnection::onNewTransceiver));
    g_signal_connect_data(
        _pipeline, "deep-element-added", G_CALLBACK(&GstPeerConnection::onDeepElementAdded),
        gstutil::boxed(_shared), [](gpointer data, GClosure*) { gstutil::unbox<SharedPtr>(data); },
        GConnectFlags(0));
    if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(_webrtc), "rtpbin")) {
        g_signal_connect_data(
            rtpbin, "pad-added", G_CALLBACK(&GstPeerConnection::onRtpBinPad), gstutil::boxed(_shared),
            [](gpointer data, GClosure*) { gstutil::unbox<SharedPtr>(data); }, GConnectFlags(0));
        gst_object_unref(rtpbin);
    }

    // What comes in over ICE, seen where webrtcbin's transports receive it.
    g_signal_connect_data(
        _pipeline, "deep-element-added", G_CALLBACK(&GstPeerConnection::onTransportElement),
        gstutil::boxed(_shared), [](gpointer data, GClosure*) { gstutil::unbox<SharedPtr>(data); },
        GConnectFlags(0));

    GstBus* bus = gst_element_get_bus(_pipeline);
    // Only errors and warnings reach the main thread. The rest (stream status, latency,
    // state changes: hundreds per call) would wait in the bus for the watch, and each
    // holds its element, so a removed capture would stay open until the main thread
    // got to them.
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer) {
            const auto type = GST_MESSAGE_TYPE(message);
            if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_WARNING) return GST_BUS_PASS;
            // A streaming thread says it starts from the thread itself: the call's
            // threads (capture, echo cancellation, the jitter buffer's playback) go
            // ahead of the rest of a busy machine, so the audio comes and goes on time
            // and the canceller keeps its delay. Where the system refuses (no right
            // to a lower nice value), they run as they are.
            if (type == GST_MESSAGE_STREAM_STATUS) {
                GstStreamStatusType status;
                GstElement* owner = nullptr;
                gst_message_parse_stream_status(message, &status, &owner);
                if (status == GST_STREAM_STATUS_TYPE_ENTER)
                    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), kCallThreadNice);
            }
            gst_message_unref(message); // a dropped message is the handler's to release
            return GST_BUS_DROP;
        },
        nullptr, nullptr);
    gst_bus_add_watch_full(bus, G_PRIORITY_DEFAULT, &GstPeerConnection::onBusMessage,
                           gstutil::boxed(weak_from_this()),
                           gstutil::unbox<std::weak_ptr<GstPeerConnection>>);
    gst_object_unref(bus);

    if (gst_element_set_state(_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return MediaError{QStringLiteral("OperationError"),
                          QStringLiteral("the media pipeline did not start")};
    Log::debug(logcat::media(), QStringLiteral("peer connection created"));
    return std::nullopt;
}

void GstPeerConnection::onTransportElement(GstBin*, GstBin*, GstElement* element, gpointer data) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "nicesrc") != 0) return;
    GstPad* out = gst_element_get_static_pad(element, "src");
    if (!out) return;
    addProbe(
        out, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad*, GstPadProbeInfo*, gpointer shared) {
            gstutil::unboxed<SharedPtr>(shared)->lastReceivedUs = g_get_monotonic_time();
            return GST_PAD_PROBE_OK;
        },
        gstutil::unboxed<SharedPtr>(data));
    gst_object_unref(out);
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
    GstObject* ice = nullptr;
    g_object_get(_webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        NiceAgent* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        // No UPnP discovery: each gathering waited its 200 ms time-out for a router
        // that maps ports, once for the offer and once more for the answer after the
        // user pressed answer. A server reflexive or relayed candidate serves where a
        // NAT is in the way.
        if (agent) g_object_set(agent, "upnp", FALSE, nullptr);
        // libnice never offers loopback addresses itself; given one, it uses only that.
        const NiceFunctions* nice = _settings.options.loopbackIceOnly ? niceFunctions() : nullptr;
        if (agent && nice) {
            NiceAddress address;
            nice->addressInit(&address);
            nice->addressSetFromString(&address, "127.0.0.1");
            nice->agentAddLocalAddress(agent, &address);
        }
        if (agent) g_object_unref(agent);
        gst_object_unref(ice);
    }
    return std::nullopt;
}

GstPeerConnection::~GstPeerConnection() {
    teardown();
}

gboolean GstPeerConnection::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    // Bus watches run on the main thread (Qt's GLib dispatcher).
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR && GST_MESSAGE_TYPE(message) != GST_MESSAGE_WARNING)
        return TRUE;
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &error, &debug);
    else
        gst_message_parse_warning(message, &error, &debug);
    const QString text = error ? QString::fromUtf8(error->message) : QString();
    // An audio source's ring buffer overrun ("Can't record audio fast enough").
    const bool overrun = error && error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_CLOCK;
    g_clear_error(&error);
    g_free(debug);
    auto self = gstutil::unboxed<std::weak_ptr<GstPeerConnection>>(data).lock();
    const bool fromCapture = self && self->_sendInput && self->_sendInputIsCapture &&
                             gst_object_has_as_ancestor(message->src, GST_OBJECT(self->_sendInput));
    if (fromCapture && overrun && GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
        self->captureOverran();
        return TRUE;
    }
    Log::warning(logcat::media(), QStringLiteral("media pipeline %1 from %2: %3")
                                      .arg(QString::fromLatin1(GST_MESSAGE_TYPE_NAME(message)),
                                           gstutil::toQString(GST_OBJECT_NAME(message->src)), text));
    if (!self || GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return TRUE;
    try {
        if (fromCapture) {
            self->captureLost(text);
        } else if (self->_playbackSink && !self->_settings.options.nullAudioOutput &&
                   (message->src == GST_OBJECT(self->_playbackSink) ||
                    gst_object_has_as_ancestor(message->src, GST_OBJECT(self->_playbackSink)))) {
            self->playbackLost(text);
        }
    } catch (...) {
    }
    return TRUE;
}

namespace {

// The elements between the raw audio and the valve for one codec, at one payload type,
// in order; floating and not linked yet.
std::vector<GstElement*> makeCodecElements(const sdprewrite::AudioFormat& format) {
    std::vector<GstElement*> chain;
    try {
        GstElement *encoder, *payloader;
        if (format.codec == QLatin1String("PCMU") || format.codec == QLatin1String("PCMA")) {
            // Every input gives the raw audio of kRawAudioCaps; G.711 wants 8 kHz.
            GstElement* resample = gstutil::makeElement("audioresample");
            chain.push_back(resample);
            GstElement* narrow = gstutil::makeElement("capsfilter");
            chain.push_back(narrow);
            GstCaps* narrowCaps = gst_caps_from_string("audio/x-raw,rate=8000,channels=1");
            g_object_set(narrow, "caps", narrowCaps, nullptr);
            gst_caps_unref(narrowCaps);
            const bool mulaw = format.codec == QLatin1String("PCMU");
            encoder = gstutil::makeElement(mulaw ? "mulawenc" : "alawenc");
            chain.push_back(encoder);
            payloader = gstutil::makeElement(mulaw ? "rtppcmupay" : "rtppcmapay");
            chain.push_back(payloader);
        } else {
            encoder = gstutil::makeElement("opusenc");
            chain.push_back(encoder);
            // Complexity 5 instead of 10: a quarter less of the encoder's time, with no
            // audible loss for a voice at 64 kbit/s.
            g_object_set(encoder, "complexity", 5, nullptr);
            payloader = gstutil::makeElement("rtpopuspay");
            chain.push_back(payloader);
        }
        // The payload type of the description: an answer sends at the offer's number,
        // which webrtcbin also needs to find this branch's transceiver for the line.
        g_object_set(payloader, "pt", guint(format.payloadType), nullptr);
    } catch (...) {
        for (GstElement* e : chain)
            gst_object_unref(gst_object_ref_sink(e));
        throw;
    }
    return chain;
}

// A change of the send codec, made where the raw audio enters it while no buffer
// passes, so the input (a live capture) never sees an unlinked pad.
struct CodecSwap {
    GstElement* pipeline;
    GstElement* head;
    GstElement* valve;
    std::vector<GstElement*> old;   // in the pipeline, referenced
    std::vector<GstElement*> fresh; // referenced, not yet in the pipeline
};

GstPadProbeReturn swapCodec(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* swap = static_cast<CodecSwap*>(data);
    gst_element_unlink(swap->head, swap->old.front());
    gst_element_unlink(swap->old.back(), swap->valve);
    for (GstElement* e : swap->old) {
        gst_element_set_state(e, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(swap->pipeline), e);
    }
    bool linked = true;
    GstElement* previous = swap->head;
    for (GstElement* e : swap->fresh) {
        gst_bin_add(GST_BIN(swap->pipeline), GST_ELEMENT(gst_object_ref(e)));
        linked = gst_element_link(previous, e) && linked;
        previous = e;
    }
    if (!gst_element_link(previous, swap->valve) || !linked)
        Log::warning(logcat::media(), QStringLiteral("the new send codec does not link"));
    for (auto e = swap->fresh.rbegin(); e != swap->fresh.rend(); ++e)
        gst_element_sync_state_with_parent(*e);
    return GST_PAD_PROBE_REMOVE;
}

void freeCodecSwap(gpointer data) {
    auto* swap = static_cast<CodecSwap*>(data);
    for (GstElement* e : swap->old)
        gst_object_unref(e);
    for (GstElement* e : swap->fresh)
        gst_object_unref(e);
    gst_object_unref(swap->pipeline);
    gst_object_unref(swap->head);
    gst_object_unref(swap->valve);
    delete swap;
}

} // namespace

std::optional<MediaError> GstPeerConnection::ensureSendBranch(const sdprewrite::AudioFormat& format) {
    if (_sendHead) return std::nullopt;
    try {
        // Every input gives the raw audio of kRawAudioCaps (the capsfilter holds the
        // silence to it too), which Opus takes as it is.
        GstElement* head = gstutil::makeElement("capsfilter");
        GstCaps* raw = gst_caps_from_string(gstutil::kRawAudioCaps);
        g_object_set(head, "caps", raw, nullptr);
        gst_caps_unref(raw);
        std::vector<GstElement*> chain{head};
        const auto codecElements = makeCodecElements(format);
        chain.insert(chain.end(), codecElements.begin(), codecElements.end());
        GstElement* valve = gstutil::makeElement("valve");
        // Closed until the directions allow sending and the peer is checked; caps still
        // pass, which webrtcbin needs for its offer.
        g_object_set(valve, "drop", TRUE, "drop-mode", 1 /* forward-sticky-events */, nullptr);
        // The queue keeps the capture's thread out of webrtcbin: carrying the packets
        // into it itself, that thread got caught in a sink's preroll there while the
        // pipeline stopped, and closing the call hung. (The hold was webrtcbin's input
        // clocksync; told not to wait, closes no longer hung, but then one of two
        // microphones lost its recording stream in 2 runs in 5 of the devices test.)
        // Named, so its thread reads "sendqueue:src" in a profile or a thread list.
        GstElement* queue = gstutil::makeElement("queue", "sendqueue");
        for (GstElement* e : {valve, queue})
            chain.push_back(e);
        for (std::size_t i = 0; i < chain.size(); ++i) {
            gst_bin_add(GST_BIN(_pipeline), chain[i]);
            if (i > 0 && !gst_element_link(chain[i - 1], chain[i]))
                throw std::runtime_error("send elements do not link");
        }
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
        // gets "flushing" and stops for good, and the encoder never starts. The input
        // comes last, once all of this runs.
        for (auto e = chain.rbegin(); e != chain.rend(); ++e)
            gst_element_sync_state_with_parent(*e);
        _sendHead = head;
        _sendValve = valve;
        _sendCodecElements = codecElements;
        _codec = format.codec;
        _payloadType = format.payloadType;
    } catch (const std::exception& e) {
        return MediaError{QStringLiteral("OperationError"), QString::fromUtf8(e.what())};
    }
    Log::debug(logcat::media(),
               QStringLiteral("send branch built for %1 at %2").arg(format.codec).arg(format.payloadType));
    // The track's capture, or silence without one: the encoder runs (and webrtcbin
    // learns its caps) either way.
    if (_sender && _sender->localTrack()) attachTrack(_sender->localTrack());
    if (!_sendInput) plugSendInput(nullptr);
    applyDirections();
    return std::nullopt;
}

std::optional<MediaError> GstPeerConnection::useSendFormat(const sdprewrite::AudioFormat& format) {
    if (!_sendHead) return ensureSendBranch(format);
    if (format.codec == _codec && format.payloadType == _payloadType) return std::nullopt;
    std::vector<GstElement*> fresh;
    try {
        fresh = makeCodecElements(format);
    } catch (const std::exception& e) {
        return MediaError{QStringLiteral("OperationError"), QString::fromUtf8(e.what())};
    }
    // The same SSRC, and sequence numbers and (at the same clock rate) timestamps that
    // go on: the far end's jitter buffer sees one stream, not a jump it waits out.
    GstStructure* stats = nullptr;
    g_object_get(_sendCodecElements.back(), "stats", &stats, nullptr);
    if (stats) {
        guint ssrc = 0, seqnum = 0, timestampOffset = 0;
        if (gst_structure_get_uint(stats, "ssrc", &ssrc)) g_object_set(fresh.back(), "ssrc", ssrc, nullptr);
        if (gst_structure_get_uint(stats, "seqnum", &seqnum))
            g_object_set(fresh.back(), "seqnum-offset", gint((seqnum + 1) & 0xffff), nullptr);
        const bool sameRate = (format.codec == QLatin1String("opus")) == (_codec == QLatin1String("opus"));
        if (sameRate && gst_structure_get_uint(stats, "timestamp-offset", &timestampOffset))
            g_object_set(fresh.back(), "timestamp-offset", timestampOffset, nullptr);
        gst_structure_free(stats);
    }
    auto* swap = new CodecSwap{GST_ELEMENT(gst_object_ref(_pipeline)),
                               GST_ELEMENT(gst_object_ref(_sendHead)),
                               GST_ELEMENT(gst_object_ref(_sendValve)),
                               {},
                               {}};
    for (GstElement* e : _sendCodecElements)
        swap->old.push_back(GST_ELEMENT(gst_object_ref(e)));
    for (GstElement* e : fresh)
        swap->fresh.push_back(GST_ELEMENT(gst_object_ref_sink(e)));
    Log::info(logcat::media(), QStringLiteral("send codec %1 at %2 becomes %3 at %4")
                                   .arg(_codec)
                                   .arg(_payloadType)
                                   .arg(format.codec)
                                   .arg(format.payloadType));
    _sendCodecElements = fresh;
    _codec = format.codec;
    _payloadType = format.payloadType;
    GstPad* out = gst_element_get_static_pad(_sendHead, "src");
    gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_IDLE, &swapCodec, swap, &freeCodecSwap);
    gst_object_unref(out);
    return std::nullopt;
}

void GstPeerConnection::onRtpBinPad(GstElement*, GstPad* pad, gpointer data) {
    const SharedPtr& shared = gstutil::unboxed<SharedPtr>(data);
    if (!shared->alive || GST_PAD_DIRECTION(pad) != GST_PAD_SINK ||
        !g_str_has_prefix(GST_OBJECT_NAME(pad), "recv_rtp_sink_"))
        return;
    addProbe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
             renumberReceivedRtp, shared);
}

void GstPeerConnection::onDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
    const SharedPtr& shared = gstutil::unboxed<SharedPtr>(data);
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!shared->alive || !factory || !g_str_equal(GST_OBJECT_NAME(factory), "nicesrc")) return;
    if (GstPad* src = gst_element_get_static_pad(element, "src")) {
        addProbe(src, GST_PAD_PROBE_TYPE_BUFFER, dropClientHelloToClient, shared);
        gst_object_unref(src);
    }
}

void GstPeerConnection::followReceiveNumber() {
    if (!hasSendBranch()) return;
    const sdprewrite::AudioFormat now{_codec, _payloadType};
    if (!_receiveFormat || _receiveFormat->codec != now.codec) _receiveFormat = now;
    const bool renumbered = _receiveFormat->payloadType != now.payloadType;
    _shared->receiveAs = renumbered ? _receiveFormat->payloadType : -1;
    _shared->receiveFrom = renumbered ? now.payloadType : -1;
}

void GstPeerConnection::captureOverran() {
    // One overrun now and then is a busy moment; many in a row are a capture that has
    // lost its stream (the sound server hands it one hole after another, and it sends
    // that as silence for the rest of the call). A new capture starts a new stream.
    const qint64 now = _overrunClock.isValid() ? _overrunClock.elapsed() : (_overrunClock.start(), 0);
    _overruns.push_back(now);
    while (!_overruns.empty() && now - _overruns.front() > kOverrunWindowMs)
        _overruns.pop_front();
    if (int(_overruns.size()) < kOverrunsToReopen) return;
    _overruns.clear();
    reopenCapture(QStringLiteral("the capture overran %1 times in %2 s")
                      .arg(kOverrunsToReopen)
                      .arg(kOverrunWindowMs / 1000));
}

void GstPeerConnection::attachTrack(const std::shared_ptr<LocalAudioTrack>& track) {
    if (!_sendHead || !track) return;
    std::weak_ptr<GstPeerConnection> weak = weak_from_this();
    track->attach(this, _echoProbe, [weak](GstElement* capture) {
        auto self = weak.lock();
        if (self && !self->_closed && !self->_failed && self->_pipeline) {
            self->plugSendInput(capture);
        } else if (capture) {
            gst_object_unref(gst_object_ref_sink(capture));
        }
    });
}

void GstPeerConnection::plugSendInput(GstElement* input) {
    if (!_sendHead) {
        if (input) gst_object_unref(gst_object_ref_sink(input));
        return;
    }
    const bool capture = input != nullptr;
    try {
        if (!input) {
            GstElement* silence = gstutil::makeElement("audiotestsrc");
            g_object_set(silence, "is-live", TRUE, "wave", 4 /* silence */, "samplesperbuffer", 960, nullptr);
            input = silence;
        }
    } catch (const std::exception& e) {
        Log::warning(logcat::media(),
                     QStringLiteral("no silence source: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    if (_sendInput) {
        // Stopped before it is unlinked, so its streaming thread has ended and no
        // buffer is in flight; removing it from the pipeline releases it.
        gst_element_set_state(_sendInput, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(_pipeline), _sendInput);
        _sendInput = nullptr;
    }
    gst_bin_add(GST_BIN(_pipeline), input);
    if (!gst_element_link(input, _sendHead)) {
        Log::warning(logcat::media(), QStringLiteral("the send input does not link"));
        gst_element_set_state(input, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(_pipeline), input);
        return;
    }
    _sendInput = input;
    _sendInputIsCapture = capture;
    {
        // A source that fails ends its stream; the call's stream goes on with the next
        // input, so the end must not reach the encoder and webrtcbin.
        GstPad* out = gst_element_get_static_pad(input, "src");
        gst_pad_add_probe(
            out, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
            [](GstPad*, GstPadProbeInfo* info, gpointer) {
                return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS ? GST_PAD_PROBE_DROP
                                                                                       : GST_PAD_PROBE_OK;
            },
            nullptr, nullptr);
        gst_object_unref(out);
    }
    if (capture) {
        _shared->lastCapturedUs = g_get_monotonic_time();
        _shared->captureDelivered = false;
        GstPad* out = gst_element_get_static_pad(input, "src");
        addProbe(
            out, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer shared) {
                auto& state = *gstutil::unboxed<SharedPtr>(shared);
                state.lastCapturedUs = g_get_monotonic_time();
                state.captureDelivered = true;
                return GST_PAD_PROBE_OK;
            },
            _shared);
        gst_object_unref(out);
        if (!_watchingCapture) {
            _watchingCapture = true;
            QTimer::singleShot(kCaptureCheckMs, QCoreApplication::instance(), [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->checkCapture();
            });
        }
    }
    gst_element_sync_state_with_parent(input);
}

void GstPeerConnection::checkCapture() {
    if (_closed || _failed || !_pipeline) return;
    const gint64 quietMs = (g_get_monotonic_time() - _shared->lastCapturedUs.load()) / 1000;
    // A capture gives audio all the time, muted or on hold too (the send branch drops
    // it further down): one that gave nothing for this long has stalled, or its device
    // has gone without a word.
    GstState state = GST_STATE_NULL;
    gst_element_get_state(_pipeline, &state, nullptr, 0);
    if (_captureMissing && _sendInputIsCapture && _shared->captureDelivered) {
        _captureMissing = false;
        Log::info(logcat::media(), QStringLiteral("the microphone is back"));
    }
    if (_captureMissing && !_sendInputIsCapture && state == GST_STATE_PLAYING)
        reopenCapture({}, true);
    else if (_sendInputIsCapture && quietMs >= kCaptureQuietMs && state == GST_STATE_PLAYING)
        reopenCapture(
            QStringLiteral("the capture gave nothing for %1 s").arg(double(quietMs) / 1000, 0, 'f', 1));
    QTimer::singleShot(kCaptureCheckMs, QCoreApplication::instance(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->checkCapture();
    });
}

void GstPeerConnection::captureLost(const QString& why) {
    const auto track = _sender ? _sender->localTrack() : nullptr;
    if (!track || _closed || _failed) return;
    if (_captureMissing) {
        plugSendInput(nullptr);
        return;
    }
    if (_shared->captureDelivered) _captureAttempts = 0;
    ++_captureAttempts;
    // Once more on the same device first: it may still be there (the sound server
    // dropped the stream, not the device).
    if (_captureAttempts == 1) {
        reopenCapture(QStringLiteral("the capture failed (%1)").arg(why), true);
        return;
    }
    if (!track->onDefaultSource()) {
        _captureAttempts = 0;
        track->useDefaultSource(why);
        reopenCapture(QStringLiteral("the microphone failed (%1), so the default one").arg(why), true);
        return;
    }
    // No microphone at all (none left, or no sound server): the call goes on with
    // silence, and the capture is tried again until one comes back.
    _captureAttempts = 0;
    if (!_captureMissing)
        Log::warning(logcat::media(),
                     QStringLiteral("no microphone can be opened (%1): sending silence until one comes back")
                         .arg(why));
    _captureMissing = true;
    plugSendInput(nullptr);
}

void GstPeerConnection::playbackLost(const QString& why) {
    Log::warning(logcat::media(),
                 QStringLiteral("the playback failed (%1): playing on the default output").arg(why));
    reopenPlayback({});
}

void GstPeerConnection::reopenCapture(const QString& why, bool afterError) {
    if (!_overrunClock.isValid()) _overrunClock.start();
    const qint64 now = _overrunClock.elapsed();
    // A capture that failed has stopped: it can be opened again at once.
    if (!afterError && _lastReopenMs >= 0 && now - _lastReopenMs < kReopenGapMs) return;
    const auto track = _sender ? _sender->localTrack() : nullptr;
    if (!track || _closed || _failed || !_sendInput) return;
    // Stopping a capture waits for its thread, and a thread held further down (the
    // encoder or webrtcbin not taking its audio) would hold the main thread with it:
    // only a capture that is not in the middle of handing on a buffer is reopened.
    GstPad* out = gst_element_get_static_pad(_sendInput, "src");
    std::atomic<bool> idle{false};
    const gulong probe = gst_pad_add_probe(
        out, GST_PAD_PROBE_TYPE_IDLE,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            static_cast<std::atomic<bool>*>(data)->store(true);
            return GST_PAD_PROBE_OK;
        },
        &idle, nullptr);
    if (probe) gst_pad_remove_probe(out, probe);
    gst_object_unref(out);
    if (!idle) return;
    _lastReopenMs = now;
    if (!why.isEmpty()) Log::warning(logcat::media(), why + QStringLiteral(": opened again"));
    track->detach(this);
    attachTrack(track);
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
    reopenPlayback(deviceId);
}

void GstPeerConnection::reopenPlayback(const QString& deviceId) {
    if (!_playbackSink || _settings.options.nullAudioOutput) return;
    // The sink reads its device when it opens: block the data in front of it, reopen
    // it there, and let the data flow again. With nothing in front yet, reopen it now.
    GstPad* in = gst_element_get_static_pad(_playbackSink, "sink");
    GstPad* pad = gst_pad_get_peer(in);
    gst_object_unref(in);
    if (!pad) {
        gst_element_set_state(_playbackSink, GST_STATE_NULL);
        g_object_set(_playbackSink, "device", deviceId.isEmpty() ? nullptr : deviceId.toUtf8().constData(),
                     nullptr);
        gst_element_sync_state_with_parent(_playbackSink);
        return;
    }
    struct Switch {
        GstElement* sink;
        QByteArray device;
    };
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
    if (_sender && _sender->localTrack()) _sender->localTrack()->detach(this);
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    {
        std::lock_guard lock(_shared->mutex);
        for (auto* e : _shared->receiveValves)
            gst_object_unref(e);
        for (auto* e : _shared->receiveVolumes)
            gst_object_unref(e);
        _shared->receiveValves.clear();
        _shared->receiveVolumes.clear();
        _shared->playbackSink = nullptr;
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
    _sendHead = nullptr;
    _sendInput = nullptr;
    _sendValve = nullptr;
    _playbackSink = nullptr;
    if (_remoteTrack) _remoteTrack->end();
#ifdef __GLIBC__
    // A call's streaming threads free most of what they allocated in their allocator
    // arenas, where it stays as free pages the next call's threads seldom reuse (what a
    // closed call leaves is nearly all that: the heap in use grows by some 20 KiB a call,
    // the free space in the arenas by 200 KiB). Hand those pages back once the
    // connection's last releases (queued to the main thread) have run.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { malloc_trim(0); });
#endif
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
