/*
 * Hands the SIP layer its peer connections and microphone streams, all built on GStreamer. An
 * optional warm-up loads the elements on a thread of its own; the entry points that build media
 * check GStreamer again themselves, so they work without it. The chosen output device is kept
 * here, copied into the settings of each new connection and pushed to those still alive. Posted
 * results carry a weak pointer to `_alive`, which stands for the engine's lifetime: once the
 * engine is gone, nobody is called back.
 */
#include "platform/webrtc/webrtc_engine.h"

#include "base/log.h"
#include "platform/webrtc/audio_track.h"
#include "platform/webrtc/gst_peer_connection.h"
#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/gst_util.h"

#include <QUuid>

#include <gst/gst.h>

namespace calvoro::platform {

using sip::MediaError;

WebRtcEngine::WebRtcEngine(WebRtcOptions options) : _options(std::move(options)) {}

WebRtcEngine::~WebRtcEngine() {
    // Destroying a std::thread that is still joinable ends the process, so this waits for the
    // element loading to finish. When prepare() started no thread, there is nothing to join.
    if (_preparing.joinable()) _preparing.join();
}

void WebRtcEngine::prepare() {
    static bool prepared = false; // the costs are the process's, whichever engine asks
    if (prepared) return;
    // Set before the attempt, so a GStreamer that fails to start is not tried again from here.
    prepared = true;
    if (!ensureGStreamer()) return;
    _preparing = std::thread([] {
        // Each element loads its plugin and what that links; the first DTLS element
        // makes the certificate every later connection shares (157-335 ms, which the
        // first call paid between "call" and its INVITE, or after answer).
        static const char* const kParts[] = {
            "webrtcbin",    "dtlsdec",   "dtlsenc",         "opusenc",      "opusdec",      "rtpopuspay",
            "rtpopusdepay", "webrtcdsp", "webrtcechoprobe", "audiotestsrc", "pulsesrc",     "pulsesink",
            "valve",        "queue",     "capsfilter",      "volume",       "audioresample"};
        // The factory returns a floating reference, or null for an element that is not installed,
        // which is skipped. Sinking the reference first makes it ours, so the unref really frees
        // the element; the loaded plugin stays.
        for (const char* name : kParts)
            if (GstElement* element = gst_element_factory_make(name, nullptr))
                gst_object_unref(gst_object_ref_sink(element));
    });
    Log::debug(logcat::media(), QStringLiteral("preparing the call media"));
}

int WebRtcEngine::livePipelines() {
    return gstutil::livePipelines();
}

std::shared_ptr<GstPeerConnection>
WebRtcEngine::makePeerConnection(const sip::RTCConfiguration& configuration,
                                 std::optional<MediaError>& error) {
    if (!ensureGStreamer()) {
        error = MediaError{QStringLiteral("OperationError"), QStringLiteral("GStreamer is not available")};
        return nullptr;
    }
    // The settings take the output device as it is now; a later change reaches the connection
    // through `_connections`.
    GstPeerConnection::Settings settings{configuration, _options, _outputDevice};
    auto pc = GstPeerConnection::create(settings, error);
    if (pc) {
        // The list holds weak pointers, so it keeps no call alive; dropping the dead ones here
        // stops it growing with every call.
        std::erase_if(_connections, [](const auto& weak) { return weak.expired(); });
        _connections.push_back(pc);
    }
    return pc;
}

void WebRtcEngine::createPeerConnection(
    const sip::RTCConfiguration& configuration, const sip::RTCPeerConnectionConstraints&,
    std::function<void(const sip::RTCPeerConnectionPtr&, const std::optional<MediaError>&)> done) {
    std::optional<MediaError> error;
    sip::RTCPeerConnectionPtr pc = makePeerConnection(configuration, error);
    // The connection already exists at this point and only the news of it is posted. The closure
    // holds a reference, which keeps it alive until `done` can take it.
    gstutil::postToMain(std::weak_ptr<int>(_alive), [pc, error, done = std::move(done)](int&) {
        if (done) done(pc, error);
    });
}

void WebRtcEngine::getUserMedia(const sip::MediaStreamConstraints& constraints, StreamCallback done) {
    std::weak_ptr<int> alive = _alive;
    auto fail = [alive, done](const QString& name, const QString& message) {
        gstutil::postToMain(alive, [done, error = MediaError{name, message}](int&) {
            if (done) done(nullptr, error);
        });
    };
    if (!constraints.audio && !constraints.video)
        return fail(QStringLiteral("TypeError"),
                    QStringLiteral("at least one of audio and video must be requested"));
    // A request for audio and video together fails as a whole instead of falling back to audio.
    // Past this check `constraints.audio` is known to be set, which the dereferences below rely
    // on.
    if (constraints.video)
        return fail(QStringLiteral("NotFoundError"),
                    QStringLiteral("video capture is not supported; audio only"));
    if (!ensureGStreamer())
        return fail(QStringLiteral("NotReadableError"), QStringLiteral("GStreamer is not available"));

    AudioCaptureSettings settings;
    settings.testTone = _options.testTone;
    settings.toneFrequency = _options.toneFrequency;
    settings.deviceId = constraints.audio->deviceId;
    // The engine's option is an upper limit: with `audioProcessing` off all three stay off, and
    // with it on each follows its own constraint.
    settings.echoCancellation = _options.audioProcessing && constraints.audio->echoCancellation;
    settings.noiseSuppression = _options.audioProcessing && constraints.audio->noiseSuppression;
    settings.autoGainControl = _options.audioProcessing && constraints.audio->autoGainControl;
    if (!settings.deviceId.isEmpty()) settings.label = settings.deviceId;
    auto track = LocalAudioTrack::create(settings);
    // The closure keeps the track alive until the check reports. The stream is made only after a
    // success, so a failed capture yields null and the error.
    track->check([alive, track, done](const std::optional<MediaError>& error) {
        if (alive.expired()) return;
        if (error) {
            if (done) done(nullptr, error);
            return;
        }
        auto stream = std::make_shared<sip::MediaStream>(QUuid::createUuid().toString(QUuid::WithoutBraces));
        stream->addTrack(track);
        if (done) done(stream, std::nullopt);
    });
}

void WebRtcEngine::selectAudioOutput(const QString& deviceId, sip::RTCVoidCallback done) {
    _outputDevice = deviceId;
    std::erase_if(_connections, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : _connections)
        if (auto pc = weak.lock()) pc->setOutputDevice(deviceId);
    gstutil::postToMain(std::weak_ptr<int>(_alive), [done = std::move(done)](int&) {
        if (done) done(std::nullopt);
    });
}

} // namespace calvoro::platform
