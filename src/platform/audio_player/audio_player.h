#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <utility>

// One sound at a time from a local file or an HTTPS address: the call sounds and the
// voice-message player. Every operation runs on the main thread; the back end's events
// are queued to it and delivered in order. An operation that fails completes with
// false (and an Error event says why); none throws.
namespace calvoro {

class AudioPlayer {
public:
    enum class EventType {
        Loaded,  // the source is open; duration() is known when the source says it
        Playing, // playback started or resumed
        Paused,
        Position, // position() moved (at most a few times a second)
        Ended,    // played to its end (not sent for a stop or a release)
        Error,    // the source could not be opened or played; `message` says why
    };
    struct Event {
        EventType type = EventType::Loaded;
        QString message;
    };
    // One request header field: name and value. A value may hold commas.
    using Header = std::pair<QByteArray, QByteArray>;

    virtual ~AudioPlayer() = default;

    // Opens `source` (a file path or an https:// address, sent with `headers`);
    // completes true once loaded, false when it cannot be opened.
    virtual QCoro::Task<bool> open(const QString& source, const QList<Header>& headers = {}) = 0;
    // Repeat the whole source without end.
    virtual void setLoop(bool loop) = 0;
    virtual QCoro::Task<bool> play() = 0;
    virtual QCoro::Task<bool> pause() = 0;
    virtual QCoro::Task<bool> seek(double seconds) = 0;
    virtual std::optional<double> position() const = 0;
    virtual std::optional<double> duration() const = 0;
    // Stops playback; the source stays loaded until release().
    virtual QCoro::Task<bool> stop() = 0;
    // Frees the back end's resources; the player does nothing afterwards.
    virtual QCoro::Task<> release() = 0;

    virtual void setEventHandler(std::function<void(const Event&)> handler) = 0;
};

} // namespace calvoro
