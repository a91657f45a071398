/*
 * Checks the order in which the manager drives its players, with recording players in place of
 * sound. The backend keeps the players it made, and each lists its calls as text, so a test can
 * still read a player after the manager released it. The manager is a singleton, so each test
 * installs its own backend and removes it afterwards.
 */
#include "app/managers/media/user_media_manager.h"

#include "support/recording_audio_player.h"

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::RecordingAudioBackend;

class UserMediaManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The resolver hands the asset name back as the path, which is why the recorded "open:"
        // entries show asset names. An empty string stands for an asset that cannot be found.
        UserMediaManager::instance().setBackend(backend.factory(), [this](const QString& asset) {
            return missing.contains(asset) ? QString() : asset;
        });
    }
    void TearDown() override {
        // Stop while the recording backend is still installed; the lambda set in SetUp refers to
        // this fixture and must not outlive it.
        QCoro::waitFor(manager().stopRingingTone());
        manager().setBackend({}, {});
    }
    static UserMediaManager& manager() { return UserMediaManager::instance(); }

    RecordingAudioBackend backend;
    QStringList missing;
};

TEST_F(UserMediaManagerTest, RingBackLoopsAndTheNextStartReplacesIt) {
    QCoro::waitFor(manager().startRingingOutgoingTone());
    QCoro::waitFor(manager().startRingingOutgoingTone());
    ASSERT_EQ(backend.players.size(), 2u);
    // The whole life of the replaced player: looping is set before play, and stop comes before
    // release.
    EXPECT_EQ(backend.players[0]->calls,
              QStringList({"open:assets/sounds/outgoing_call.ogg", "loop:1", "play", "stop", "release"}));
    EXPECT_EQ(manager().currentPlayer(), backend.players[1].get());
    QCoro::waitFor(manager().stopRingingTone());
    EXPECT_TRUE(backend.players[1]->released);
    EXPECT_EQ(manager().currentPlayer(), nullptr);
}

TEST_F(UserMediaManagerTest, IncomingAndHangupPlayOnce) {
    QCoro::waitFor(manager().startRingingIncomingTone());
    QCoro::waitFor(manager().startHangupTone());
    ASSERT_EQ(backend.players.size(), 2u);
    EXPECT_TRUE(backend.players[0]->calls.contains("loop:0"));
    EXPECT_EQ(backend.players[1]->calls.first(), "open:assets/sounds/hangup_sound.mp3");
    EXPECT_FALSE(backend.players[1]->looping);
}

TEST_F(UserMediaManagerTest, AFailingStopStillReleases) {
    QCoro::waitFor(manager().startRingingIncomingTone());
    // Set after the start, so that it is the stop alone that fails; the release must follow
    // regardless.
    backend.players[0]->failStop = true;
    QCoro::waitFor(manager().stopRingingTone());
    EXPECT_TRUE(backend.players[0]->released);
    EXPECT_EQ(manager().currentPlayer(), nullptr);
}

TEST_F(UserMediaManagerTest, AMissingAssetPlaysNothingAndLeavesNoneCurrent) {
    missing << UserMediaManager::kIncomingAsset;
    QCoro::waitFor(manager().startRingingIncomingTone());
    ASSERT_EQ(backend.players.size(), 1u);
    // The player is made before the asset turns out to be missing, so it still has to be released
    // although it never played.
    EXPECT_FALSE(backend.players[0]->calls.contains("play"));
    EXPECT_TRUE(backend.players[0]->released);
    EXPECT_EQ(manager().currentPlayer(), nullptr);
    QCoro::waitFor(manager().stopRingingTone()); // nothing to stop
}

} // namespace
} // namespace calvoro
