/*
 * Builds a screen with only a centred headline in its body, picking the text from the end of the
 * location it is given and keeping that location for callers to read.
 */
#include "views/shell/home_placeholder.h"

#include "app/i18n/l10n.h"

#include <QLabel>
#include <QVBoxLayout>

namespace calvoro {

HomePlaceholder::HomePlaceholder(const ShellServices& services, const QString& location, QWidget* parent)
    : ScreenPage(services, CustomActionBarWindow::Options{.onClose = hideWindowToTrayOnClose()}, parent),
      _location(location) {
    setObjectName(QStringLiteral("homePlaceholder"));
    const L10n& t = texts();
    QString title = t.welcome();
    // The leading slash keeps the tests apart: "/home/call_settings" does not end in "/settings",
    // so it reaches the second test. A location that matches none keeps the welcome text.
    if (location.endsWith(QLatin1String("/settings")))
        title = t.settings();
    else if (location.endsWith(QLatin1String("/call_settings")))
        title = t.callSettings();
    else if (location.endsWith(QLatin1String("/devices_settings")))
        title = t.peripherals();
    auto* layout = new QVBoxLayout(body());
    auto* label = new QLabel(title, body());
    label->setObjectName(QStringLiteral("placeholderTitle"));
    label->setFont(themeFont(TextRole::headline));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

} // namespace calvoro
