/*
 * Builds a centred column of logo, welcome text and Login button, and fills in the logo in two
 * steps. The constructor shows the application's icon first, so the label has a picture while the
 * stored image is being read. When the read ends with bytes, they go through the same _setLogo,
 * which keeps the picture, its accessible name and the flag for the kind shown in step.
 */
#include "views/welcome/unlogged_home_welcome_view.h"

#include "app/i18n/l10n.h"
#include "app/models/session/user_session.h"
#include "views/shell/app_routes.h"
#include "views/shell/shell_services.h"
#include "views/welcome/version_ribbon.h"

#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace calvoro {

QPixmap applicationIcon(int width) {
    return QIcon(QStringLiteral(":/assets/images/app_icon.svg")).pixmap(width, width);
}

UnloggedHomeWelcomeView::UnloggedHomeWelcomeView(const ShellServices& services, QWidget* parent)
    : ScreenPage(services, {}, parent) {
    setObjectName(QStringLiteral("unloggedHomeWelcomeView"));
    const L10n& t = texts();
    auto* layout = new QVBoxLayout(body());
    layout->setSpacing(0);
    layout->addStretch(1);
    _logoLabel = new QLabel(body());
    _logoLabel->setObjectName(QStringLiteral("welcomeLogo"));
    _logoLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(_logoLabel, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    auto* welcome = new QLabel(t.welcomeTo(), body());
    welcome->setFont(themeFont(TextRole::heading));
    welcome->setAlignment(Qt::AlignCenter);
    layout->addWidget(welcome);
    auto* product = new QLabel(t.calvoro(), body());
    product->setObjectName(QStringLiteral("welcomeProduct"));
    product->setFont(themeFont(TextRole::brand));
    product->setAlignment(Qt::AlignCenter);
    layout->addWidget(product);
    layout->addSpacing(20);
    _login = primaryButton(t.login(), body());
    _login->setObjectName(QStringLiteral("welcomeLoginButton"));
    layout->addWidget(_login, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    connect(_login, &QPushButton::clicked, this, &UnloggedHomeWelcomeView::simplePushToLogin);
    // Qt's parent ownership deletes the ribbon with the page, so no pointer is kept.
    new VersionRibbon(this);
    // The icon goes in before the read starts; in the other order it could overwrite a company
    // logo that arrived at once.
    _setLogo(std::nullopt);
    _initState();
}

void UnloggedHomeWelcomeView::_initState() {
    // The read can outlast the view; the QPointer turns null when the view is destroyed.
    QPointer<UnloggedHomeWelcomeView> self(this);
    getCompanyImageBase64(services().storage).then([self](std::optional<QByteArray> bytes) {
        if (!self) return;
        // Set even when nothing was stored: it tells that the read ended, not that a logo was
        // found.
        self->_logoLoaded = true;
        if (bytes) self->_setLogo(std::move(bytes));
    });
}

void UnloggedHomeWelcomeView::_setLogo(std::optional<QByteArray> bytes) {
    _logo = std::move(bytes);
    QImage image;
    // Missing and undecodable bytes both leave the image null, though logo() still returns the
    // undecodable ones.
    if (_logo) image.loadFromData(*_logo);
    _showsCompanyLogo = !image.isNull();
    if (_showsCompanyLogo) {
        _logoLabel->setAccessibleName(QString());
        // The height follows the width: a 400 by 100 logo becomes 200 by 50.
        _logoLabel->setPixmap(QPixmap::fromImage(image.scaledToWidth(kLogoWidth, Qt::SmoothTransformation)));
    } else {
        // Bytes that are no picture show the icon too, without a word.
        _logoLabel->setAccessibleName(QStringLiteral("Orlenta"));
        _logoLabel->setPixmap(applicationIcon(kLogoWidth));
    }
}

void UnloggedHomeWelcomeView::simplePushToLogin() {
    // Without a router the press does nothing.
    if (AppRouter* r = router()) r->push(QStringLiteral("/unlogged_menu/login"));
}

} // namespace calvoro
