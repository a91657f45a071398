/*
 * Plays the call sounds through real GStreamer players into a private PulseAudio server and checks
 * what came of it. The fixture puts a player factory and an asset resolver into the singleton
 * manager. The tests then run its start and stop tasks and compare the server's stream count, the
 * events each player sent and whether that player still exists. The manager outlives the fixture,
 * so what SetUp installs has to be taken out again in TearDown. The last test needs no sound
 * server and looks at the asset cache alone.
 */
#include "app/managers/media/audio_backend.h"
#include "app/managers/media/user_media_manager.h"
#include "platform/audio_player/gst_audio_player.h"

#include "support/pulse_fixture.h"
#include "support/task_probe.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <vector>

namespace calvoro {
namespace {

using testing::PulseFixture;
using testing::TaskProbe;
using testing::waitUntil;
using EventType = AudioPlayer::EventType;

// Takes the task over and runs until it completes or the limit is reached; false means it was
// still pending then. Callers assert on the result, so a hanging task fails the test.
bool finish(QCoro::Task<>&& task) {
    TaskProbe<> probe(std::move(task));
    return waitUntil([&] { return probe.done(); }, 15000);
}

// The call sounds through GStreamer on a PulseAudio of the test's own. Every player the
// manager makes is kept (weakly) with the events it sent, in order.
class UserMediaManagerPulseTest : public ::testing::Test {
protected:
    struct Made {
        // Weak, so that the record does not keep the player alive: expired() then tells that the
        // manager has let go of it.
        std::weak_ptr<GstAudioPlayer> player;
        // Shared with the player's event handler, so copies of a Made see the same list and it can
        // still be read after the player is gone.
        std::shared_ptr<std::vector<EventType>> events = std::make_shared<std::vector<EventType>>();
        bool saw(EventType type) const {
            return std::find(events->begin(), events->end(), type) != events->end();
        }
    };

    // Sets the decimal point for C number parsing and printing, whatever the environment's locale
    // is.
    static void SetUpTestSuite() { std::setlocale(LC_NUMERIC, "C"); }

    void SetUp() override {
        ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
        ASSERT_TRUE(folder.isValid());
        cache = std::make_shared<SoundAssetCache>(folder.path());
        manager().setBackend(
            [this]() -> std::shared_ptr<AudioPlayer> {
                auto player = std::make_shared<GstAudioPlayer>();
                Made made{player};
                // The handler captures the list alone. Capturing the player's shared pointer would
                // make a cycle, and expired() would never become true.
                player->setEventHandler(
                    [events = made.events](const AudioPlayer::Event& e) { events->push_back(e.type); });
                made_.push_back(made);
                return player;
            },
            [this](const QString& asset) {
                // A name in `missing` resolves to a path where no file is ever created, so the
                // failure arises when the player opens it. The list is read at each resolve, so a
                // test can fill it after SetUp.
                return missing.contains(asset) ? folder.filePath(QStringLiteral("gone.ogg"))
                                               : cache->resolve(asset);
            });
    }
    void TearDown() override {
        // The stop comes before the backend is emptied: both installed lambdas capture this
        // fixture, and the manager would otherwise keep them past its end.
        finish(manager().stopRingingTone());
        manager().setBackend({}, {});
    }

    static UserMediaManager& manager() { return UserMediaManager::instance(); }
    // Null when there is no current player and also when it is of another type.
    GstAudioPlayer* current() const { return dynamic_cast<GstAudioPlayer*>(manager().currentPlayer()); }
    // -1 stands for a failed query, so it can match neither the 0 nor the 1 the tests wait for.
    int sinkInputCount() {
        const auto inputs = pulse.sinkInputs();
        return inputs ? static_cast<int>(inputs->size()) : -1;
    }

    PulseFixture pulse;
    QTemporaryDir folder;
    std::shared_ptr<SoundAssetCache> cache;
    QStringList missing;
    std::vector<Made> made_;
};

TEST_F(UserMediaManagerPulseTest, TheRingBackIsOneLoopingStreamUntilItStops) {
    ASSERT_TRUE(finish(manager().startRingingOutgoingTone()));
    ASSERT_NE(current(), nullptr);
    EXPECT_TRUE(current()->loops());
    EXPECT_TRUE(waitUntil([&] { return sinkInputCount() == 1; }));

    // A second 180 Ringing: still one ring-back.
    ASSERT_TRUE(finish(manager().startRingingOutgoingTone()));
    // The second start made a player of its own rather than reusing the first, which must be gone
    // by the time the start completes.
    ASSERT_EQ(made_.size(), 2u);
    EXPECT_TRUE(made_[0].player.expired());
    EXPECT_TRUE(waitUntil([&] { return made_[1].saw(EventType::Playing); }));
    // Read after the second player reports Playing: a count of 1 here means the first stream did
    // not stay beside it.
    EXPECT_EQ(sinkInputCount(), 1);

    ASSERT_TRUE(finish(manager().stopRingingTone()));
    EXPECT_EQ(manager().currentPlayer(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return sinkInputCount() == 0; }));
    // A stop is not an end: Ended is left to sounds that run out by themselves.
    EXPECT_FALSE(made_[1].saw(EventType::Ended));
}

TEST_F(UserMediaManagerPulseTest, AtTheEndOfARingingCallTheRingStopsAndTheHangUpPlaysToItsEnd) {
    ASSERT_TRUE(finish(manager().startRingingIncomingTone()));
    // Wait for real sound first, so that the stop below interrupts a ring in progress.
    ASSERT_TRUE(waitUntil([&] { return made_[0].saw(EventType::Playing); }));
    // As the call layer does at ENDED: the stop, and the hang-up sound right after it,
    // neither awaited.
    TaskProbe<> stop(manager().stopRingingTone());
    // Both tasks are in flight together. The stop must release the ring without taking the hang-up
    // player with it.
    TaskProbe<> hangup(manager().startHangupTone());
    ASSERT_TRUE(waitUntil([&] { return stop.done() && hangup.done(); }));
    ASSERT_EQ(made_.size(), 2u);
    EXPECT_TRUE(made_[0].player.expired());
    EXPECT_FALSE(made_[0].saw(EventType::Ended)); // the 60 s ring was cut short
    ASSERT_TRUE(waitUntil([&] { return made_[1].saw(EventType::Ended); }));
    EXPECT_FALSE(made_[1].saw(EventType::Error));
    EXPECT_TRUE(made_[1].saw(EventType::Playing));
    // Played once and ended by itself; the next stop releases it.
    EXPECT_EQ(manager().currentPlayer(), made_[1].player.lock().get());
    ASSERT_TRUE(finish(manager().stopRingingTone()));
    EXPECT_TRUE(made_[1].player.expired());
}

TEST_F(UserMediaManagerPulseTest, AMissingAssetPlaysNothingAndALaterStopWorks) {
    missing << UserMediaManager::kOutgoingAsset;
    ASSERT_TRUE(finish(manager().startRingingOutgoingTone()));
    EXPECT_EQ(manager().currentPlayer(), nullptr);
    // A player was made before the asset failed; it reported Error and did not stay current.
    ASSERT_EQ(made_.size(), 1u);
    EXPECT_TRUE(made_[0].saw(EventType::Error));
    EXPECT_FALSE(made_[0].saw(EventType::Playing));
    EXPECT_EQ(sinkInputCount(), 0);
    ASSERT_TRUE(finish(manager().stopRingingTone()));

    // The manager is not left in a state of its own: the next sound plays and stops.
    ASSERT_TRUE(finish(manager().startRingingIncomingTone()));
    EXPECT_TRUE(waitUntil([&] { return sinkInputCount() == 1; }));
    ASSERT_TRUE(finish(manager().stopRingingTone()));
    EXPECT_TRUE(waitUntil([&] { return sinkInputCount() == 0; }));
}

TEST_F(UserMediaManagerPulseTest, InitAudioBackendPlaysTheCompiledInSoundsFromItsCache) {
    // Takes the numeric locale from the environment, so that initAudioBackend has to put "C" back
    // itself.
    std::setlocale(LC_NUMERIC, "");
    QTemporaryDir cacheFolder;
    // Replaces the backend set in SetUp. Players no longer pass through made_, so this test
    // watches the server's streams instead.
    initAudioBackend(cacheFolder.path());
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");

    ASSERT_TRUE(finish(manager().startRingingOutgoingTone()));
    EXPECT_TRUE(waitUntil([&] { return sinkInputCount() == 1; }));
    ASSERT_TRUE(finish(manager().stopRingingTone()));
    EXPECT_TRUE(waitUntil([&] { return sinkInputCount() == 0; }));

    for (const char* asset : {UserMediaManager::kOutgoingAsset, UserMediaManager::kIncomingAsset,
                              UserMediaManager::kHangupAsset}) {
        // A fresh cache over the same folder has to give a readable file whose bytes equal the
        // compiled-in resource.
        SoundAssetCache sounds(cacheFolder.path());
        const QString path = sounds.resolve(QLatin1String(asset));
        ASSERT_FALSE(path.isEmpty()) << asset;
        QFile copy(path);
        QFile resource(QStringLiteral(":/") + QLatin1String(asset));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && resource.open(QIODevice::ReadOnly)) << asset;
        EXPECT_EQ(copy.readAll(), resource.readAll()) << asset;
    }
    // The mask keeps three bits, and one left set fails the test: mode 0700 gives an empty set,
    // while 0750 would leave ReadGroup.
    EXPECT_EQ(QFile::permissions(cacheFolder.path()) &
                  (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup),
              QFile::Permissions());
}

TEST(SoundAssetCacheTest, UnknownOrEscapingNamesGiveNothing) {
    QTemporaryDir folder;
    SoundAssetCache cache(folder.path());
    EXPECT_TRUE(cache.resolve(QStringLiteral("assets/sounds/none.ogg")).isEmpty());
    // Without the detour this would name an existing sound, so it is the spelling with ".." that
    // is refused. The empty folder at the end shows that no attempt left a file behind.
    EXPECT_TRUE(cache.resolve(QStringLiteral("assets/sounds/../sounds/outgoing_call.ogg")).isEmpty());
    EXPECT_TRUE(cache.resolve(QStringLiteral("/etc/passwd")).isEmpty());
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

} // namespace
} // namespace calvoro
