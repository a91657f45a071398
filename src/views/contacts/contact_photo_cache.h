#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace calvoro {

class CustomCachedImage;

// The photos that list delegates paint: one loader (CustomCachedImage, with its disk
// cache, bearer and retries) per address among the most recently asked, so a long
// list keeps a bounded number of them whatever its length.
class ContactPhotoCache final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLoaders = 128;

    explicit ContactPhotoCache(QObject* parent = nullptr);
    ~ContactPhotoCache() override;

    // The loaded picture of `path`; null while it loads or when it failed (a load starts
    // on the first ask).
    QImage image(const QString& path);
    int loaderCount() const { return int(_loaders.size()); }

Q_SIGNALS:
    void photoLoaded(const QString& path);

private:
    std::map<QString, std::unique_ptr<CustomCachedImage>> _loaders;
    QStringList _order; // oldest first
};

} // namespace calvoro
