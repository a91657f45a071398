#pragma once

#include <QHash>
#include <QString>

// The call sounds' back end at start-up: libmpv behind UserMediaManager.
namespace calvoro {

// The sounds are compiled in as Qt resources (":/assets/sounds/..."), which libmpv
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

// Sets LC_NUMERIC to "C" (libmpv refuses to start otherwise) and installs libmpv into
// UserMediaManager: a new MpvAudioPlayer for each sound, the sounds from a
// SoundAssetCache in `cacheFolder` (the application's cache folder when empty), which
// also holds the TLS roots handed to libmpv.
void initAudioBackend(const QString& cacheFolder = {});

// Opens libmpv ahead of the first sound, which would otherwise wait a few hundred
// milliseconds for it; for a moment when nothing waits (the window is up).
void preloadAudioBackend();

} // namespace calvoro
