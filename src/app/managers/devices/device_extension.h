#pragma once

#include "sip/media/media_devices.h"

#include <QString>

// The classes of an audio device, which decide what the devices manager picks and
// couples by itself, and the name a device is shown under.
namespace calvoro {

class L10n;

struct DeviceExtension {
    // A device is of a class when its groupId is one of the class's keywords as
    // written, or when its label, in lower case, contains one of them in lower case;
    // an empty label says nothing. Bluetooth devices are also known by their bus,
    // since the sound server's descriptions seldom say "Bluetooth".
    static bool isBluetooth(const sip::MediaDeviceInfo& device);
    static bool isEarpiece(const sip::MediaDeviceInfo& device);
    static bool isSpeaker(const sip::MediaDeviceInfo& device);
    static bool isMicrophone(const sip::MediaDeviceInfo& device);
    // The manager's own headset test: the label contains "Casque" or "Headset", in
    // that case.
    static bool isHeadset(const sip::MediaDeviceInfo& device);

    // An earpiece, or a device without a label, under the language's word for an
    // earpiece, else a speaker under its word, else the label.
    static QString getNameToDisplay(const sip::MediaDeviceInfo& device, const L10n& texts);
};

} // namespace calvoro
