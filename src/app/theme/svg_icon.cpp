/*
 * Turns an icon value into a single-colour picture. The value gives a name, the name a resource
 * path, and renderFile draws that file into a transparent image sized for the screen's pixel
 * ratio. Nothing is cached here: every request reads and renders the file again.
 */
#include "app/theme/svg_icon.h"

#include "base/log.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace calvoro {
namespace {

// Built from the same macro list as the enumeration, so an enumerator's number is its index here.
constexpr const char* kNames[] = {
#define CALVORO_SVG_ICON_NAME(name) #name,
    CALVORO_SVG_ICONS(CALVORO_SVG_ICON_NAME)
#undef CALVORO_SVG_ICON_NAME
};

// With several screens Qt gives the highest ratio; without a GUI application it is 1.0.
qreal screenPixelRatio() {
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app ? app->devicePixelRatio() : 1.0;
}

} // namespace

const std::array<SVGIcon, kSvgIconCount>& allSvgIcons() {
    static const std::array<SVGIcon, kSvgIconCount> icons = [] {
        std::array<SVGIcon, kSvgIconCount> all{};
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = static_cast<SVGIcon>(i);
        return all;
    }();
    return icons;
}

QString SVGIconExtension::name(SVGIcon icon) {
    QString text = QString::fromLatin1(kNames[static_cast<int>(icon)]);
    // Must come before the replacement below, which would otherwise turn delete_ into "delete-".
    if (text.endsWith(u'_')) text.chop(1); // delete_: the enumerator only dodges the keyword
    return text.replace(u'_', u'-');
}

QString SVGIconExtension::path(SVGIcon icon) {
    return QStringLiteral(":/assets/app_icons/%1.svg").arg(name(icon));
}

QImage SVGIconExtension::getValue(SVGIcon icon, const SvgIconStyle& style) {
    return _getSvgIcon(icon, style.color, style.width, style.height);
}

QImage SVGIconExtension::_getSvgIcon(SVGIcon icon, const QColor& color, qreal width, qreal height) {
    return renderFile(path(icon), color, width, height, screenPixelRatio());
}

QImage SVGIconExtension::renderFile(const QString& path, const QColor& color, qreal width, qreal height,
                                    qreal devicePixelRatio) {
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const qreal w = qMax<qreal>(width, 0);
    const qreal h = qMax<qreal>(height, 0);
    // Rounds up so that no part of the box is lost: 25 at a ratio of 1.5 is 37.5, giving 38
    // pixels.
    QImage image(QSize(qCeil(w * ratio), qCeil(h * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);

    // Read the file ourselves, so a missing file is told once and in our words.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Log::warning(logcat::ui(),
                     QStringLiteral("icon %1 could not be read: %2").arg(path, file.errorString()));
        return image;
    }
    QSvgRenderer renderer(file.readAll());
    const QRectF viewBox = renderer.viewBoxF();
    if (!renderer.isValid() || viewBox.isEmpty()) {
        Log::warning(logcat::ui(), QStringLiteral("icon %1 is not a drawable SVG").arg(path));
        return image;
    }
    // A box with no width or height gives a null image, which cannot be painted on. Tested after
    // the file, so a bad file is still logged.
    if (image.isNull()) return image;

    // Fit keeping the proportions, centred in the box.
    const qreal scale = qMin(w / viewBox.width(), h / viewBox.height());
    const QSizeF drawn = viewBox.size() * scale;
    const QRectF target(QPointF((w - drawn.width()) / 2, (h - drawn.height()) / 2), drawn);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(QRectF(0, 0, w, h));
    renderer.render(&painter, target);
    // The colour replaces the file's own colours and keeps their coverage.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, w, h), color);
    painter.end();
    return image;
}

} // namespace calvoro
