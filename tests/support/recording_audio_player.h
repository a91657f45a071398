/*
 * Stands in for an audio back end without playing anything: each operation adds a text to one
 * shared list, updates the state flags and finishes without waiting. Tests set the fail flags
 * beforehand and read the list and flags afterwards. The back end struct makes the players and
 * shares their ownership, so their records stay readable after the code under test has let them
 * go.
 */
#pragma once

#include "platform/audio_player/audio_player.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace calvoro::testing {

// A player that records what it is asked ("open:<source>", "loop:1", "play", "stop",
// "release", ...) and succeeds unless told to fail an operation.
class RecordingAudioPlayer final : public AudioPlayer {
public:
    QCoro::Task<bool> open(const QString& source, const QList<Header>& headers = {}) override {
        calls.append(QStringLiteral("open:") + source);
        openedHeaders = headers;
        co_return !failOpen;
    }
    void setLoop(bool loop) override {
        calls.append(loop ? QStringLiteral("loop:1") : QStringLiteral("loop:0"));
        looping = loop;
    }
    // The call is recorded even when it is told to fail, and a failure leaves playing false.
    QCoro::Task<bool> play() override {
        calls.append(QStringLiteral("play"));
        playing = !failPlay;
        co_return !failPlay;
    }
    QCoro::Task<bool> pause() override {
        calls.append(QStringLiteral("pause"));
        playing = false;
        co_return true;
    }
    QCoro::Task<bool> seek(double seconds) override {
        // The number is written in its short form, so 1.5 becomes "seek:1.5".
        calls.append(QStringLiteral("seek:%1").arg(seconds));
        co_return true;
    }
    std::optional<double> position() const override { return 0.0; }
    // No value means that the length is unknown.
    std::optional<double> duration() const override { return std::nullopt; }
    QCoro::Task<bool> stop() override {
        calls.append(QStringLiteral("stop"));
        playing = false;
        // playing is already false here, even when the stop reports failure.
        co_return !failStop;
    }
    QCoro::Task<> release() override {
        calls.append(QStringLiteral("release"));
        released = true;
        co_return;
    }
    // Not recorded in calls. A test can call onEvent itself to act as the back end, once a handler
    // has been set.
    void setEventHandler(std::function<void(const Event&)> handler) override { onEvent = std::move(handler); }

    bool failOpen = false;
    bool failPlay = false;
    bool failStop = false;
    bool looping = false;
    bool playing = false;
    bool released = false;
    QStringList calls;
    QList<Header> openedHeaders;
    std::function<void(const Event&)> onEvent;
};

// Every player it made, in order; installs itself as the manager's back end with
// assets resolved to their names.
struct RecordingAudioBackend {
    std::vector<std::shared_ptr<RecordingAudioPlayer>> players;
    std::function<std::shared_ptr<AudioPlayer>()> factory() {
        // The function keeps a pointer to this struct, so the struct must stay in place and
        // outlive each use of it.
        return [this] {
            auto player = std::make_shared<RecordingAudioPlayer>();
            players.push_back(player);
            return player;
        };
    }
};

} // namespace calvoro::testing
