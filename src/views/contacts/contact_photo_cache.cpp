/*
 * Keeps one loader per photo path, up to a limit, and drops the one asked for longest ago. image()
 * answers at once, with a null image until the photo is there; photoLoaded then names the path, so
 * the caller can ask again.
 */
#include "views/contacts/contact_photo_cache.h"

#include "views/contacts/contact_card_painter.h"
#include "views/kit/custom_cached_image.h"

namespace calvoro {

ContactPhotoCache::ContactPhotoCache(QObject* parent) : QObject(parent) {}

ContactPhotoCache::~ContactPhotoCache() = default;

QImage ContactPhotoCache::image(const QString& path) {
    if (path.isEmpty()) return {};
    auto found = _loaders.find(path);
    if (found != _loaders.end()) {
        // Moved to the end, so the front of _order is the path unused for longest.
        _order.removeOne(path);
        _order.append(path);
        return found->second->status() == CustomCachedImage::Status::loaded ? found->second->image()
                                                                            : QImage();
    }
    // Runs before the insertion, so the new loader fits within kMaxLoaders. A dropped photo is
    // loaded afresh when next asked for.
    while (_loaders.size() >= kMaxLoaders && !_order.isEmpty())
        _loaders.erase(_order.takeFirst());
    const RowStyle& style = kit_styles::contactRow();
    CustomCachedImage::Options options;
    options.path = path;
    options.width = options.height = style.avatar;
    options.borderRadius = style.avatarRadius;
    // Never shown: it only loads, and the delegate paints what it got.
    auto loader = std::make_unique<CustomCachedImage>(options);
    connect(loader.get(), &CustomCachedImage::statusChanged, this, [this, path](CustomCachedImage::Status s) {
        if (s == CustomCachedImage::Status::loaded) Q_EMIT photoLoaded(path);
    });
    // The loader may have finished in its constructor, before the signal was connected.
    const bool loaded = loader->status() == CustomCachedImage::Status::loaded;
    QImage picture = loaded ? loader->image() : QImage();
    _loaders.emplace(path, std::move(loader));
    _order.append(path);
    return picture;
}

} // namespace calvoro
