/*
 * Runs getMediaStream through the real WebRTC engine against a PulseAudio server started for each
 * test, once with the server up and once after stopping it. capture() starts a voice call's
 * request, waits for its task to finish and records what the user would be told. Each callback
 * adds one entry to messages and one to errors, so the same index in both lists belongs to the
 * same message.
 */
#include "app/managers/media/get_media_stream.h"
#include "platform/webrtc/webrtc_engine.h"

#include "support/pulse_fixture.h"
#include "support/task_probe.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <vector>

namespace calvoro {
namespace {

using testing::PulseFixture;
using testing::TaskProbe;
namespace texts = media_texts;

// The capture through the WebRTC layer on a PulseAudio of the test's own.
class GetMediaStreamOnPulseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pulse.start()) << pulse.error().toStdString(); }

    std::unique_ptr<TaskProbe<sip::MediaStreamPtr>> capture() {
        // The callback writes into the fixture, so the probe must not outlive it; the tests hold
        // it in a local variable.
        auto probe = std::make_unique<TaskProbe<sip::MediaStreamPtr>>(getMediaStream(
            engine, true, [this](const QString& text, const std::optional<sip::MediaError>& error) {
                messages.push_back(text);
                errors.push_back(error ? error->name : QString());
            }));
        // This only records a timeout, so the tests assert done() again before they read a value
        // or an error.
        EXPECT_TRUE(testing::waitUntil([&] { return probe->done(); }, 20000));
        return probe;
    }

    // Members are destroyed in reverse order, so the engine goes before the sound server it uses.
    PulseFixture pulse;
    platform::WebRtcEngine engine;
    QStringList messages;
    QStringList errors;
};

TEST_F(GetMediaStreamOnPulseTest, TheMicrophoneGivesOneLiveAudioTrackAndNoMessage) {
    auto probe = capture();
    ASSERT_TRUE(probe->done());
    ASSERT_FALSE(probe->failed());
    const sip::MediaStreamPtr stream = probe->value();
    ASSERT_NE(stream, nullptr);
    const auto tracks = stream->getAudioTracks();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->readyState(), QStringLiteral("live"));
    EXPECT_TRUE(stream->getVideoTracks().empty());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    // Ends the live track while the engine and the server still exist.
    tracks[0]->stop();
}

TEST_F(GetMediaStreamOnPulseTest, WithTheSoundServerStoppedTheUserReadsWhyAndTheCallGetsNoStream) {
    // SetUp has already started the server, so it is stopped here before the capture begins.
    ASSERT_TRUE(pulse.stop());
    auto probe = capture();
    ASSERT_TRUE(probe->done());
    ASSERT_TRUE(probe->failed());
    // The microphone fails; the retry without it asks for nothing, which the layer
    // refuses as a type error: an unexpected failure, told as such.
    EXPECT_EQ(messages,
              (QStringList{texts::kRetryWithoutMicrophone, texts::kUnexpected, texts::kNoFinalStream}));
    ASSERT_EQ(errors.size(), 3);
    // The first error's name comes from the audio layer, so it only has to be present.
    EXPECT_FALSE(errors[0].isEmpty());
    EXPECT_EQ(errors[1], QStringLiteral("TypeError"));
    // Rethrowing gives access to the typed error; an exception of another type leaves the test and
    // fails it.
    try {
        std::rethrow_exception(probe->error());
    } catch (const MediaCaptureError& error) {
        EXPECT_EQ(error.error().name, QStringLiteral("TypeError"));
    }
}

} // namespace
} // namespace calvoro
