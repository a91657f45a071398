#include "views/contacts/contact_photo_cache.h"

#include "views/contacts/contact_card_painter.h"
#include "views/kit/custom_cached_image.h"
#include "views/kit/kit_theme.h"

#include <QPointer>

namespace calvoro {

ContactPhotoCache::ContactPhotoCache(QObject* parent) : QObject(parent) {}

ContactPhotoCache::~ContactPhotoCache() = default;

QImage ContactPhotoCache::image(const QString& path) {
    if (path.isEmpty()) return {};
    auto found = _loaders.find(path);
    if (found != _loaders.end() && _retryable.remove(path) &&
        found->second->status() == CustomCachedImage::Status::failed) {
        _order.removeOne(path);
        _loaders.erase(found);
        found = _loaders.end();
    }
    if (found != _loaders.end()) {
        _order.removeOne(path);
        _order.append(path);
        return found->second->status() == CustomCachedImage::Status::loaded ? found->second->image()
                                                                            : QImage();
    }
    while (_loaders.size() >= kMaxLoaders && !_order.isEmpty()) {
        _retryable.remove(_order.first());
        _loaders.erase(_order.takeFirst());
    }
    const RowStyle& style = kit_styles::contactRow();
    CustomCachedImage::Options options;
    options.path = path;
    options.width = options.height = style.avatar;
    options.borderRadius = style.avatarRadius;
    // Never shown: it only loads, and the delegate paints what it got.
    auto loader = std::make_unique<CustomCachedImage>(options);
    connect(loader.get(), &CustomCachedImage::statusChanged, this, [this, path](CustomCachedImage::Status s) {
        if (s == CustomCachedImage::Status::loaded) Q_EMIT photoLoaded(path);
        if (s == CustomCachedImage::Status::failed) _onFailed(path);
    });
    const bool loaded = loader->status() == CustomCachedImage::Status::loaded;
    QImage picture = loaded ? loader->image() : QImage();
    _loaders.emplace(path, std::move(loader));
    _order.append(path);
    if (!loaded && _loaders.at(path)->status() == CustomCachedImage::Status::failed) _onFailed(path);
    return picture;
}

void ContactPhotoCache::_onFailed(const QString& path) {
    TimerService* timers = kitTimers();
    if (!timers) {
        _retryable.insert(path);
        return;
    }
    QPointer<ContactPhotoCache> self(this);
    timers->setTimeout(kRetryAfterMs, [self, path] {
        if (self && self->_loaders.contains(path)) self->_retryable.insert(path);
    });
}

} // namespace calvoro
