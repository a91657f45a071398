#pragma once

#include "sip/media/media_stream.h"
#include "sip/media/peer_connection.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Capture of the user's microphone and the choice of where remote audio plays, shaped
// like the browser's getUserMedia and setSinkId.
namespace calvoro::sip {

struct AudioTrackConstraints {
    // A capture device id as the device list gives it; empty for the system default.
    QString deviceId;
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool autoGainControl = false;
};

struct MediaStreamConstraints {
    // None: no audio asked for.
    std::optional<AudioTrackConstraints> audio;
    // Any video request. This system captures audio only, so a request with video fails
    // with "NotFoundError", as a browser on a machine without a camera does.
    bool video = false;
};

class UserMedia {
public:
    using StreamCallback =
        std::function<void(const MediaStreamPtr& stream, const std::optional<MediaError>& error)>;

    virtual ~UserMedia() = default;

    // Opens the capture. Errors: "TypeError" when neither audio nor video is asked
    // for; "NotFoundError" for a missing device (or any video request);
    // "NotAllowedError" when the sound server refuses access; "NotReadableError" when
    // the device exists but gives no audio.
    virtual void getUserMedia(const MediaStreamConstraints& constraints, StreamCallback done) = 0;

    // Plays the remote audio of every call, current and later, on this output device
    // (an id from the device list; empty for the system default).
    virtual void selectAudioOutput(const QString& deviceId, RTCVoidCallback done) = 0;
    virtual QString audioOutput() const = 0;
};

} // namespace calvoro::sip
