#pragma once

#include "sip/media/media_devices.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <optional>
#include <vector>

namespace calvoro {

class DevicesManager;

// The devices settings as the screen shows them: the manager's inputs and outputs, and
// which of each is selected. The manager notifies every second
// while home polls it; `changed` goes out only when a list or a selection really
// changed, so an open drop-down is never refilled under the user.
class DevicesSettingsState final : public QObject {
    Q_OBJECT
public:
    // `devices` may be null (empty lists); it outlives the state.
    explicit DevicesSettingsState(DevicesManager* devices, QObject* parent = nullptr);

    const std::vector<sip::MediaDeviceInfo>& inputs() const { return _inputs; }
    const std::vector<sip::MediaDeviceInfo>& outputs() const { return _outputs; }
    // The selected device's place in its list; none when it is not listed.
    std::optional<int> inputIndex() const { return _inputIndex; }
    std::optional<int> outputIndex() const { return _outputIndex; }
    // Times `changed` went out (a test counts the refills).
    int refreshes() const { return _refreshes; }

    // The user's choices: never automatic, so the other field stays as it is.
    QCoro::Task<> chooseInput(int index);
    QCoro::Task<> chooseOutput(int index);

Q_SIGNALS:
    void changed();

private:
    void _read();

    DevicesManager* _devices;
    std::vector<sip::MediaDeviceInfo> _inputs;
    std::vector<sip::MediaDeviceInfo> _outputs;
    std::optional<int> _inputIndex;
    std::optional<int> _outputIndex;
    int _refreshes = 0;
};

} // namespace calvoro
