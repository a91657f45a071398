#include "app/theme/theme_controller.h"

#include <QSettings>
#include <QTimer>

namespace calvoro {

QString ThemeController::userSettingsFile() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Calvoro"),
                     QStringLiteral("Calvoro"))
        .fileName();
}

ThemeController::ThemeController(QString settingsFile, QObject* parent)
    : QObject(parent), _settingsFile(std::move(settingsFile)) {}

void ThemeController::initState() {
    // The first frame is drawn before the event loop comes back to this.
    QTimer::singleShot(0, this, [this] { _loadData(); });
}

std::optional<ThemeMode> ThemeController::themeModeFromName(const QString& name) {
    if (name == u"system") return ThemeMode::system;
    if (name == u"light") return ThemeMode::light;
    if (name == u"dark") return ThemeMode::dark;
    return std::nullopt;
}

void ThemeController::_loadData() {
    // Read only: QSettings writes back only what was set, and nothing is.
    const QSettings settings(_settingsFile, QSettings::IniFormat);
    const QVariant mode = settings.value(QLatin1String(kThemeModeKey));
    _themeMode = mode.isValid() ? themeModeFromName(mode.toString()) : std::nullopt;

    _primaryColor.reset();
    const QVariant color = settings.value(QLatin1String(kPrimaryColorKey));
    bool ok = false;
    const qlonglong argb = color.toLongLong(&ok);
    // An ARGB integer; a signed 32-bit form (as some platforms store colours) means the same.
    if (color.isValid() && ok && argb >= INT32_MIN && argb <= UINT32_MAX)
        _primaryColor = QColor::fromRgba(static_cast<QRgb>(argb & 0xFFFFFFFF));
    Q_EMIT changed();
}

} // namespace calvoro
