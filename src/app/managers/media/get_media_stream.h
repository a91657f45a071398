#pragma once

#include "base/errors.h"
#include "sip/media/media_stream.h"
#include "sip/media/user_media.h"

#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <stdexcept>

// The local capture stream a call sends: the microphone (and the camera for a video
// call) through the WebRTC layer's capture, with a retry without the microphone, and
// every problem told to the caller in the French texts it shows to the user.
namespace calvoro {

// getMediaStream's failure: the capture error of its last attempt.
class MediaCaptureError : public StackErrorOf<std::runtime_error> {
public:
    explicit MediaCaptureError(sip::MediaError error)
        : StackErrorOf(error.toString()), _error(std::move(error)) {}
    const sip::MediaError& error() const { return _error; }

private:
    sip::MediaError _error;
};

namespace media_texts {
inline const QString kNoAudioTrack =
    QStringLiteral("Aucune piste audio détectée. L'appel se poursuivra sans microphone.");
inline const QString kRetryWithoutMicrophone =
    QStringLiteral("Erreur lors de la capture des médias. Tentative de poursuite sans microphone.");
inline const QString kNotFound = QStringLiteral("Microphone ou caméra introuvable.");
inline const QString kPermissionDenied =
    QStringLiteral("Permissions refusées pour accéder au microphone ou à la caméra.");
inline const QString kUnexpected = QStringLiteral("Erreur inattendue lors de la capture des médias");
inline const QString kNoFinalStream = QStringLiteral("Aucun flux média final obtenu.");
} // namespace media_texts

// A message for the user and, with some messages, the capture error behind it.
using MediaStreamErrorCallback =
    std::function<void(const QString& message, const std::optional<sip::MediaError>& error)>;

// The capture request as the browser-shaped API writes it: {"audio": true} for a voice
// call, with "video": {"width": 1280, "height": 720, "facingMode": "user"} otherwise.
QJsonObject mediaConstraints(bool voiceOnly);
// That request for the WebRTC layer: "audio" true asks for the default microphone, a
// "video" entry for a camera (which this system does not have).
sip::MediaStreamConstraints toMediaStreamConstraints(const QJsonObject& constraints);

// Opens the capture through `userMedia` (which must outlive the task): the stream, or
// null when the last attempt gave none; fails with MediaCaptureError when the capture
// is refused (or fails in another way than a missing device). At most three attempts;
// only the first asks for the microphone. `onError` may be empty.
QCoro::Task<sip::MediaStreamPtr> getMediaStream(sip::UserMedia& userMedia, bool voiceOnly,
                                                MediaStreamErrorCallback onError);

} // namespace calvoro
