// What both players promise for a local file, on a PulseAudio of the test's own:
// GStreamer's (the call sounds) and libmpv's (the voice messages).
#include "platform/audio_player/gst_audio_player.h"
#include "platform/audio_player/mpv_audio_player.h"

#include "support/pulse_fixture.h"
#include "support/wait_until.h"

#include "platform/audio_player/player_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace calvoro {
namespace {

using testing::await;
using testing::PulseFixture;
using testing::soundPath;
using testing::waitUntil;
using EventType = AudioPlayer::EventType;

// The folder is passed to each maker, though only the Mpv one uses it. The name becomes part of
// the test names, so it must keep to letters, digits and underscores.
struct PlayerKind {
    const char* name;
    std::function<std::unique_ptr<AudioPlayer>(const QString& folder)> make;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PlayerKind; failures then show the name instead of raw bytes.
void PrintTo(const PlayerKind& kind, std::ostream* out) {
    *out << kind.name;
}

const PlayerKind kPlayers[] = {
    {"GStreamer", [](const QString&) { return std::make_unique<GstAudioPlayer>(); }},
    {"Mpv",
     [](const QString& folder) {
         return std::make_unique<MpvAudioPlayer>(MpvAudioPlayer::Options{folder, QStringLiteral("pulse")});
     }},
};

class AudioPlayersTest : public ::testing::TestWithParam<PlayerKind> {
protected:
    // libmpv refuses to create a player unless the numeric locale is "C", and a Qt application
    // object may have set it from the environment.
    static void SetUpTestSuite() { std::setlocale(LC_NUMERIC, "C"); }

    void SetUp() override {
        ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
        ASSERT_TRUE(folder.isValid());
        player = GetParam().make(folder.path());
        player->setEventHandler([this](const AudioPlayer::Event& event) {
            // Position reports come in a number that depends on timing; leaving them out lets the
            // tests compare the whole event list exactly.
            if (event.type == EventType::Position) return;
            events.push_back(event.type);
            if (event.type == EventType::Error) errors.append(event.message);
        });
    }

    int sinkInputCount() {
        const auto inputs = pulse.sinkInputs();
        // A failed query gives -1, which matches neither the 0 nor the 1 the tests wait for, so it
        // is not mistaken for silence.
        return inputs ? static_cast<int>(inputs->size()) : -1;
    }
    int count(EventType type) const {
        return static_cast<int>(std::count(events.begin(), events.end(), type));
    }
    bool saw(EventType type) const { return count(type) > 0; }
    std::string errorText() const { return errors.join(QLatin1Char('\n')).toStdString(); }

    // Plays the hang-up sound once to its end and checks the events and the stream.
    void playsToItsEnd() {
        // Events of earlier steps would break the exact comparison below, as this also runs after
        // failed opens.
        events.clear();
        ASSERT_EQ(await(player->open(soundPath("hangup_sound.mp3"))), true) << errorText();
        ASSERT_EQ(await(player->play()), true);
        // The stream has to be looked for before waiting for the end, since it is expected to
        // vanish afterwards.
        EXPECT_TRUE(waitUntil([&] { return sinkInputCount() == 1; }));
        ASSERT_TRUE(waitUntil([&] { return saw(EventType::Ended); })) << errorText();
        EXPECT_EQ(events, (std::vector<EventType>{EventType::Loaded, EventType::Playing, EventType::Ended}));
        EXPECT_TRUE(waitUntil([&] { return sinkInputCount() == 0; }));
    }

    PulseFixture pulse;
    QTemporaryDir folder;
    std::unique_ptr<AudioPlayer> player;
    std::vector<EventType> events;
    QStringList errors;
};

TEST_P(AudioPlayersTest, AFilePlaysOnceToItsEnd) {
    // An ASSERT inside the helper only leaves the helper; this wrapper makes the test itself stop
    // as well.
    ASSERT_NO_FATAL_FAILURE(playsToItsEnd());
    EXPECT_TRUE(errors.isEmpty()) << errorText();
}

TEST_P(AudioPlayersTest, ALoopStartsAgainUntilStoppedAndPlaysAgainAfterTheStop) {
    player->setLoop(true);
    ASSERT_EQ(await(player->open(soundPath("outgoing_call.ogg"))), true) << errorText();
    ASSERT_TRUE(player->duration().has_value());
    EXPECT_NEAR(*player->duration(), 4.0, 0.1);
    ASSERT_EQ(await(player->play()), true);
    ASSERT_TRUE(waitUntil([&] { return saw(EventType::Playing); }));
    // Near the end of the 4 s cadence, then past it: back at the start, not ended.
    ASSERT_EQ(await(player->seek(3.5)), true);
    // A missing position counts as 0 here and as 4 in the next wait, so neither wait can pass
    // without a real reading. A run from 3.5 past 4.0 to 0.2 satisfies the first, then the second.
    EXPECT_TRUE(waitUntil([&] { return player->position().value_or(0) >= 3.5; }));
    EXPECT_TRUE(waitUntil([&] { return player->position().value_or(4) < 1.0; }));
    EXPECT_FALSE(saw(EventType::Ended));
    // Going round the loop must not announce Playing again; the second one comes only from the
    // play after the stop.
    EXPECT_EQ(count(EventType::Playing), 1);
    EXPECT_EQ(sinkInputCount(), 1);

    ASSERT_EQ(await(player->stop()), true);
    EXPECT_TRUE(waitUntil([&] { return sinkInputCount() == 0; }));
    // Played without another open: a stop ends the stream but keeps the file loaded.
    ASSERT_EQ(await(player->play()), true);
    EXPECT_TRUE(waitUntil([&] { return count(EventType::Playing) == 2; }));
    EXPECT_TRUE(waitUntil([&] { return sinkInputCount() == 1; }));
    EXPECT_FALSE(saw(EventType::Ended));
    EXPECT_TRUE(errors.isEmpty()) << errorText();
}

TEST_P(AudioPlayersTest, AMissingOrCorruptFileGivesAnErrorAndThePlayerStillPlaysTheNext) {
    QFile corrupt(folder.filePath(QStringLiteral("corrupt.ogg")));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    // The file starts with the Ogg page marker, so it looks like Ogg at first and fails only when
    // read further. The filler is the same on every run: 0, 138, 25 and so on, as 7919 % 251 is
    // 138 and 15838 % 251 is 25.
    QByteArray bytes("OggS");
    for (int i = 0; i < 8192; ++i)
        bytes.append(static_cast<char>((i * 7919) % 251));
    corrupt.write(bytes);
    // Closing writes out what is still buffered, so the player finds the whole file.
    corrupt.close();
    for (const QString& path : {folder.filePath(QStringLiteral("none.ogg")), corrupt.fileName()}) {
        SCOPED_TRACE(path.toStdString());
        events.clear();
        errors.clear();
        EXPECT_EQ(await(player->open(path)), false);
        // Exactly one Error and no Loaded: a failure is reported once, both as an event and as the
        // result of open.
        EXPECT_EQ(events, std::vector<EventType>{EventType::Error});
        // value(0) gives an empty string when the list is empty, so a missing error fails the
        // check instead of reading out of range.
        EXPECT_FALSE(errors.value(0).isEmpty());
        EXPECT_EQ(await(player->play()), false);
        EXPECT_FALSE(saw(EventType::Playing));
        EXPECT_EQ(sinkInputCount(), 0);
    }
    // The same player is used after both failures, without being made anew.
    ASSERT_NO_FATAL_FAILURE(playsToItsEnd());
}

TEST_P(AudioPlayersTest, AfterReleaseNothingPlaysOrIsHeard) {
    // A looping sound does not end by itself, so the stream can only disappear because of the
    // release.
    player->setLoop(true);
    ASSERT_EQ(await(player->open(soundPath("outgoing_call.ogg"))), true) << errorText();
    ASSERT_EQ(await(player->play()), true);
    ASSERT_TRUE(waitUntil([&] { return sinkInputCount() == 1; }));
    ASSERT_TRUE(await(player->release()));
    EXPECT_TRUE(waitUntil([&] { return sinkInputCount() == 0; }));
    // Drops the Playing from before the release, so the checks below see only what comes after it.
    events.clear();
    EXPECT_EQ(await(player->play()), false);
    EXPECT_EQ(await(player->pause()), false);
    EXPECT_EQ(await(player->seek(1.0)), false);
    EXPECT_EQ(await(player->stop()), false);
    testing::spinFor(300);
    EXPECT_FALSE(saw(EventType::Playing));
    EXPECT_FALSE(saw(EventType::Ended));
    EXPECT_EQ(sinkInputCount(), 0);
}

// The generator puts the player's name at the end of each test name, as in
// Players/AudioPlayersTest.AFilePlaysOnceToItsEnd/Mpv.
INSTANTIATE_TEST_SUITE_P(Players, AudioPlayersTest, ::testing::ValuesIn(kPlayers),
                         [](const ::testing::TestParamInfo<PlayerKind>& info) { return info.param.name; });

// Only files: the call sounds never reach the network.
TEST(GstAudioPlayerTest, NetworkAddressesAreRefused) {
    GstAudioPlayer player;
    QStringList errors;
    player.setEventHandler([&](const AudioPlayer::Event& event) {
        if (event.type == EventType::Error) errors.append(event.message);
    });
    // Both addresses are on the loopback interface, so even a player that tried to connect would
    // not leave the machine.
    EXPECT_EQ(await(player.open(QStringLiteral("https://127.0.0.1:9/a.ogg"))), false);
    EXPECT_EQ(await(player.open(QStringLiteral("rtsp://127.0.0.1:9/a"))), false);
    // One error for each refused address, so neither is turned down silently or reported twice.
    EXPECT_EQ(errors.size(), 2);
}

} // namespace
} // namespace calvoro
