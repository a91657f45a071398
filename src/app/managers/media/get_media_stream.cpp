/*
 * Obtains a call's local media stream and falls back to trying without the microphone when the
 * first attempt fails. getMediaStream keeps the constraints as JSON and changes them between
 * attempts; each attempt converts them anew and waits in a CaptureAwaiter, which hands back a
 * Capture. Problems go through one report function to the log and the caller's callback. The end
 * is a stream, a MediaCaptureError, or a null stream.
 */
#include "app/managers/media/get_media_stream.h"

#include "base/log.h"

#include <coroutine>
#include <memory>

namespace calvoro {

namespace {

struct Capture {
    sip::MediaStreamPtr stream;
    std::optional<sip::MediaError> error;
};

// Awaits one getUserMedia call, whether it answers at once or later. Its state sits
// behind a pointer, as the coroutine may copy the awaiter.
class CaptureAwaiter {
public:
    CaptureAwaiter(sip::UserMedia& media, sip::MediaStreamConstraints constraints)
        : _media(&media), _constraints(std::move(constraints)), _state(std::make_shared<State>()) {}

    bool await_ready() const noexcept { return false; }
    // Returning false lets the coroutine continue without suspending. inCall tells the callback
    // that getUserMedia has not returned yet, when resuming would run the coroutine in the middle
    // of this function. The flags are plain bools, so the answer has to come on the calling
    // thread.
    bool await_suspend(std::coroutine_handle<> waiter) {
        _state->waiter = waiter;
        _state->inCall = true;
        // The callback holds its own share of the state, so a late answer still finds it after the
        // awaiter is gone.
        _media->getUserMedia(_constraints, [state = _state](const sip::MediaStreamPtr& stream,
                                                            const std::optional<sip::MediaError>& error) {
            if (state->done) return; // a second answer to one request is ignored
            state->done = true;
            state->result = Capture{stream, error};
            // Answered at once, inCall is still true and nothing is resumed; answered later, it is
            // false and the waiting coroutine goes on from here.
            if (!state->inCall) state->waiter.resume();
        });
        _state->inCall = false;
        return !_state->done; // answered at once: go on without suspending
    }
    Capture await_resume() const { return _state->result; }

private:
    struct State {
        bool done = false;
        bool inCall = false;
        Capture result;
        std::coroutine_handle<> waiter;
    };
    sip::UserMedia* _media;
    sip::MediaStreamConstraints _constraints;
    std::shared_ptr<State> _state;
};

CaptureAwaiter capture(sip::UserMedia& media, const QJsonObject& constraints) {
    return CaptureAwaiter(media, toMediaStreamConstraints(constraints));
}

// A stream that comes with an error counts as a failure.
bool isAnswered(const Capture& result) {
    return result.stream && !result.error;
}

// A failed attempt's error; an attempt that gave neither a stream nor an error
// counts as a failure too.
sip::MediaError failureOf(const Capture& result) {
    return result.error.value_or(
        sip::MediaError{QStringLiteral("OperationError"), QStringLiteral("the capture gave no stream")});
}

} // namespace

QJsonObject mediaConstraints(bool voiceOnly) {
    QJsonObject constraints{{QStringLiteral("audio"), true}};
    if (!voiceOnly)
        constraints.insert(QStringLiteral("video"),
                           QJsonObject{{QStringLiteral("width"), 1280},
                                       {QStringLiteral("height"), 720},
                                       {QStringLiteral("facingMode"), QStringLiteral("user")}});
    return constraints;
}

sip::MediaStreamConstraints toMediaStreamConstraints(const QJsonObject& constraints) {
    sip::MediaStreamConstraints out;
    // toBool gives false for anything but a JSON true, so an object here would mean no audio.
    if (constraints.value(QStringLiteral("audio")).toBool()) out.audio = sip::AudioTrackConstraints{};
    const QJsonValue video = constraints.value(QStringLiteral("video"));
    // Video may be an object or a bool. Only whether it is wanted is passed on, not the size or
    // facing mode.
    out.video = video.isObject() || video.toBool();
    return out;
}

QCoro::Task<sip::MediaStreamPtr> getMediaStream(sip::UserMedia& userMedia, bool voiceOnly,
                                                MediaStreamErrorCallback onError) {
    // onError is a coroutine parameter and lives in its frame, so the reference holds across the
    // suspensions.
    const auto report = [&onError](const QString& message, const std::optional<sip::MediaError>& error) {
        Log::debug(logcat::media(),
                   QStringLiteral("media stream: ") + message +
                       (error ? QStringLiteral(" (") + error->toString() + QStringLiteral(")") : QString()));
        if (!onError) return;
        // An exception from the callback must not end the capture, as a further attempt may follow
        // the report.
        try {
            onError(message, error);
        } catch (const std::exception& e) {
            Log::warning(logcat::media(), QStringLiteral("media stream: the error callback threw: ") +
                                              QString::fromUtf8(e.what()));
        }
    };
    QJsonObject constraints = mediaConstraints(voiceOnly);

    const Capture first = co_await capture(userMedia, constraints);
    if (isAnswered(first)) {
        // A stream without sound is reported but still returned.
        if (first.stream->getAudioTracks().empty()) report(media_texts::kNoAudioTrack, std::nullopt);
        co_return first.stream;
    }
    report(media_texts::kRetryWithoutMicrophone, failureOf(first));
    constraints.insert(QStringLiteral("audio"), false);

    Capture last = co_await capture(userMedia, constraints);
    if (last.error) {
        const sip::MediaError error = *last.error;
        const QString text = error.toString();
        if (text.contains(QLatin1String("NotFoundError")) ||
            text.contains(QLatin1String("DevicesNotFoundError"))) {
            report(media_texts::kNotFound, std::nullopt);
            constraints.insert(QStringLiteral("audio"), false);
            // The last attempt. Its error is not sorted by kind; the tests after this block handle
            // the outcome.
            last = co_await capture(userMedia, constraints);
        } else {
            if (text.contains(QLatin1String("NotAllowedError")) ||
                text.contains(QLatin1String("PermissionDeniedError")))
                report(media_texts::kPermissionDenied, std::nullopt);
            else
                report(media_texts::kUnexpected, error);
            report(media_texts::kNoFinalStream, std::nullopt);
            // Carries the second attempt's error; the first one went only to the report.
            throw MediaCaptureError(error);
        }
    }
    if (isAnswered(last)) co_return last.stream;
    report(media_texts::kNoFinalStream, std::nullopt);
    if (last.error) throw MediaCaptureError(*last.error);
    // Reached when the last attempt gave neither a stream nor an error, so callers must expect a
    // null stream.
    co_return sip::MediaStreamPtr();
}

} // namespace calvoro
