#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

namespace calvoro::testing {

// A PNG of `size` filled with `color`: a company logo or a contact photo to store.
inline QByteArray pngPicture(const QColor& color, QSize size = QSize(40, 20)) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace calvoro::testing
