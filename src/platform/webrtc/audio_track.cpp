#include "platform/webrtc/audio_track.h"

#include "base/log.h"
#include "platform/webrtc/gst_util.h"

#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <utility>

namespace calvoro::platform {

using gstutil::postToMain;

namespace {

std::atomic<int> g_liveCaptureSources{0};

// How long a capture may take to deliver its first audio before it counts as unreadable.
constexpr int kCheckTimeoutMs = 5000;

// How far ahead of the pipeline's running time a capture's buffer may be stamped
// before the rest of its stream is moved back onto it: a capture stamps what it
// recorded, so it is never ahead by more than a read or two.
constexpr GstClockTimeDiff kCaptureAheadLimit = 250 * GST_MSECOND;

// Keeps a capture's timestamps on the running time of its pipeline. A sound server
// that starts a recording stream late (a busy machine: 1.8 s) hands pulsesrc the time
// it missed as one hole, up to minutes long; its ring buffer overruns ("Can't record
// audio fast enough"), and the timestamps it counts in samples leap ahead of the clock
// by as much. webrtcbin's input holds every packet until its time comes, so the far end
// heard nothing for the rest of the call. A buffer stamped ahead of the running time
// shifts it and all that follow back to now, and is marked as a discontinuity.
struct CaptureTimes {
    GstClockTimeDiff shift = 0;
};

GstPadProbeReturn keepOnRunningTime(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto& times = *static_cast<CaptureTimes*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstElement* element = GST_ELEMENT(GST_OBJECT_PARENT(pad));
    if (!buffer || !element || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
    GstClock* clock = gst_element_get_clock(element);
    if (!clock) return GST_PAD_PROBE_OK;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(element);
    if (now < base) return GST_PAD_PROBE_OK;
    const auto running = GstClockTimeDiff(now - base);
    GstClockTimeDiff pts = GstClockTimeDiff(GST_BUFFER_PTS(buffer)) + times.shift;
    bool leapt = false;
    if (pts - running > kCaptureAheadLimit) {
        GST_WARNING_OBJECT(element, "capture stamped %" GST_STIME_FORMAT " ahead of the running time",
                           GST_STIME_ARGS(pts - running));
        times.shift += running - pts;
        pts = running;
        leapt = true;
    }
    if (times.shift == 0) return GST_PAD_PROBE_OK;
    buffer = gst_buffer_make_writable(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GST_BUFFER_PTS(buffer) = GstClockTime(std::max<GstClockTimeDiff>(pts, 0));
    if (GST_BUFFER_DTS_IS_VALID(buffer))
        GST_BUFFER_DTS(buffer) = GstClockTime(
            std::max<GstClockTimeDiff>(GstClockTimeDiff(GST_BUFFER_DTS(buffer)) + times.shift, 0));
    if (leapt) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    return GST_PAD_PROBE_OK;
}

} // namespace

std::shared_ptr<LocalAudioTrack> LocalAudioTrack::create(AudioCaptureSettings settings) {
    return std::shared_ptr<LocalAudioTrack>(new LocalAudioTrack(std::move(settings)));
}

LocalAudioTrack::LocalAudioTrack(AudioCaptureSettings settings)
    : _id(QUuid::createUuid().toString(QUuid::WithoutBraces)), _settings(std::move(settings)) {
    if (_settings.label.isEmpty())
        _settings.label =
            _settings.testTone ? QStringLiteral("Test tone") : QStringLiteral("Default microphone");
}

LocalAudioTrack::~LocalAudioTrack() {
    releaseCheckCapture();
    // The senders outlive their track only through their own chains, which they own.
    for (auto& use : std::exchange(_uses, {}))
        gst_object_unref(use.volume);
}

int LocalAudioTrack::liveCaptureSources() {
    return g_liveCaptureSources.load();
}

void LocalAudioTrack::setEnabled(bool enabled) {
    _enabled = enabled;
    for (const auto& use : _uses)
        g_object_set(use.volume, "mute", !enabled, nullptr);
}

void LocalAudioTrack::stop() {
    if (_ended) return;
    _ended = true;
    releaseCheckCapture();
    unplugAll();
    if (_checkDone)
        finishCheck(sip::MediaError{QStringLiteral("AbortError"), QStringLiteral("the track was stopped")});
}

void LocalAudioTrack::unplugAll() {
    // Each sender sends silence from now on; a plug may call back into detach.
    for (auto& use : std::exchange(_uses, {})) {
        gst_object_unref(use.volume);
        if (use.plug) use.plug(nullptr);
    }
}

GstElement* LocalAudioTrack::makeCaptureBin(const QString& echoProbe, bool processing, GstElement*& volume) {
    GstElement* bin = gst_bin_new(nullptr);
    try {
        GstElement* source;
        if (_settings.testTone) {
            source = gstutil::makeElement("audiotestsrc");
            // From a table: computing a sine for every sample cost a quarter of what
            // the encoder does.
            g_object_set(source, "is-live", TRUE, "wave", 7 /* sine-table */, "freq", _settings.toneFrequency,
                         "volume", 0.3, "samplesperbuffer", 960, nullptr);
        } else {
            source = gstutil::makeElement("pulsesrc");
            if (!onDefaultSource())
                g_object_set(source, "device", _settings.deviceId.toUtf8().constData(), nullptr);
            // 20 ms reads, as Opus packs them; the echo canceller cuts them into its 10 ms
            // frames itself.
            g_object_set(source, "client-name", "Calvoro", "latency-time", gint64(20000), "buffer-time",
                         gint64(60000), nullptr);
            // pulsesrc takes a reconfigure event as a cue to drop its ring buffer and set
            // up a new one, and inside a running pipeline such events come while its own
            // thread reads (from the links and caps of the call's elements): it then read
            // from a ring buffer not set up and stopped for good, before its first audio or
            // in the middle of a call. The chain's format is fixed by the capsfilter after
            // it, so keep those events away, and have it negotiate once, at its start, on
            // its own thread.
            GstPad* out = gst_element_get_static_pad(source, "src");
            gst_pad_add_probe(
                out, GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_UPSTREAM | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                [](GstPad* pad, GstPadProbeInfo* info, gpointer) {
                    if (gst_pad_has_current_caps(pad)) return GST_PAD_PROBE_REMOVE;
                    const auto type = GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info));
                    if (type == GST_EVENT_RECONFIGURE) return GST_PAD_PROBE_DROP;
                    if (type == GST_EVENT_STREAM_START) gst_pad_mark_reconfigure(pad);
                    return GST_PAD_PROBE_OK;
                },
                nullptr, nullptr);
            gst_object_unref(out);
        }
        ++g_liveCaptureSources;
        g_object_weak_ref(
            G_OBJECT(source), [](gpointer, GObject*) { --g_liveCaptureSources; }, nullptr);
        gst_bin_add(GST_BIN(bin), source);
        // Both sources give this format themselves (the sound server converts), so no
        // converter runs on every buffer.
        GstElement* caps = gstutil::makeElement("capsfilter");
        GstCaps* raw = gst_caps_from_string(gstutil::kRawAudioCaps);
        g_object_set(caps, "caps", raw, nullptr);
        gst_caps_unref(raw);
        GstElement* gain = gstutil::makeElement("volume");
        g_object_set(gain, "mute", !_enabled, nullptr);
        gst_bin_add_many(GST_BIN(bin), caps, gain, nullptr);
        GstElement* last = caps;
        const bool dsp = processing && (_settings.echoCancellation || _settings.noiseSuppression ||
                                        _settings.autoGainControl);
        if (dsp) {
            GstElement* webrtcdsp = gstutil::makeElement("webrtcdsp");
            const bool echo = _settings.echoCancellation && !echoProbe.isEmpty();
            g_object_set(webrtcdsp, "echo-cancel", echo, "noise-suppression", _settings.noiseSuppression,
                         "gain-control", _settings.autoGainControl,
                         // The speaker's delay is not known here (the sound server
                         // buffers): let the canceller find it.
                         "delay-agnostic", TRUE, "extended-filter", TRUE, nullptr);
            if (echo) g_object_set(webrtcdsp, "probe", echoProbe.toUtf8().constData(), nullptr);
            gst_bin_add(GST_BIN(bin), webrtcdsp);
            if (!gst_element_link(caps, webrtcdsp))
                throw std::runtime_error("the audio processing does not link");
            last = webrtcdsp;
        }
        if (!gst_element_link(source, caps) || !gst_element_link(last, gain))
            throw std::runtime_error("capture elements do not link");
        GstPad* captured = gst_element_get_static_pad(caps, "sink");
        gst_pad_add_probe(captured, GST_PAD_PROBE_TYPE_BUFFER, keepOnRunningTime, new CaptureTimes,
                          [](gpointer data) { delete static_cast<CaptureTimes*>(data); });
        gst_object_unref(captured);
        GstPad* out = gst_element_get_static_pad(gain, "src");
        gst_element_add_pad(bin, gst_ghost_pad_new("src", out));
        gst_object_unref(out);
        volume = gain;
    } catch (...) {
        gst_object_unref(gst_object_ref_sink(bin));
        throw;
    }
    return bin;
}

void LocalAudioTrack::check(std::function<void(const std::optional<sip::MediaError>&)> done) {
    _checkDone = std::move(done);
    if (_ended) {
        finishCheck(
            sip::MediaError{QStringLiteral("InvalidStateError"), QStringLiteral("the track has ended")});
        return;
    }
    if (!_pipeline && !openCheckCapture()) {
        if (_checkDone)
            finishCheck(
                sip::MediaError{QStringLiteral("NotFoundError"), QStringLiteral("no capture source")});
        return;
    }
    std::weak_ptr<LocalAudioTrack> weak = weak_from_this();
    QTimer::singleShot(kCheckTimeoutMs, [weak] {
        if (auto self = weak.lock(); self && self->_checkDone)
            self->finishCheck(sip::MediaError{QStringLiteral("NotReadableError"),
                                              QStringLiteral("the capture device gave no audio")});
    });
}

void LocalAudioTrack::finishCheck(const std::optional<sip::MediaError>& error) {
    auto done = std::move(_checkDone);
    _checkDone = nullptr;
    // The check alone does not keep the microphone open.
    releaseCheckCapture();
    if (done) done(error);
}

void LocalAudioTrack::attach(const void* key, const QString& echoProbe, Plug plug) {
    if (_ended || !key || !plug) return;
    for (const auto& use : _uses)
        if (use.key == key) return;
    GstElement* volume = nullptr;
    GstElement* bin = nullptr;
    try {
        bin = makeCaptureBin(echoProbe, true, volume);
    } catch (const std::exception& e) {
        Log::warning(logcat::media(),
                     QStringLiteral("capture could not be built: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    _uses.push_back(Use{key, plug, GST_ELEMENT(gst_object_ref(volume))});
    Log::debug(logcat::media(),
               QStringLiteral("capture opened (%1)").arg(_settings.testTone ? "test tone" : "device"));
    plug(bin);
}

void LocalAudioTrack::detach(const void* key) {
    auto it = std::find_if(_uses.begin(), _uses.end(), [key](const Use& use) { return use.key == key; });
    if (it == _uses.end()) return;
    gst_object_unref(it->volume);
    _uses.erase(it);
    Log::debug(logcat::media(), QStringLiteral("capture released"));
}

void LocalAudioTrack::captureFailed(const void* key, const QString& reason) {
    if (std::none_of(_uses.begin(), _uses.end(), [key](const Use& use) { return use.key == key; })) return;
    Log::warning(logcat::media(), QStringLiteral("capture failed during a call: %1").arg(reason));
    // A device lost during a call ends the track, as in a browser; the senders then
    // send silence.
    _ended = true;
    unplugAll();
}

void LocalAudioTrack::useDefaultSource(const QString& reason) {
    if (onDefaultSource()) return;
    Log::warning(logcat::media(),
                 QStringLiteral("the microphone %1 failed (%2): recording from the default one")
                     .arg(_settings.deviceId, reason));
    _onDefaultSource = true;
}

bool LocalAudioTrack::openCheckCapture() {
    GstElement* volume = nullptr;
    GstElement* bin = nullptr;
    try {
        bin = makeCaptureBin({}, false, volume);
    } catch (const std::exception& e) {
        Log::warning(logcat::media(),
                     QStringLiteral("capture could not be built: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    GstElement* pipeline = gst_pipeline_new(nullptr);
    gstutil::countPipeline(pipeline);
    GstElement* sink = gstutil::makeElement("fakesink");
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), bin, sink, nullptr);
    gst_element_link(bin, sink);
    // The first buffer ends the check; the streaming thread only raises a flag and
    // hands the rest to the main thread.
    _checkHeard = std::make_shared<std::atomic<bool>>(false);
    struct Heard {
        std::shared_ptr<std::atomic<bool>> flag;
        std::weak_ptr<LocalAudioTrack> owner;
    };
    GstPad* in = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(
        in, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            auto& heard = *static_cast<Heard*>(data);
            if (!heard.flag->exchange(true))
                postToMain(heard.owner, [flag = heard.flag](LocalAudioTrack& track) {
                    if (track._checkDone && track._checkHeard == flag) track.finishCheck(std::nullopt);
                });
            return GST_PAD_PROBE_OK;
        },
        new Heard{_checkHeard, weak_from_this()}, [](gpointer data) { delete static_cast<Heard*>(data); });
    gst_object_unref(in);

    _pipeline = pipeline;
    GstBus* bus = gst_element_get_bus(pipeline);
    _busWatch = gst_bus_add_watch_full(bus, G_PRIORITY_DEFAULT, &LocalAudioTrack::onBusMessage,
                                       gstutil::boxed(weak_from_this()),
                                       gstutil::unbox<std::weak_ptr<LocalAudioTrack>>);
    gst_object_unref(bus);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The bus carries the reason; onBusMessage reports it from there.
        Log::debug(logcat::media(), QStringLiteral("capture check did not start"));
    }
    return true;
}

void LocalAudioTrack::releaseCheckCapture() {
    if (!_pipeline) return;
    if (_busWatch) {
        g_source_remove(_busWatch);
        _busWatch = 0;
    }
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    gst_object_unref(_pipeline);
    _pipeline = nullptr;
    _checkHeard.reset();
}

gboolean LocalAudioTrack::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    // Bus watches run on the main thread (Qt's GLib dispatcher).
    auto self = gstutil::unboxed<std::weak_ptr<LocalAudioTrack>>(data).lock();
    if (!self) return FALSE;
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return TRUE;
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    g_free(debug);
    const QString name = errorName(error);
    const QString text = error ? QString::fromUtf8(error->message) : QString();
    g_clear_error(&error);
    Log::warning(logcat::media(), QStringLiteral("capture failed: %1 (%2)").arg(name, text));
    // The watch goes with the check's pipeline: returning FALSE removes it once.
    self->_busWatch = 0;
    try {
        if (self->_checkDone)
            self->finishCheck(sip::MediaError{name, text});
        else
            self->releaseCheckCapture();
    } catch (...) {
    }
    return FALSE;
}

QString LocalAudioTrack::errorName(const GError* error) {
    const QString text = error ? QString::fromUtf8(error->message) : QString();
    if (text.contains(QLatin1String("Access denied"), Qt::CaseInsensitive))
        return QStringLiteral("NotAllowedError");
    if (error && error->domain == GST_RESOURCE_ERROR) {
        switch (error->code) {
        case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
            return QStringLiteral("NotAllowedError");
        case GST_RESOURCE_ERROR_NOT_FOUND:
        case GST_RESOURCE_ERROR_OPEN_READ:
        case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
        case GST_RESOURCE_ERROR_FAILED:
            return QStringLiteral("NotFoundError");
        default:
            break;
        }
    }
    return QStringLiteral("NotReadableError");
}

void RemoteAudioTrack::setEnabled(bool enabled) {
    _enabled = enabled;
    if (_onEnabled) _onEnabled(enabled);
}

} // namespace calvoro::platform
