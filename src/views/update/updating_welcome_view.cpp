/*
 * Lays out a screen without controls: a title, a cloud picture and a line about the restart, one
 * below the other, with the version ribbon on top of the page. The picture is painted once, in the
 * constructor, and then shown as a plain pixmap. The update result and the two routines are stored
 * and not called here.
 */
#include "views/update/updating_welcome_view.h"

#include "app/i18n/l10n.h"
#include "app/theme/svg_icon.h"
#include "views/kit/kit_theme.h"
#include "views/welcome/version_ribbon.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace calvoro {

// The padding leaves 200 - 64 = 136 by 250 - 64 = 186, so the square icon gets a side of 136.
// Centred on (100, 125), it starts at x 32 and y 57.
QImage UpdatingWelcomeView::cloudPicture() {
    QImage box(kIconBoxWidth, kIconBoxHeight, QImage::Format_ARGB32_Premultiplied);
    box.fill(Qt::transparent);
    const QRectF inner(kIconPadding, kIconPadding, kIconBoxWidth - 2 * kIconPadding,
                       kIconBoxHeight - 2 * kIconPadding);
    // The icon in white decides where the gradient shows (its shape, its alpha).
    const qreal side = qMin(inner.width(), inner.height());
    const QPixmap icon = iconPixmap(SVGIcon::cloud_refresh,
                                    themeColor(applicationTheme().colorScheme.onPrimary), QSizeF(side, side));
    QPainter painter(&box);
    const QRectF target(inner.center().x() - side / 2, inner.center().y() - side / 2, side, side);
    painter.drawPixmap(target, icon, QRectF(icon.rect()));
    // SourceIn keeps the gradient where the box already has alpha and drops it elsewhere. The box
    // must therefore start transparent and the icon must be drawn first; its own colour is
    // replaced.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    QLinearGradient gradient(box.rect().bottomLeft(), box.rect().topRight());
    const auto& brand = applicationTheme().roles.brandGradient;
    gradient.setColorAt(0, themeColor(brand.start));
    gradient.setColorAt(1, themeColor(brand.end));
    painter.fillRect(box.rect(), gradient);
    return box;
}

UpdatingWelcomeView::UpdatingWelcomeView(const ShellServices& services, UpdateResult update,
                                         std::function<void(bool)> performMobileUpdate,
                                         std::function<void()> clearUpdateFlag, QWidget* parent)
    : ScreenPage(services, {}, parent), _update(std::move(update)),
      _performMobileUpdate(std::move(performMobileUpdate)), _clearUpdateFlag(std::move(clearUpdateFlag)) {
    setObjectName(QStringLiteral("updatingWelcomeView"));
    const L10n& t = texts();
    auto* layout = new QVBoxLayout(body());
    layout->setSpacing(0);
    // This stretch and the equal one at the end keep the column centred vertically.
    layout->addStretch(1);
    auto* title = new QLabel(t.updateInProgress(), body());
    title->setFont(themeFont(TextRole::display));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addSpacing(20);
    auto* cloud = new QLabel(body());
    cloud->setObjectName(QStringLiteral("updateCloud"));
    cloud->setFixedSize(kIconBoxWidth, kIconBoxHeight);
    cloud->setPixmap(QPixmap::fromImage(cloudPicture()));
    layout->addWidget(cloud, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    auto* restart = new QLabel(t.yourApplicationWillRestart(), body());
    restart->setFont(themeFont(TextRole::headline));
    restart->setAlignment(Qt::AlignCenter);
    restart->setWordWrap(true);
    layout->addWidget(restart);
    layout->addStretch(1);
    // The ribbon is a child of the page, which deletes it, and takes no place in the layout.
    new VersionRibbon(this);
}

} // namespace calvoro
