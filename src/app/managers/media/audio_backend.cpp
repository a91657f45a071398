/*
 * Connects the program's sounds to their players. Call sounds go through GStreamer, which is given
 * files that SoundAssetCache copies out of the compiled-in resources; initAudioBackend places that
 * cache in the function it hands to UserMediaManager. Voice messages go through libmpv, whose
 * fetches networkFetcher passes to NetworkAccess.
 */
#include "app/managers/media/audio_backend.h"

#include "app/api/network_access.h"
#include "app/managers/media/user_media_manager.h"
#include "base/log.h"
#include "platform/audio_player/gst_audio_player.h"
#include "platform/audio_player/mpv_audio_player.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <clocale>
#include <memory>

namespace calvoro {

namespace {

// A free coroutine, not a lambda's: the fetch outlives the function object it came from.
QCoro::Task<MpvAudioPlayer::Fetched> fetchThrough(NetworkAccess* network, QString url,
                                                  QList<AudioPlayer::Header> headers) {
    HttpRequest request;
    request.method = "GET";
    request.url = QUrl(url);
    for (const auto& [name, value] : std::as_const(headers))
        request.headers.append({name, value});
    MpvAudioPlayer::Fetched out;
    try {
        auto sending = network->send(std::move(request));
        HttpResponse response = co_await std::move(sending);
        // A redirect too: its target is not followed.
        if (response.status < 200 || response.status > 299)
            out.error = QStringLiteral("the server answered %1").arg(response.status);
        else
            out.body = std::move(response.body);
    } catch (const NetworkError& error) {
        // A network failure and a bad status both end as text in `error`, so the player has one
        // place to look.
        out.error = error.message();
    }
    co_return out;
}

} // namespace

QString SoundAssetCache::resolve(const QString& asset) {
    // Only successes are remembered, so an asset that failed is tried again at the next call.
    if (const auto it = _written.constFind(asset); it != _written.constEnd()) return *it;
    // Such names could lead out of the cache folder; QDir::filePath returns an absolute name
    // unchanged.
    if (asset.isEmpty() || asset.contains(QLatin1String("..")) || asset.startsWith(QLatin1Char('/')))
        return {};
    QFile resource(QStringLiteral(":/") + asset);
    if (!resource.open(QIODevice::ReadOnly)) {
        Log::debug(logcat::media(), QStringLiteral("sound asset missing: ") + asset);
        return {};
    }
    const QByteArray bytes = resource.readAll();
    const QString path = QDir(_folder).filePath(asset);
    // Creating this subfolder also creates _folder above it, so it must come before the
    // permissions are set.
    const QString dir = QFileInfo(path).absolutePath();
    // Private: nobody else's process should swap what the calls play.
    if (!QDir().mkpath(dir) ||
        !QFile::setPermissions(_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        Log::warning(logcat::media(), QStringLiteral("sound cache folder cannot be made: ") + dir);
        return {};
    }
    QFile existing(path);
    // A missing file fails to open and so counts as different.
    const bool same = existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes;
    existing.close();
    if (!same) {
        // QSaveFile writes aside and renames on commit, so a player never meets a half-written
        // sound and a failed write keeps the old file.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            Log::warning(logcat::media(), QStringLiteral("sound asset cannot be written: ") + path);
            return {};
        }
    }
    _written.insert(asset, path);
    return path;
}

void initAudioBackend(const QString& cacheFolder) {
    // On Unix, constructing the Qt application sets the locale from the environment, so this must
    // run after it.
    std::setlocale(LC_NUMERIC, "C");
    const QString folder =
        cacheFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) : cacheFolder;
    // Shared, because the function that holds it may be copied and the copies must use one record
    // of written files.
    auto cache = std::make_shared<SoundAssetCache>(folder);
    UserMediaManager::instance().setBackend(
        []() -> std::shared_ptr<AudioPlayer> { return std::make_shared<GstAudioPlayer>(); },
        [cache](const QString& asset) { return cache->resolve(asset); });
}

void preloadVoicemailBackend() {
    if (!MpvAudioPlayer::loadLibrary())
        Log::warning(logcat::media(), QStringLiteral("the voice messages cannot play: no libmpv"));
}

MpvAudioPlayer::Fetcher networkFetcher(NetworkAccess& network) {
    return [network = &network](QString url, QList<AudioPlayer::Header> headers) {
        return fetchThrough(network, std::move(url), std::move(headers));
    };
}

} // namespace calvoro
