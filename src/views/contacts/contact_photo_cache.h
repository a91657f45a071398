#pragma once

#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace calvoro {

class CustomCachedImage;

// The photos that list delegates paint: one loader (CustomCachedImage, with its disk
// cache and bearer) per address among the most recently asked, so a long list keeps a
// bounded number of them whatever its length. A failed photo is asked again when its
// row is painted once kRetryAfterMs have passed (on the kit's timers): the loaders are
// never shown, so their own retries do not run.
class ContactPhotoCache final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLoaders = 128;
    static constexpr int kRetryAfterMs = 5000;

    explicit ContactPhotoCache(QObject* parent = nullptr);
    ~ContactPhotoCache() override;

    // The loaded picture of `path`; null while it loads or when it failed (a load starts
    // on the first ask, and again on an ask after a failure's pause).
    QImage image(const QString& path);
    int loaderCount() const { return int(_loaders.size()); }

Q_SIGNALS:
    void photoLoaded(const QString& path);

private:
    void _onFailed(const QString& path);

    std::map<QString, std::unique_ptr<CustomCachedImage>> _loaders;
    QStringList _order; // oldest first
    // Failed photos whose pause has passed: the next ask loads them again.
    QSet<QString> _retryable;
};

} // namespace calvoro
