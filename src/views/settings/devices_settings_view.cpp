/*
 * Shows two drop-downs, one for audio inputs and one for outputs, and passes the user's pick to
 * DevicesSettingsState. The pick runs as a task nobody awaits; when the state then finds a
 * difference it emits changed(), which refills both boxes. The boxes keep the order of the state's
 * lists, so a row number is directly an index into them.
 */
#include "views/settings/devices_settings_view.h"

#include "app/i18n/l10n.h"
#include "app/managers/devices/device_extension.h"
#include "views/settings/devices_settings_state.h"
#include "views/shell/shell_services.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

namespace calvoro {
namespace {

void fill(QComboBox& box, const std::vector<sip::MediaDeviceInfo>& devices, std::optional<int> selected,
          const L10n& texts) {
    // Clearing, adding and selecting would each report a new current index; a refill is not a
    // choice, so the box stays silent.
    const QSignalBlocker blocker(&box);
    box.clear();
    for (const sip::MediaDeviceInfo& device : devices)
        box.addItem(DeviceExtension::getNameToDisplay(device, texts));
    // Adding to an empty box makes its first entry current; -1 undoes that when no listed device
    // is selected.
    box.setCurrentIndex(selected.value_or(-1));
}

} // namespace

DevicesSettingsView::DevicesSettingsView(const ShellServices& services, QWidget* parent)
    : SettingsPage(services, lookupL10n(services.locale).peripherals(), parent) {
    setObjectName(QStringLiteral("devicesSettingsView"));
    const L10n& t = texts();
    _inputs = _buildDeviceCard(t.inputPeripheral(), QStringLiteral("inputPeripheral"));
    _outputs = _buildDeviceCard(t.outputPeripheral(), QStringLiteral("outputPeripheral"));
    _state = new DevicesSettingsState(services.devices, this);
    connect(_state, &DevicesSettingsState::changed, this, &DevicesSettingsView::_refresh);
    // activated comes from the user, not from setCurrentIndex(), and also when the same row is
    // picked again.
    connect(_inputs, &QComboBox::activated, this,
            [this](int index) { runScreenTask(_state->chooseInput(index)); });
    connect(_outputs, &QComboBox::activated, this,
            [this](int index) { runScreenTask(_state->chooseOutput(index)); });
    // The state does its first read in its constructor, before changed is connected, so the first
    // fill is done by hand.
    _refresh();
}

QComboBox* DevicesSettingsView::_buildDeviceCard(const QString& caption, const QString& name) {
    QWidget* card = settingsCard(body(), name + QStringLiteral("Card"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 16);
    layout->setSpacing(8);
    auto* label = new QLabel(caption, card);
    label->setFont(themeFont(TextRole::labelStrong));
    layout->addWidget(label);
    auto* box = new QComboBox(card);
    box->setObjectName(name + QStringLiteral("Box"));
    box->setAccessibleName(caption);
    box->setFont(themeFont(TextRole::body));
    box->setMinimumHeight(36);
    label->setBuddy(box);
    layout->addWidget(box);
    content()->addWidget(card);
    return box;
}

void DevicesSettingsView::_refresh() {
    const L10n& t = texts();
    fill(*_inputs, _state->inputs(), _state->inputIndex(), t);
    fill(*_outputs, _state->outputs(), _state->outputIndex(), t);
}

} // namespace calvoro
