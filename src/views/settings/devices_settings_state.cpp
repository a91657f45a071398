#include "views/settings/devices_settings_state.h"

#include "app/managers/devices/devices_manager.h"

#include <QPointer>

namespace calvoro {
namespace {

std::optional<int> indexOf(const std::vector<sip::MediaDeviceInfo>& list,
                           const std::optional<sip::MediaDeviceInfo>& selected) {
    if (!selected) return std::nullopt;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].deviceId == selected->deviceId && list[i].label == selected->label)
            return static_cast<int>(i);
    return std::nullopt;
}

} // namespace

DevicesSettingsState::DevicesSettingsState(DevicesManager* devices, QObject* parent)
    : QObject(parent), _devices(devices) {
    if (_devices) connect(_devices, &DevicesManager::changed, this, &DevicesSettingsState::_read);
    _read();
}

void DevicesSettingsState::_read() {
    std::vector<sip::MediaDeviceInfo> inputs;
    std::vector<sip::MediaDeviceInfo> outputs;
    std::optional<int> inputIndex;
    std::optional<int> outputIndex;
    if (_devices) {
        inputs = _devices->audioInputs();
        // Every output the system has: a name is no reason to leave one out ("Speakers
        // (USB)" may well be the only loudspeaker there is).
        outputs = _devices->audioOutputs();
        inputIndex = indexOf(inputs, _devices->selectedInput());
        outputIndex = indexOf(outputs, _devices->selectedOutput());
    }
    const bool same = _refreshes > 0 && inputs == _inputs && outputs == _outputs &&
                      inputIndex == _inputIndex && outputIndex == _outputIndex;
    if (same) return;
    _inputs = std::move(inputs);
    _outputs = std::move(outputs);
    _inputIndex = inputIndex;
    _outputIndex = outputIndex;
    ++_refreshes;
    Q_EMIT changed();
}

QCoro::Task<> DevicesSettingsState::chooseInput(int index) {
    if (!_devices || index < 0 || index >= static_cast<int>(_inputs.size())) co_return;
    QPointer<DevicesSettingsState> self(this);
    auto selecting = _devices->selectAudioInput(_inputs[static_cast<std::size_t>(index)], false);
    co_await std::move(selecting);
    // A choice the manager does not announce (an input without an id) still shows.
    if (self) _read();
}

QCoro::Task<> DevicesSettingsState::chooseOutput(int index) {
    if (!_devices || index < 0 || index >= static_cast<int>(_outputs.size())) co_return;
    QPointer<DevicesSettingsState> self(this);
    auto selecting = _devices->selectAudioOutput(_outputs[static_cast<std::size_t>(index)], false);
    co_await std::move(selecting);
    // A choice the manager does not announce (an input without an id) still shows.
    if (self) _read();
}

} // namespace calvoro
