/*
 * Plays one call sound at a time: a start takes the current player out, stops and releases it,
 * then has the factory make a new one and opens the resolved asset in it. The three tones share
 * start() and differ only in asset and loop flag. Other calls can run at each wait, so _current is
 * emptied before waiting and compared again before a failed start clears it. Until setBackend has
 * given both functions, a start ends after releasing the previous player.
 */
#include "app/managers/media/user_media_manager.h"

#include "base/log.h"

#include <exception>

namespace calvoro {

namespace {

// Stops and releases a player taken out of the manager; a failing stop still
// releases it, so no back end is left running.
QCoro::Task<> stopAndRelease(std::shared_ptr<AudioPlayer> player) {
    // Null when nothing was current, as on the first start or on a second stop in a row.
    if (!player) co_return;
    try {
        if (!co_await player->stop())
            Log::debug(logcat::call(), QStringLiteral("ring tone: the player did not stop; released anyway"));
    } catch (const std::exception& error) {
        Log::warning(logcat::call(),
                     QStringLiteral("ring tone: stop failed: ") + QString::fromUtf8(error.what()));
    }
    // A separate try block, so that an exception from stop() cannot skip the release.
    try {
        co_await player->release();
    } catch (const std::exception& error) {
        Log::warning(logcat::call(),
                     QStringLiteral("ring tone: release failed: ") + QString::fromUtf8(error.what()));
    }
}

} // namespace

UserMediaManager& UserMediaManager::instance() {
    static UserMediaManager manager;
    return manager;
}

void UserMediaManager::setBackend(PlayerFactory factory, AssetResolver resolver) {
    _factory = std::move(factory);
    _resolver = std::move(resolver);
}

QCoro::Task<> UserMediaManager::startRingingOutgoingTone() {
    co_await start(QString::fromLatin1(kOutgoingAsset), true);
}

QCoro::Task<> UserMediaManager::startRingingIncomingTone() {
    co_await start(QString::fromLatin1(kIncomingAsset), false);
}

QCoro::Task<> UserMediaManager::startHangupTone() {
    co_await start(QString::fromLatin1(kHangupAsset), false);
}

QCoro::Task<> UserMediaManager::stopRingingTone() {
    // Taken out before the wait, so a start that runs meanwhile sets its own player and this stop
    // never reaches it.
    std::shared_ptr<AudioPlayer> player = std::move(_current);
    _current.reset();
    co_await stopAndRelease(std::move(player));
}

QCoro::Task<> UserMediaManager::start(QString asset, bool loop) {
    try {
        // Only the player current when this start begins is stopped; a newer start
        // is never touched.
        std::shared_ptr<AudioPlayer> previous = std::move(_current);
        _current.reset();
        co_await stopAndRelease(std::move(previous));

        if (!_factory || !_resolver) co_return;
        const QString source = _resolver(asset);
        std::shared_ptr<AudioPlayer> player = _factory();
        if (!player) co_return;
        // Made current before open() is awaited: a stop arriving while the sound loads then finds
        // this player and can take it out.
        _current = player;
        bool started = false;
        // An empty source skips open() and leaves started false, so the unused player is released
        // below.
        if (!source.isEmpty() && co_await player->open(source)) {
            player->setLoop(loop);
            started = co_await player->play();
        }
        if (!started) {
            Log::debug(logcat::call(), QStringLiteral("ring tone: could not play ") + asset);
            // A failed start leaves no player current.
            if (_current == player) _current.reset();
            co_await stopAndRelease(std::move(player));
        }
    } catch (const std::exception& error) {
        Log::warning(logcat::call(),
                     QStringLiteral("ring tone: start failed: ") + QString::fromUtf8(error.what()));
    }
}

} // namespace calvoro
