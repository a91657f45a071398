#include "platform/webrtc/audio_track.h"

#include "base/log.h"
#include "platform/webrtc/gst_util.h"

#include <QTimer>
#include <QUuid>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>

namespace calvoro::platform {

using gstutil::postToMain;

namespace {

std::atomic<int> g_liveCaptureSources{0};

// How long a capture may take to deliver its first audio before it counts as unreadable.
constexpr int kCheckTimeoutMs = 5000;

} // namespace

std::shared_ptr<LocalAudioTrack> LocalAudioTrack::create(AudioCaptureSettings settings) {
    auto track = std::shared_ptr<LocalAudioTrack>(new LocalAudioTrack(std::move(settings)));
    track->_shared->owner = track;
    return track;
}

LocalAudioTrack::LocalAudioTrack(AudioCaptureSettings settings)
    : _id(QUuid::createUuid().toString(QUuid::WithoutBraces)), _settings(std::move(settings)) {
    if (_settings.label.isEmpty())
        _settings.label =
            _settings.testTone ? QStringLiteral("Test tone") : QStringLiteral("Default microphone");
}

LocalAudioTrack::~LocalAudioTrack() {
    releaseCapture();
    std::lock_guard lock(_shared->mutex);
    for (auto* sink : _shared->sinks)
        gst_object_unref(sink);
    _shared->sinks.clear();
}

int LocalAudioTrack::liveCaptureSources() {
    return g_liveCaptureSources.load();
}

void LocalAudioTrack::setEnabled(bool enabled) {
    _shared->enabled = enabled;
    if (_volume) g_object_set(_volume, "mute", !enabled, nullptr);
}

void LocalAudioTrack::stop() {
    if (_ended) return;
    _ended = true;
    releaseCapture();
    {
        std::lock_guard lock(_shared->mutex);
        for (auto* sink : _shared->sinks)
            gst_object_unref(sink);
        _shared->sinks.clear();
    }
    if (_checkDone)
        finishCheck(sip::MediaError{QStringLiteral("AbortError"), QStringLiteral("the track was stopped")});
}

void LocalAudioTrack::check(std::function<void(const std::optional<sip::MediaError>&)> done) {
    _checkDone = std::move(done);
    if (_ended) {
        finishCheck(
            sip::MediaError{QStringLiteral("InvalidStateError"), QStringLiteral("the track has ended")});
        return;
    }
    if (!_pipeline && !openCapture({}, false)) {
        // openCapture has reported through handleError when it could build nothing.
        if (_checkDone)
            finishCheck(
                sip::MediaError{QStringLiteral("NotFoundError"), QStringLiteral("no capture source")});
        return;
    }
    if (_shared->firstBuffer) {
        finishCheck(std::nullopt);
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
    bool idle;
    {
        std::lock_guard lock(_shared->mutex);
        idle = _shared->sinks.empty();
    }
    // The check alone does not keep the microphone open.
    if (idle || error) releaseCapture();
    if (done) done(error);
}

void LocalAudioTrack::attach(GstElement* appsrc, const QString& echoProbe) {
    if (_ended || !appsrc) return;
    {
        std::lock_guard lock(_shared->mutex);
        if (std::find(_shared->sinks.begin(), _shared->sinks.end(), appsrc) != _shared->sinks.end()) return;
        _shared->sinks.push_back(GST_ELEMENT(gst_object_ref(appsrc)));
    }
    if (!_pipeline) {
        gstutil::ObjectPtr<GstElement> parent(GST_ELEMENT(gst_element_get_parent(appsrc)));
        openCapture(echoProbe, true, parent.get());
    }
}

void LocalAudioTrack::detach(GstElement* appsrc) {
    bool idle;
    {
        std::lock_guard lock(_shared->mutex);
        auto it = std::find(_shared->sinks.begin(), _shared->sinks.end(), appsrc);
        if (it != _shared->sinks.end()) {
            gst_object_unref(*it);
            _shared->sinks.erase(it);
        }
        idle = _shared->sinks.empty();
    }
    if (idle && !_checkDone) releaseCapture();
}

bool LocalAudioTrack::openCapture(const QString& echoProbe, bool processing, GstElement* timeReference) {
    if (_pipeline) return true;
    GstElement* pipeline = gst_pipeline_new(nullptr);
    gstutil::countPipeline(pipeline);
    try {
        GstElement* source;
        if (_settings.testTone) {
            source = gstutil::makeElement("audiotestsrc");
            g_object_set(source, "is-live", TRUE, "wave", 0 /* sine */, "freq", _settings.toneFrequency,
                         "volume", 0.3, "samplesperbuffer", 480, nullptr);
        } else {
            source = gstutil::makeElement("pulsesrc");
            if (!_settings.deviceId.isEmpty())
                g_object_set(source, "device", _settings.deviceId.toUtf8().constData(), nullptr);
            g_object_set(source, "client-name", "Calvoro", nullptr);
        }
        ++g_liveCaptureSources;
        g_object_weak_ref(
            G_OBJECT(source), [](gpointer, GObject*) { --g_liveCaptureSources; }, nullptr);
        GstElement* convert = gstutil::makeElement("audioconvert");
        GstElement* resample = gstutil::makeElement("audioresample");
        GstElement* caps = gstutil::makeElement("capsfilter");
        GstCaps* raw = gst_caps_from_string(gstutil::kRawAudioCaps);
        g_object_set(caps, "caps", raw, nullptr);
        gst_caps_unref(raw);
        GstElement* volume = gstutil::makeElement("volume");
        g_object_set(volume, "mute", !_shared->enabled.load(), nullptr);
        GstElement* sink = gstutil::makeElement("appsink");
        GstCaps* sinkCaps = gst_caps_from_string(gstutil::kRawAudioCaps);
        g_object_set(sink, "sync", FALSE, "max-buffers", 8, "drop", TRUE, "caps", sinkCaps, nullptr);
        gst_caps_unref(sinkCaps);
        gst_bin_add_many(GST_BIN(pipeline), source, convert, resample, caps, volume, sink, nullptr);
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
            if (echo) {
                g_object_set(webrtcdsp, "probe", echoProbe.toUtf8().constData(), nullptr);
                if (GstClock* clock = timeReference ? gst_element_get_clock(timeReference) : nullptr) {
                    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
                    gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
                    gst_element_set_base_time(pipeline, gst_element_get_base_time(timeReference));
                    gst_object_unref(clock);
                }
            }
            gst_bin_add(GST_BIN(pipeline), webrtcdsp);
            gst_element_link(caps, webrtcdsp);
            last = webrtcdsp;
        }
        if (!gst_element_link_many(source, convert, resample, caps, nullptr) ||
            !gst_element_link(last, volume) || !gst_element_link(volume, sink))
            throw std::runtime_error("capture elements do not link");

        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
            GstSample* sample = gst_app_sink_pull_sample(appsink);
            if (!sample) return GST_FLOW_OK;
            auto& shared = *gstutil::unboxed<std::shared_ptr<Shared>>(data).get();
            // Each sender gets its own buffer header: its source stamps its own times on it.
            if (!shared.firstBuffer.exchange(true))
                postToMain(shared.owner, [](LocalAudioTrack& track) {
                    if (track._checkDone) track.finishCheck(std::nullopt);
                });
            if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
                std::lock_guard lock(shared.mutex);
                for (auto* appsrc : shared.sinks) {
                    GstBuffer* copy = gst_buffer_copy(buffer);
                    GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
                    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
                    gst_app_src_push_buffer(GST_APP_SRC(appsrc), copy);
                }
            }
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, gstutil::boxed(_shared),
                                   gstutil::unbox<std::shared_ptr<Shared>>);
        _volume = volume;
    } catch (const std::exception& e) {
        gst_object_unref(pipeline);
        Log::warning(logcat::media(),
                     QStringLiteral("capture could not be built: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }

    _pipeline = pipeline;
    _echoProbe = echoProbe;
    _shared->firstBuffer = false;
    GstBus* bus = gst_element_get_bus(pipeline);
    _busWatch = gst_bus_add_watch_full(bus, G_PRIORITY_DEFAULT, &LocalAudioTrack::onBusMessage,
                                       gstutil::boxed(weak_from_this()),
                                       gstutil::unbox<std::weak_ptr<LocalAudioTrack>>);
    gst_object_unref(bus);
    Log::debug(logcat::media(),
               QStringLiteral("capture opened (%1)").arg(_settings.testTone ? "test tone" : "device"));
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The bus carries the reason; handleError runs from there.
        Log::debug(logcat::media(), QStringLiteral("capture did not start"));
    }
    return true;
}

void LocalAudioTrack::releaseCapture() {
    if (!_pipeline) return;
    if (_busWatch) {
        g_source_remove(_busWatch);
        _busWatch = 0;
    }
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    gst_object_unref(_pipeline);
    _pipeline = nullptr;
    _volume = nullptr;
    Log::debug(logcat::media(), QStringLiteral("capture released"));
}

gboolean LocalAudioTrack::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    // Bus watches run on the main thread (Qt's GLib dispatcher).
    auto self = gstutil::unboxed<std::weak_ptr<LocalAudioTrack>>(data).lock();
    if (!self) return FALSE;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        g_free(debug);
        try {
            self->handleError(error);
        } catch (...) {
        }
        g_clear_error(&error);
        return self->_pipeline ? TRUE : FALSE;
    }
    return TRUE;
}

void LocalAudioTrack::handleError(GError* error) {
    const QString text = error ? QString::fromUtf8(error->message) : QString();
    QString name = QStringLiteral("NotReadableError");
    if (error && error->domain == GST_RESOURCE_ERROR) {
        switch (error->code) {
        case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
            name = QStringLiteral("NotAllowedError");
            break;
        case GST_RESOURCE_ERROR_NOT_FOUND:
        case GST_RESOURCE_ERROR_OPEN_READ:
        case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
        case GST_RESOURCE_ERROR_FAILED:
            name = QStringLiteral("NotFoundError");
            break;
        default:
            break;
        }
    }
    if (text.contains(QLatin1String("Access denied"), Qt::CaseInsensitive))
        name = QStringLiteral("NotAllowedError");
    Log::warning(logcat::media(), QStringLiteral("capture failed: %1 (%2)").arg(name, text));
    releaseCapture();
    if (_checkDone) {
        finishCheck(sip::MediaError{name, text});
        return;
    }
    // A device lost during a call ends the track, as in a browser; the senders then
    // send silence.
    _ended = true;
}

void RemoteAudioTrack::setEnabled(bool enabled) {
    _enabled = enabled;
    if (_onEnabled) _onEnabled(enabled);
}

} // namespace calvoro::platform
