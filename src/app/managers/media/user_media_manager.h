#pragma once

#include "platform/audio_player/audio_player.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace calvoro {

// The three call sounds: the ring-back of an outgoing call (looped), the ring of an
// incoming call and the hang-up sound (each once). One process-wide instance; at most
// one player is current, and each start makes a new one. The operations never fail
// towards their callers, who start them without waiting.
class UserMediaManager {
public:
    static constexpr const char* kOutgoingAsset = "assets/sounds/outgoing_call.ogg";
    static constexpr const char* kIncomingAsset = "assets/sounds/calm_incoming_ringtone.ogg";
    static constexpr const char* kHangupAsset = "assets/sounds/hangup_sound.mp3";

    // Makes a new player.
    using PlayerFactory = std::function<std::shared_ptr<AudioPlayer>()>;
    // Turns an asset name (as above) into what the player opens; empty when the asset
    // cannot be had.
    using AssetResolver = std::function<QString(const QString& asset)>;

    static UserMediaManager& instance();

    // Start-up sets the back end (tests set a recording one). Without one, nothing plays.
    void setBackend(PlayerFactory factory, AssetResolver resolver);

    QCoro::Task<> startRingingOutgoingTone();
    QCoro::Task<> startRingingIncomingTone();
    QCoro::Task<> startHangupTone();
    // Takes the current player out at once, stops and releases it. A failing stop
    // still releases it.
    QCoro::Task<> stopRingingTone();

    // The current player, for tests.
    AudioPlayer* currentPlayer() const { return _current.get(); }

private:
    QCoro::Task<> start(QString asset, bool loop);

    PlayerFactory _factory;
    AssetResolver _resolver;
    std::shared_ptr<AudioPlayer> _current;
};

} // namespace calvoro
