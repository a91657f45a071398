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

// A microphone (or test tone) track. Each sender the track is attached to gets a
// capture chain of its own, inside the sender's pipeline, so the audio goes from the
// source to the encoder without a copy and the echo canceller runs on the clock of
// the playback it listens to; the capture is open only while at least one live peer
// connection sends the track, so no microphone stays open without a call. Main
// thread only.
class LocalAudioTrack : public sip::MediaStreamTrack, public std::enable_shared_from_this<LocalAudioTrack> {
public:
    // Hands a sender its capture chain (a floating bin with one "src" pad giving raw
    // S16LE, 48 kHz, mono), or null to take it back (the track stopped or failed).
    using Plug = std::function<void(GstElement* captureBin)>;

    static std::shared_ptr<LocalAudioTrack> create(AudioCaptureSettings settings);
    ~LocalAudioTrack() override;

    QString id() const override { return _id; }
    QString kind() const override { return QStringLiteral("audio"); }
    QString label() const override { return _settings.label; }
    QString deviceId() const override { return _settings.deviceId; }
    bool enabled() const override { return _enabled; }
    void setEnabled(bool enabled) override;
    QString readyState() const override { return _ended ? QStringLiteral("ended") : QStringLiteral("live"); }
    void stop() override;

    // Opens the capture until its first audio arrives or it fails, then releases it
    // again; `done` gets the error ("NotFoundError", "NotAllowedError",
    // "NotReadableError") or none.
    void check(std::function<void(const std::optional<sip::MediaError>&)> done);

    // Gives the sender `key` a capture chain through `plug`, at once, unless the track
    // has ended. `echoProbe` names the playback probe of the sender's pipeline that the
    // echo canceller listens to. The sender owns the chain; `detach` only forgets it.
    void attach(const void* key, const QString& echoProbe, Plug plug);
    void detach(const void* key);
    // The capture of `key`'s chain failed (its pipeline's bus said so): the track ends,
    // as in a browser, and every sender gets its chain taken back.
    void captureFailed(const void* key, const QString& reason);
    // The chosen microphone has gone: captures opened from now on record from the
    // default source.
    void useDefaultSource(const QString& reason);
    bool onDefaultSource() const { return _settings.deviceId.isEmpty() || _onDefaultSource; }

    const AudioCaptureSettings& settings() const { return _settings; }
    // Whether any capture runs now (a sender's chain or a check).
    bool captureOpen() const { return _pipeline != nullptr || !_uses.empty(); }
    // Capture source elements alive in the process (finalised ones are not counted).
    static int liveCaptureSources();

private:
    explicit LocalAudioTrack(AudioCaptureSettings settings);
    // source ! audioconvert ! audioresample ! raw caps [! webrtcdsp] ! volume, in a bin;
    // `volume` is set to the bin's volume element.
    GstElement* makeCaptureBin(const QString& echoProbe, bool processing, GstElement*& volume);
    bool openCheckCapture();
    void releaseCheckCapture();
    void finishCheck(const std::optional<sip::MediaError>& error);
    static gboolean onBusMessage(GstBus* bus, GstMessage* message, gpointer data);
    // The DOM name of a capture failure.
    static QString errorName(const GError* error);
    // Takes every sender's chain back.
    void unplugAll();

    struct Use {
        const void* key;
        Plug plug;
        GstElement* volume; // referenced
    };

    QString _id;
    AudioCaptureSettings _settings;
    bool _enabled = true;
    std::vector<Use> _uses;
    GstElement* _pipeline = nullptr; // the check's own capture
    guint _busWatch = 0;
    bool _ended = false;
    bool _onDefaultSource = false;
    std::function<void(const std::optional<sip::MediaError>&)> _checkDone;
    std::shared_ptr<std::atomic<bool>> _checkHeard; // the check's first buffer came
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
