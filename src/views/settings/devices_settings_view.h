#pragma once

#include "views/settings/settings_page.h"

class QComboBox;

namespace calvoro {

class DevicesSettingsState;

// The microphone and the loudspeaker used for calls: a drop-down of the inputs and
// one of the outputs that are not speakers, each showing the manager's selection.
class DevicesSettingsView final : public SettingsPage {
    Q_OBJECT
public:
    explicit DevicesSettingsView(const ShellServices& services, QWidget* parent = nullptr);

    DevicesSettingsState& state() const { return *_state; }
    QComboBox* inputBox() const { return _inputs; }
    QComboBox* outputBox() const { return _outputs; }

private:
    QComboBox* _buildDeviceCard(const QString& caption, const QString& name);
    void _refresh();

    DevicesSettingsState* _state = nullptr;
    QComboBox* _inputs = nullptr;
    QComboBox* _outputs = nullptr;
};

} // namespace calvoro
