#pragma once

#include "platform/audio_player/mpv_audio_player.h"

#include <QHash>
#include <QString>

// The call sounds' back end at start-up (GStreamer behind UserMediaManager), and libmpv
// for the voice messages, opened when they are first needed.
namespace calvoro {

class NetworkAccess;

// The sounds are compiled in as Qt resources (":/assets/sounds/..."), which GStreamer
// cannot read: each is written once per process to a private folder and played from
// there. A file that already holds the same bytes is kept.
class SoundAssetCache {
public:
    explicit SoundAssetCache(QString folder) : _folder(std::move(folder)) {}
    // "assets/sounds/x.ogg" -> the path of its copy; empty when there is no such
    // resource or it cannot be written.
    QString resolve(const QString& asset);
    const QString& folder() const { return _folder; }

private:
    QString _folder;
    QHash<QString, QString> _written;
};

// Sets LC_NUMERIC to "C" (libmpv, for the voice messages, refuses to start otherwise)
// and installs GStreamer into UserMediaManager: a new GstAudioPlayer on the system's
// default output for each sound, the sounds from a SoundAssetCache in `cacheFolder`
// (the application's cache folder when empty). GStreamer is in the process already for
// the calls' media, so a sound loads no library of its own.
void initAudioBackend(const QString& cacheFolder = {});

// Opens libmpv (about 30 MB and 160-odd libraries) for the voice messages ahead of
// their first play, which would otherwise wait a few hundred milliseconds for it; for
// a moment when nothing waits, once they are first shown. Logs a warning when there is
// no libmpv.
void preloadVoicemailBackend();

// The voice messages' fetch: through `network`, as every request of the program goes
// (its host map, trusted roots and proxy; no redirect followed), a success being a 2xx
// answer. `network` must outlive the players that use it.
MpvAudioPlayer::Fetcher networkFetcher(NetworkAccess& network);

} // namespace calvoro
