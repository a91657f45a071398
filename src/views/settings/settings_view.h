#pragma once

#include "views/settings/settings_page.h"

class QToolButton;

namespace calvoro {

// The list of the settings pages: a card per page; a press on the card or on its next
// arrow leads there.
class SettingsView final : public SettingsPage {
    Q_OBJECT
public:
    static constexpr const char* kCallSettingsRoute = "call_settings";
    static constexpr const char* kDevicesSettingsRoute = "devices_settings";

    explicit SettingsView(const ShellServices& services, QWidget* parent = nullptr);

    QToolButton* callSettingsArrow() const { return _callSettings; }
    QToolButton* devicesSettingsArrow() const { return _devicesSettings; }

private:
    QToolButton* _buildSettingsItem(SVGIcon icon, const QString& text, const QString& route);

    QToolButton* _callSettings = nullptr;
    QToolButton* _devicesSettings = nullptr;
};

} // namespace calvoro
