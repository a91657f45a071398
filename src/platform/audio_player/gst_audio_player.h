#pragma once

#include "platform/audio_player/audio_player.h"
#include "platform/audio_player/pending_result.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;

namespace calvoro {

// AudioPlayer over GStreamer for local files (the call sounds): the program loads
// GStreamer for the calls' media anyway, so a sound costs a pipeline, not a second
// media library. One pipeline per loaded source (filesrc ! decodebin ! audioconvert !
// audioresample ! sink), torn down on stop, at the end and on an error, so no stream
// stays open on the sound server while nothing plays. The bus is watched on the main
// thread (Qt's GLib dispatcher), and events come in the pipeline's order.
//
// Only files are played: a network address is refused, and header fields are not
// used.
class GstAudioPlayer final : public QObject, public AudioPlayer {
public:
    struct Options {
        // The sink's factory; autoaudiosink (the system's default output) when empty.
        QString sink;
    };

    explicit GstAudioPlayer(Options options);
    GstAudioPlayer() : GstAudioPlayer(Options{}) {}
    ~GstAudioPlayer() override;

    QCoro::Task<bool> open(const QString& source, const QList<Header>& headers = {}) override;
    void setLoop(bool loop) override { _loop = loop; }
    QCoro::Task<bool> play() override;
    QCoro::Task<bool> pause() override;
    QCoro::Task<bool> seek(double seconds) override;
    std::optional<double> position() const override;
    std::optional<double> duration() const override;
    QCoro::Task<bool> stop() override;
    QCoro::Task<> release() override;
    void setEventHandler(std::function<void(const Event&)> handler) override {
        _handler = std::move(handler);
    }

    // False when GStreamer could not start (or after release()).
    bool isValid() const { return _usable; }
    // Whether the source repeats; for tests and diagnostics.
    bool loops() const { return _loop; }

private:
    // The preroll of a load, awaited by open() and play(); settled from the bus.
    using Load = std::shared_ptr<PendingResult>;

    Load _load();
    void _settle(bool ok);
    void _teardown();
    static int _onBusMessage(GstBus* bus, GstMessage* message, void* data);
    void _handle(GstMessage* message);
    void _fail(const QString& message);
    void _emit(EventType type, const QString& message = {});

    Options _options;
    bool _usable = false;
    std::function<void(const Event&)> _handler;

    QString _path;
    bool _loop = false;
    GstElement* _pipeline = nullptr;
    unsigned _busWatch = 0;
    Load _pendingLoad;
    bool _loaded = false;
    bool _wantPlaying = false;
    bool _playingAnnounced = false;
    // Known once a query answers (an MP3's only after its first frames).
    mutable std::optional<double> _duration;
    QTimer _positionTicks;
    // A load that neither prerolls nor fails in this time fails: decodebin can lose a
    // demuxer's error on a corrupt file, and a sound must never wait for good.
    QTimer _loadBound;
};

} // namespace calvoro
