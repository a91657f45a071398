#pragma once

#include <QString>

#include <algorithm>
#include <memory>
#include <vector>

// Media streams and tracks as the call sessions see them, shaped like the browser's
// MediaStream API. The platform layer implements the tracks; nothing here knows how
// audio is captured or played.
namespace calvoro::sip {

// A failure of a media call, named as browsers name them ("NotFoundError",
// "NotAllowedError", "TypeError", "InvalidStateError", "OperationError", ...), so
// callers that match on the name behave as they would against a browser.
struct MediaError {
    QString name;
    QString message;

    // "<name>: <message>", the text callers search for the name in.
    QString toString() const { return message.isEmpty() ? name : name + QStringLiteral(": ") + message; }
};

// One source of media. Local tracks come from getUserMedia; remote tracks are made
// by a peer connection when the far side's media arrives.
class MediaStreamTrack {
public:
    virtual ~MediaStreamTrack() = default;

    virtual QString id() const = 0;
    // "audio" or "video".
    virtual QString kind() const = 0;
    // The capture device's description (or a fixed text for a test tone or a
    // remote track).
    virtual QString label() const = 0;
    // The capture device id this track reads from; empty for the system default
    // and for remote tracks.
    virtual QString deviceId() const = 0;

    // A disabled local track still sends, but silence, as browsers do, so the far
    // side sees no gap in the media. A disabled remote track plays silence.
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;

    // "live" until stop() (or, for a remote track, until its peer connection
    // closes), then "ended" for good.
    virtual QString readyState() const = 0;
    // Ends the track and releases its capture device at once. Safe to repeat.
    virtual void stop() = 0;
};

using MediaStreamTrackPtr = std::shared_ptr<MediaStreamTrack>;

// A group of tracks. Streams hold their tracks by shared pointer, so a track can be
// in several streams and in senders at the same time.
class MediaStream {
public:
    explicit MediaStream(QString id) : _id(std::move(id)) {}

    QString id() const { return _id; }
    const std::vector<MediaStreamTrackPtr>& getTracks() const { return _tracks; }
    std::vector<MediaStreamTrackPtr> getAudioTracks() const { return tracksOfKind(QStringLiteral("audio")); }
    std::vector<MediaStreamTrackPtr> getVideoTracks() const { return tracksOfKind(QStringLiteral("video")); }

    // Adding a track that is already in the stream, or removing one that is not,
    // does nothing.
    void addTrack(const MediaStreamTrackPtr& track) {
        if (track && std::find(_tracks.begin(), _tracks.end(), track) == _tracks.end())
            _tracks.push_back(track);
    }
    void removeTrack(const MediaStreamTrackPtr& track) {
        _tracks.erase(std::remove(_tracks.begin(), _tracks.end(), track), _tracks.end());
    }

private:
    std::vector<MediaStreamTrackPtr> tracksOfKind(const QString& kind) const {
        std::vector<MediaStreamTrackPtr> out;
        for (const auto& t : _tracks)
            if (t->kind() == kind) out.push_back(t);
        return out;
    }

    QString _id;
    std::vector<MediaStreamTrackPtr> _tracks;
};

using MediaStreamPtr = std::shared_ptr<MediaStream>;

} // namespace calvoro::sip
