#pragma once

#include <QColor>
#include <QObject>
#include <QString>

#include <optional>

namespace calvoro {

enum class ThemeMode { system, light, dark };

// Reads the user's stored theme mode and primary colour from the preferences file and
// hands them to the shell. It never writes either key.
class ThemeController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kThemeModeKey = "theme_mode";
    static constexpr const char* kPrimaryColorKey = "primary_color";

    // The user's preferences file: Calvoro/Calvoro.ini in the user's settings folder.
    static QString userSettingsFile();

    explicit ThemeController(QString settingsFile = userSettingsFile(), QObject* parent = nullptr);

    // Schedules the one load of the preferences for after the first frame.
    void initState();
    // Reads both keys and notifies.
    void _loadData();

    // The stored mode, else the system's.
    ThemeMode themeMode() const { return _themeMode.value_or(ThemeMode::system); }
    // The stored colour, else the platform's accent colour: Qt reports none, so none.
    std::optional<QColor> primaryColor() const { return _primaryColor; }

    // The mode whose name ("system", "light", "dark") is the text, exactly; else none.
    static std::optional<ThemeMode> themeModeFromName(const QString& name);

Q_SIGNALS:
    void changed();

private:
    QString _settingsFile;
    std::optional<ThemeMode> _themeMode;
    std::optional<QColor> _primaryColor;
};

} // namespace calvoro
