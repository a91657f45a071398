/*
 * Drives getMediaStream with a scripted UserMedia to pin its retries, the messages it sends and
 * how it ends. A failed or empty first attempt leads to a second one without the microphone, and
 * only a device-not-found error there leads to a third. The table runs every script twice, with
 * answers given inside the request and with answers from the event loop, and compares messages,
 * requests and result. Separate tests cover the wording of the texts, the constraints of a video
 * call and a callback that throws.
 */
#include "app/managers/media/get_media_stream.h"

#include "support/fake_peer_connection.h"
#include "support/task_probe.h"
#include "support/wait_until.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

namespace calvoro {
namespace {

using sip::MediaError;
using testing::TaskProbe;
namespace texts = media_texts;

// What one capture attempt gives.
enum class Outcome {
    Stream,
    // A stream with no tracks at all.
    StreamWithoutAudio,
    // Neither a stream nor an error. On the first attempt the capture reports this as an
    // OperationError; on the last one it ends normally with a null stream.
    None,
    NotFound,
    DevicesNotFound,
    NotAllowed,
    PermissionDenied,
    // Stands for any error the capture has no special text for.
    Other
};

// A UserMedia that answers each request with the next scripted outcome, later on the
// event loop or at once, and keeps every request.
class ScriptedUserMedia final : public sip::UserMedia {
public:
    ScriptedUserMedia(std::vector<Outcome> outcomes, bool answerAtOnce)
        : _outcomes(outcomes.begin(), outcomes.end()), _atOnce(answerAtOnce) {}

    void getUserMedia(const sip::MediaStreamConstraints& constraints, StreamCallback done) override {
        requests.push_back(constraints);
        // A request beyond the end of the script is answered with an error instead of reading an
        // empty queue, and the check on the number of requests then shows it.
        const Outcome outcome = _outcomes.empty() ? Outcome::Other : _outcomes.front();
        if (!_outcomes.empty()) _outcomes.pop_front();
        // Copies the outcome and the callback, because a later answer runs after this call has
        // returned. It also holds this, so the object must live until the timer has fired.
        auto answer = [this, outcome, done] {
            switch (outcome) {
            case Outcome::Stream:
            case Outcome::StreamWithoutAudio: {
                // Streams are numbered from the count before the push, so the first is s0 and the
                // second s1.
                auto stream = std::make_shared<sip::MediaStream>(QStringLiteral("s%1").arg(streams.size()));
                if (outcome == Outcome::Stream)
                    stream->addTrack(std::make_shared<sip::testing::FakeMediaTrack>(QStringLiteral("a"),
                                                                                    QStringLiteral("audio")));
                // Kept before the callback runs, because the callback may continue the capture at
                // once; the test later compares these very pointers with the result.
                streams.push_back(stream);
                return done(stream, std::nullopt);
            }
            case Outcome::None:
                return done(nullptr, std::nullopt);
            case Outcome::NotFound:
                return done(nullptr, MediaError{QStringLiteral("NotFoundError"), {}});
            case Outcome::DevicesNotFound:
                return done(nullptr, MediaError{QStringLiteral("DevicesNotFoundError"), {}});
            case Outcome::NotAllowed:
                return done(nullptr, MediaError{QStringLiteral("NotAllowedError"), {}});
            case Outcome::PermissionDenied:
                return done(nullptr, MediaError{QStringLiteral("PermissionDeniedError"), {}});
            case Outcome::Other:
                return done(nullptr, MediaError{QStringLiteral("NotReadableError"), QStringLiteral("busy")});
            }
        };
        // At once means that the callback runs before getUserMedia returns, so the capture must
        // cope with an answer that arrives before it has begun to wait. Otherwise the answer needs
        // a turn of the event loop.
        if (_atOnce)
            answer();
        else
            QTimer::singleShot(0, answer);
    }
    void selectAudioOutput(const QString&, sip::RTCVoidCallback done) override {
        if (done) done(std::nullopt);
    }
    QString audioOutput() const override { return {}; }

    // In order of arrival, so index 0 is the first attempt.
    std::vector<sip::MediaStreamConstraints> requests;
    std::vector<sip::MediaStreamPtr> streams;

private:
    std::deque<Outcome> _outcomes;
    bool _atOnce;
};

// Pairs the text with the error's name so that one comparison of vectors checks wording, order and
// error together.
struct Message {
    QString text;
    QString errorName; // empty without an error
    bool operator==(const Message&) const = default;
};
// Lets a failed comparison print readable text; googletest finds it by the type's namespace.
void PrintTo(const Message& m, std::ostream* os) {
    *os << m.text.toStdString() << (m.errorName.isEmpty() ? "" : " [" + m.errorName.toStdString() + "]");
}

// Null and Fails are different endings: Null is a task that completes with a null stream, Fails
// one that ends with a MediaCaptureError.
enum class Result { FirstStream, LastStream, Null, Fails };

struct Case {
    const char* name;
    std::vector<Outcome> outcomes;
    std::vector<Message> messages;
    Result result;
    QString failureName; // for Fails
    // The exact number of requests expected, so both a missing retry and one too many fail the
    // case.
    int attempts;
};

// The bool is the answerAtOnce of the scripted media.
class GetMediaStreamTableTest : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(GetMediaStreamTableTest, MessagesInOrderAndTheOutcome) {
    const auto& [c, atOnce] = GetParam();
    // The media and the messages are declared before the probe, so they outlive the task that
    // refers to them.
    ScriptedUserMedia media(c.outcomes, atOnce);
    std::vector<Message> messages;
    TaskProbe<sip::MediaStreamPtr> probe(
        getMediaStream(media, true, [&](const QString& text, const std::optional<MediaError>& error) {
            messages.push_back({text, error ? error->name : QString()});
        }));
    ASSERT_TRUE(testing::waitUntil([&] { return probe.done(); }, 5000));
    EXPECT_EQ(messages, c.messages);
    ASSERT_EQ(static_cast<int>(media.requests.size()), c.attempts);
    // Only the first attempt asks for the microphone; a voice call never asks for video.
    for (std::size_t i = 0; i < media.requests.size(); ++i) {
        // An audio constraint without a value means that the microphone is not asked for.
        EXPECT_EQ(media.requests[i].audio.has_value(), i == 0) << "attempt " << i;
        EXPECT_FALSE(media.requests[i].video);
    }
    switch (c.result) {
    case Result::FirstStream:
    case Result::LastStream:
        ASSERT_FALSE(probe.failed());
        // Guards front() and back(), which must not be called on an empty vector.
        ASSERT_FALSE(media.streams.empty());
        EXPECT_EQ(probe.value(),
                  c.result == Result::FirstStream ? media.streams.front() : media.streams.back());
        break;
    case Result::Null:
        ASSERT_FALSE(probe.failed());
        EXPECT_EQ(probe.value(), nullptr);
        break;
    case Result::Fails:
        ASSERT_TRUE(probe.failed());
        // The error kept by the probe has to be rethrown to reach its name. It must be the last
        // attempt's error: NotFoundThenRefused expects NotAllowedError, not the NotFoundError of
        // the first two.
        try {
            std::rethrow_exception(probe.error());
        } catch (const MediaCaptureError& error) {
            EXPECT_EQ(error.error().name, c.failureName);
        }
        break;
    }
}

const QString kRetry = texts::kRetryWithoutMicrophone;

// Twelve scripts times two ways of answering give 24 tests. In NotFoundThenStream the first
// failure sends the retry text with NotFoundError, the second sends the not-found text without an
// error, and the third attempt gives the stream with no further message. The text about a missing
// audio track belongs to the first attempt only, since the later ones did not ask for audio. When
// no stream comes in the end, the no-final-stream text is the last message, whether the result is
// null or an error.
INSTANTIATE_TEST_SUITE_P(
    Attempts, GetMediaStreamTableTest,
    ::testing::Combine(
        ::testing::Values(
            Case{"Stream", {Outcome::Stream}, {}, Result::FirstStream, {}, 1},
            Case{"WithoutAudio",
                 {Outcome::StreamWithoutAudio},
                 {{texts::kNoAudioTrack, {}}},
                 Result::FirstStream,
                 {},
                 1},
            Case{"NoneThenStream",
                 {Outcome::None, Outcome::StreamWithoutAudio},
                 {{kRetry, "OperationError"}},
                 Result::LastStream,
                 {},
                 2},
            Case{"RefusedThenStream",
                 {Outcome::NotAllowed, Outcome::StreamWithoutAudio},
                 {{kRetry, "NotAllowedError"}},
                 Result::LastStream,
                 {},
                 2},
            Case{"NoneTwice",
                 {Outcome::None, Outcome::None},
                 {{kRetry, "OperationError"}, {texts::kNoFinalStream, {}}},
                 Result::Null,
                 {},
                 2},
            Case{"NotFoundThenStream",
                 {Outcome::NotFound, Outcome::NotFound, Outcome::StreamWithoutAudio},
                 {{kRetry, "NotFoundError"}, {texts::kNotFound, {}}},
                 Result::LastStream,
                 {},
                 3},
            Case{"DevicesNotFoundThenNone",
                 {Outcome::Other, Outcome::DevicesNotFound, Outcome::None},
                 {{kRetry, "NotReadableError"}, {texts::kNotFound, {}}, {texts::kNoFinalStream, {}}},
                 Result::Null,
                 {},
                 3},
            Case{"NotFoundThreeTimes",
                 {Outcome::NotFound, Outcome::NotFound, Outcome::NotFound},
                 {{kRetry, "NotFoundError"}, {texts::kNotFound, {}}, {texts::kNoFinalStream, {}}},
                 Result::Fails,
                 "NotFoundError",
                 3},
            Case{"NotFoundThenRefused",
                 {Outcome::NotFound, Outcome::NotFound, Outcome::NotAllowed},
                 {{kRetry, "NotFoundError"}, {texts::kNotFound, {}}, {texts::kNoFinalStream, {}}},
                 Result::Fails,
                 "NotAllowedError",
                 3},
            Case{"RefusedTwice",
                 {Outcome::NotAllowed, Outcome::NotAllowed},
                 {{kRetry, "NotAllowedError"}, {texts::kPermissionDenied, {}}, {texts::kNoFinalStream, {}}},
                 Result::Fails,
                 "NotAllowedError",
                 2},
            Case{"PermissionDeniedSecond",
                 {Outcome::Other, Outcome::PermissionDenied},
                 {{kRetry, "NotReadableError"}, {texts::kPermissionDenied, {}}, {texts::kNoFinalStream, {}}},
                 Result::Fails,
                 "PermissionDeniedError",
                 2},
            Case{"OtherTwice",
                 {Outcome::Other, Outcome::Other},
                 {{kRetry, "NotReadableError"},
                  {texts::kUnexpected, "NotReadableError"},
                  {texts::kNoFinalStream, {}}},
                 Result::Fails,
                 "NotReadableError",
                 2}),
        ::testing::Bool()),
    [](const auto& info) {
        // The suffix keeps the two runs of a script apart, since test names must be unique:
        // Stream_AtOnce and Stream_Later.
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_AtOnce" : "_Later");
    });

// The table compares against the same constants the capture uses, so it would not notice a changed
// wording; the literals here do.
TEST(GetMediaStreamTest, TheSixTextsAsUsersReadThem) {
    EXPECT_EQ(texts::kNoAudioTrack,
              QStringLiteral("Aucune piste audio détectée. L'appel se poursuivra sans microphone."));
    EXPECT_EQ(
        texts::kRetryWithoutMicrophone,
        QStringLiteral("Erreur lors de la capture des médias. Tentative de poursuite sans microphone."));
    EXPECT_EQ(texts::kNotFound, QStringLiteral("Microphone ou caméra introuvable."));
    EXPECT_EQ(texts::kPermissionDenied,
              QStringLiteral("Permissions refusées pour accéder au microphone ou à la caméra."));
    EXPECT_EQ(texts::kUnexpected, QStringLiteral("Erreur inattendue lors de la capture des médias"));
    EXPECT_EQ(texts::kNoFinalStream, QStringLiteral("Aucun flux média final obtenu."));
}

TEST(GetMediaStreamTest, AVideoCallAsksForTheUserFacingCameraOnEveryAttempt) {
    // The argument true means a voice call, for which the video key is absent and not merely
    // false.
    EXPECT_EQ(mediaConstraints(true), (QJsonObject{{"audio", true}}));
    EXPECT_EQ(
        mediaConstraints(false),
        (QJsonObject{{"audio", true},
                     {"video", QJsonObject{{"width", 1280}, {"height", 720}, {"facingMode", "user"}}}}));
    // Two not-found errors are what it takes to reach the third attempt, so all three requests can
    // be examined.
    ScriptedUserMedia media({Outcome::NotFound, Outcome::NotFound, Outcome::Stream}, false);
    // Passes an empty callback although two failures have messages to send, so the capture must
    // also work when nobody listens.
    TaskProbe<sip::MediaStreamPtr> probe(getMediaStream(media, false, {}));
    ASSERT_TRUE(testing::waitUntil([&] { return probe.done(); }, 5000));
    ASSERT_EQ(media.requests.size(), 3u);
    for (const auto& request : media.requests)
        EXPECT_TRUE(request.video);
    // Dropping the microphone on the retry must leave the camera in the request, as the loop above
    // shows for every attempt.
    EXPECT_TRUE(media.requests[0].audio.has_value());
    EXPECT_FALSE(media.requests[1].audio.has_value());
}

TEST(GetMediaStreamTest, ACallbackThatThrowsDoesNotStopTheCapture) {
    // The first outcome has to fail, because only then is a message sent and the callback given a
    // chance to throw. The exception must be contained, so that the second attempt still runs and
    // its stream becomes the result.
    ScriptedUserMedia media({Outcome::Other, Outcome::StreamWithoutAudio}, true);
    TaskProbe<sip::MediaStreamPtr> probe(
        getMediaStream(media, true, [](const QString&, const std::optional<MediaError>&) {
            throw std::runtime_error("screen gone");
        }));
    ASSERT_TRUE(testing::waitUntil([&] { return probe.done(); }, 5000));
    ASSERT_FALSE(probe.failed());
    EXPECT_EQ(probe.value(), media.streams.front());
}

} // namespace
} // namespace calvoro
