/*
 * Classifies an audio device by fixed keywords found in its group or its label, with the bus as a
 * further sign of Bluetooth. The tests are independent, so a device can be of several classes at
 * once; getNameToDisplay settles that by asking for the earpiece before the speaker.
 */
#include "app/managers/devices/device_extension.h"

#include "app/i18n/l10n.h"

#include <initializer_list>

namespace calvoro {

namespace {

bool isOfClass(const sip::MediaDeviceInfo& device, std::initializer_list<const char*> keywords) {
    const QString label = device.label.toLower();
    for (const char* keyword : keywords) {
        const QString word = QString::fromLatin1(keyword);
        // This test heeds case and the whole text, so "Speaker" beside "speaker" matters here,
        // though for the label the two are the same.
        if (device.groupId == word) return true;
        if (!label.isEmpty() && label.contains(word.toLower())) return true;
    }
    return false;
}

} // namespace

bool DeviceExtension::isBluetooth(const sip::MediaDeviceInfo& device) {
    return device.bus.compare(QLatin1String("bluetooth"), Qt::CaseInsensitive) == 0 ||
           isOfClass(device, {"bluetooth", "BluetoothHFP", "BluetoothA2DPOutput"});
}

bool DeviceExtension::isEarpiece(const sip::MediaDeviceInfo& device) {
    return isOfClass(device, {"earpiece", "Receiver"});
}

bool DeviceExtension::isSpeaker(const sip::MediaDeviceInfo& device) {
    return isOfClass(device, {"speaker", "Speaker"});
}

bool DeviceExtension::isMicrophone(const sip::MediaDeviceInfo& device) {
    return isOfClass(device, {"microphone", "MicrophoneBuiltIn"});
}

bool DeviceExtension::isHeadset(const sip::MediaDeviceInfo& device) {
    // Case counts here: "USB Headset" is one, "usb headset" is not.
    return device.label.contains(QLatin1String("Casque")) || device.label.contains(QLatin1String("Headset"));
}

QString DeviceExtension::getNameToDisplay(const sip::MediaDeviceInfo& device, const L10n& texts) {
    // A device without a label would show as a blank entry.
    if (device.label.isEmpty() || isEarpiece(device)) return texts.earpiece();
    if (isSpeaker(device)) return texts.speaker();
    return device.label;
}

} // namespace calvoro
