#pragma once

#include "sip/media/media_devices.h"
#include "sip/media/peer_connection.h"
#include "sip/media/user_media.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace calvoro {

class AudioEndpoints;
class SecureStorageManager;

// What the devices manager works over. Each part may be absent (a machine without a
// sound system, a test): no devices are listed, nothing is routed, the system's
// default output stays.
struct DevicesPlatform {
    sip::MediaDevices* mediaDevices = nullptr;
    sip::UserMedia* userMedia = nullptr;
    AudioEndpoints* endpoints = nullptr;
};

// The computer's audio devices, the microphone and the loudspeaker chosen for calls,
// and the last choices across runs (secure storage). Picks devices by itself while
// none is chosen, couples a matching output to a chosen input and the reverse, moves
// the displayed call's microphone to a newly chosen input, routes call audio to a
// newly chosen output and makes it the system's default output. Screens watch
// `changed`; the home screen runs loadDevices every second.
//
// The microphone is opened only for a call: without a displayed call a choice is
// stored, coupled and announced, and calls ask for it through captureConstraints().
class DevicesManager : public QObject {
    Q_OBJECT
public:
    // The displayed call's peer connection; none without a displayed call or before
    // its connection exists.
    using DisplayedCallMedia = std::function<sip::RTCPeerConnectionPtr()>;

    // Starts loadDevices (not awaited). The platform's parts and the storage must
    // outlive the manager.
    DevicesManager(DevicesPlatform platform, SecureStorageManager& storage,
                   DisplayedCallMedia displayedCall = {}, QObject* parent = nullptr);
    ~DevicesManager() override;

    // The call layer is wired in once it exists.
    void setDisplayedCallMedia(DisplayedCallMedia displayedCall) {
        _displayedCall = std::move(displayedCall);
    }

    // The list last taken from the platform; replaced only when its count changes.
    const std::vector<sip::MediaDeviceInfo>& devices() const { return _devices; }
    const std::optional<sip::MediaDeviceInfo>& selectedInput() const { return _selectedInput; }
    const std::optional<sip::MediaDeviceInfo>& selectedOutput() const { return _selectedOutput; }
    // Built afresh on each call, in the order of devices().
    std::vector<sip::MediaDeviceInfo> audioInputs() const;
    std::vector<sip::MediaDeviceInfo> audioOutputs() const;

    // Takes the list, chooses what is not chosen yet, notifies (every run). Never
    // fails: errors are logged.
    QCoro::Task<> loadDevices();
    // Selects the device at once; with an id, moves the displayed call to it, couples
    // an output when the change is automatic, stores the id and notifies. A failure
    // to open the microphone or to switch the call's track is logged and leaves the
    // selection neither stored nor announced.
    QCoro::Task<> selectAudioInput(sip::MediaDeviceInfo device, bool isAutomaticChange = true);
    // Selects the device at once; routes the calls' audio to it, couples an input
    // when the change is automatic, stores it unless it is a speaker, makes the
    // system output of its label the default and notifies.
    QCoro::Task<> selectAudioOutput(sip::MediaDeviceInfo device, bool isAutomaticChange = true);
    // The call screen's speaker button: on selects the first speaker, off the first
    // Bluetooth output, else the first earpiece (each started, not awaited); then
    // notifies at once.
    QCoro::Task<> handleSpeaker(bool on);
    // Only notifies (the call screen asks for it when it sets up its media).
    QCoro::Task<> cleanCallSession();

    // What a call's capture asks for: the selected input (the system's default
    // without one).
    sip::AudioTrackConstraints captureConstraints() const;

Q_SIGNALS:
    void changed();

private:
    // Moves the displayed call's audio sender to a capture of `device`; true when
    // done or when there is no call to move, false (logged) when it failed.
    QCoro::Task<bool> _moveDisplayedCallTo(sip::MediaDeviceInfo device);
    QCoro::Task<> _makeDefaultOutput(QString label);
    std::optional<sip::MediaDeviceInfo> _chooseInput(const std::optional<QString>& stored) const;
    std::optional<sip::MediaDeviceInfo> _chooseOutput(const std::optional<QString>& stored) const;

    DevicesPlatform _platform;
    SecureStorageManager& _storage;
    DisplayedCallMedia _displayedCall;
    std::vector<sip::MediaDeviceInfo> _devices;
    std::optional<sip::MediaDeviceInfo> _selectedInput;
    std::optional<sip::MediaDeviceInfo> _selectedOutput;
};

} // namespace calvoro
