#pragma once

#include "sip/media/media_stream.h"

#include <QString>

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace calvoro::platform {

// Where a local audio track reads from and how its audio is treated.
struct AudioCaptureSettings {
    bool testTone = false; // a live sine instead of a microphone (tests, no sound server)
    double toneFrequency = 440;
    QString deviceId; // PulseAudio source name; empty: the default source
    QString label;
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool autoGainControl = false;
};

// A microphone (or test tone) track. Its capture runs in a small pipeline of its own
// and feeds every sender the track is attached to; the capture is open only while at
// least one live peer connection sends the track, so no microphone stays open
// without a call. Main thread only, except the audio hand-over inside.
class LocalAudioTrack : public sip::MediaStreamTrack, public std::enable_shared_from_this<LocalAudioTrack> {
public:
    static std::shared_ptr<LocalAudioTrack> create(AudioCaptureSettings settings);
    ~LocalAudioTrack() override;

    QString id() const override { return _id; }
    QString kind() const override { return QStringLiteral("audio"); }
    QString label() const override { return _settings.label; }
    QString deviceId() const override { return _settings.deviceId; }
    bool enabled() const override { return _shared->enabled.load(); }
    void setEnabled(bool enabled) override;
    QString readyState() const override { return _ended ? QStringLiteral("ended") : QStringLiteral("live"); }
    void stop() override;

    // Opens the capture until its first audio arrives or it fails, then releases it
    // again unless a sender needs it; `done` gets the error ("NotFoundError",
    // "NotAllowedError", "NotReadableError") or none.
    void check(std::function<void(const std::optional<sip::MediaError>&)> done);

    // Feeds `appsrc` (raw S16LE, 48 kHz, mono) from now on, opening the capture if it
    // is not open. `echoProbe` names the playback probe the echo canceller listens to.
    void attach(GstElement* appsrc, const QString& echoProbe);
    void detach(GstElement* appsrc);

    const AudioCaptureSettings& settings() const { return _settings; }
    // Whether the capture pipeline exists now.
    bool captureOpen() const { return _pipeline != nullptr; }
    // Capture source elements alive in the process (finalised ones are not counted).
    static int liveCaptureSources();

private:
    explicit LocalAudioTrack(AudioCaptureSettings settings);
    // `timeReference`: the pipeline of the echo probe; the capture then runs on its
    // clock and base time, so the canceller lines up what it hears with what played.
    bool openCapture(const QString& echoProbe, bool processing, GstElement* timeReference = nullptr);
    void releaseCapture();
    void finishCheck(const std::optional<sip::MediaError>& error);
    static gboolean onBusMessage(GstBus* bus, GstMessage* message, gpointer data);
    void handleError(GError* error);

    // What the streaming thread touches.
    struct Shared {
        std::mutex mutex;
        std::vector<GstElement*> sinks; // appsrc elements, each holding a reference
        std::atomic<bool> enabled{true};
        std::atomic<bool> firstBuffer{false};
        std::weak_ptr<LocalAudioTrack> owner; // set once, before any capture runs
    };

    QString _id;
    AudioCaptureSettings _settings;
    std::shared_ptr<Shared> _shared = std::make_shared<Shared>();
    GstElement* _pipeline = nullptr;
    GstElement* _volume = nullptr;
    guint _busWatch = 0;
    bool _ended = false;
    std::function<void(const std::optional<sip::MediaError>&)> _checkDone;
    QString _echoProbe;
};

// The audio a peer connection receives. Disabling it plays silence; it ends when the
// connection closes.
class RemoteAudioTrack : public sip::MediaStreamTrack {
public:
    explicit RemoteAudioTrack(QString id, std::function<void(bool)> onEnabled)
        : _id(std::move(id)), _onEnabled(std::move(onEnabled)) {}

    QString id() const override { return _id; }
    QString kind() const override { return QStringLiteral("audio"); }
    QString label() const override { return QStringLiteral("remote audio"); }
    QString deviceId() const override { return {}; }
    bool enabled() const override { return _enabled; }
    void setEnabled(bool enabled) override;
    QString readyState() const override { return _ended ? QStringLiteral("ended") : QStringLiteral("live"); }
    void stop() override { end(); }
    void end() {
        _ended = true;
        _onEnabled = nullptr;
    }

private:
    QString _id;
    std::function<void(bool)> _onEnabled;
    bool _enabled = true;
    bool _ended = false;
};

} // namespace calvoro::platform
