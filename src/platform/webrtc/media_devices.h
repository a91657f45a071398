#pragma once

#include "sip/media/media_devices.h"

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

// The audio devices of the PulseAudio server (PipeWire's pulse server too), asked
// over libpulse. A device's id is its PulseAudio source or sink name, which is what
// pulsesrc and pulsesink take as "device", so a listed id chooses the capture or the
// output of a call directly. Listing needs no GStreamer: it starts with the first
// call or sound, not with the window.
namespace calvoro::platform {

// What one device of the sound server tells about itself, apart from GStreamer's
// types, so that the way a description is built can be checked with any device set.
struct SoundDeviceFacts {
    bool isInput = false;   // a source; else a sink
    QString name;           // the PulseAudio name
    QString displayName;    // its description
    bool isDefault = false; // the server's default source or sink
    // The server's properties of the device ("device.class", "device.bus_path", ...)
    // as texts.
    QHash<QString, QString> properties;
};

// The descriptions of `devices`, inputs first, each kind in the given order. Monitor
// sources (the sound a sink plays) are not inputs a user would speak into, and are
// left out; so is a device without a name. Devices of one card (one bus path, sysfs
// path or Bluetooth device) share a group id, a filter device (a virtual source or
// sink, an echo canceller) takes its master's, and any other device is a group of
// its own. A device's bus is its "device.bus" property.
std::vector<sip::MediaDeviceInfo> describeDevices(const std::vector<SoundDeviceFacts>& devices);

class MediaDevices final : public sip::MediaDevices {
public:
    // Lists the sound server's devices (waiting a few milliseconds for its answer,
    // at most 3 s) and watches them from then on; a server that goes or is not there
    // yet is looked for again. Must be made on the main thread, whose event loop
    // delivers the change notifications.
    MediaDevices();
    ~MediaDevices() override;
    MediaDevices(const MediaDevices&) = delete;
    MediaDevices& operator=(const MediaDevices&) = delete;

    // False while no sound server answers (logged); the list is then empty.
    bool isRunning() const;

    std::vector<sip::MediaDeviceInfo> enumerateDevices() const override;
    void setOnDeviceChange(DeviceChangeHandler handler) override;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace calvoro::platform
