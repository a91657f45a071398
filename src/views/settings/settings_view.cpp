/*
 * Lists the settings pages as cards, each with an arrow that sends the router to that page. The
 * short route name serves twice, in the object names and as the last part of the path. The frame,
 * the back arrow and the card styling come from SettingsPage and its helpers.
 */
#include "views/settings/settings_view.h"

#include "app/i18n/l10n.h"
#include "views/kit/kit_theme.h"
#include "views/shell/app_routes.h"
#include "views/shell/shell_services.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace calvoro {

SettingsView::SettingsView(const ShellServices& services, QWidget* parent)
    : SettingsPage(services, lookupL10n(services.locale).settings(), parent) {
    setObjectName(QStringLiteral("settingsView"));
    const L10n& t = texts();
    _callSettings = _buildSettingsItem(SVGIcon::phone, t.callSettings(), QLatin1String(kCallSettingsRoute));
    _devicesSettings =
        _buildSettingsItem(SVGIcon::volume_level_high, t.peripherals(), QLatin1String(kDevicesSettingsRoute));
    // Tab goes from the back arrow through the cards from top to bottom.
    setTabOrder(backButton(), _callSettings);
    setTabOrder(_callSettings, _devicesSettings);
}

QToolButton* SettingsView::_buildSettingsItem(SVGIcon icon, const QString& text, const QString& route) {
    QWidget* card = settingsCard(body(), QStringLiteral("settingsItem_") + route);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 10, 10, 10);
    row->setSpacing(16);
    auto* picture = new QLabel(card);
    picture->setPixmap(
        iconPixmap(icon, QColor::fromRgba(applicationTheme().colorScheme.onSurfaceVariant), QSizeF(24, 24)));
    row->addWidget(picture);
    auto* label = new QLabel(text, card);
    label->setFont(themeFont(TextRole::label));
    row->addWidget(label, 1);
    QToolButton* arrow = settingsIconButton(SVGIcon::next, text, card);
    arrow->setObjectName(QStringLiteral("settingsNext_") + route);
    row->addWidget(arrow);
    content()->addWidget(card);
    connect(arrow, &QToolButton::clicked, this, [this, route] {
        // The result, such as "/home/settings/call_settings", must be a location AppRoutes knows,
        // or the router shows its not-found page. With "/home" and "/home/settings" on the stack,
        // go() keeps both and puts the new page on top.
        if (AppRouter* r = router()) r->go(QStringLiteral("/home/settings/") + route);
    });
    return arrow;
}

} // namespace calvoro
