/*
 * Checks how DeviceExtension classifies a device from its label, group and bus, and which name it
 * shows for it in a given language. A table drives the classification: a row holds a device and
 * five expected answers, and the five predicates all run on it, so a row also pins the classes the
 * device must not fall into. The classes are independent flags, so one device can be in several of
 * them or in none. A separate test covers the display names in English, French and German.
 */
#include "app/managers/devices/device_extension.h"

#include "app/i18n/l10n.h"

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::MediaDeviceInfo;

// The kind is audio output whatever the label says, so the rows that expect a microphone also show
// that isMicrophone goes by label or group and does not ask for an input.
MediaDeviceInfo device(const char* label, const char* groupId = "", const char* bus = "") {
    MediaDeviceInfo d;
    d.deviceId = QStringLiteral("id");
    d.groupId = QString::fromUtf8(groupId);
    d.kind = QLatin1String(sip::kAudioOutputKind);
    d.label = QString::fromUtf8(label);
    d.bus = QString::fromUtf8(bus);
    return d;
}

struct ClassCase {
    const char* name;
    MediaDeviceInfo device;
    // The rows fill these flags by position: in "false, false, true, false, false" the third value
    // is the speaker. A reordering here would silently change the meaning of the whole table.
    bool bluetooth, earpiece, speaker, microphone, headset;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ClassCase; a failing row is then reported by its name.
void PrintTo(const ClassCase& c, std::ostream* out) {
    *out << c.name;
}

class DeviceClassTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(DeviceClassTest, Classifies) {
    const ClassCase& c = GetParam();
    EXPECT_EQ(DeviceExtension::isBluetooth(c.device), c.bluetooth);
    EXPECT_EQ(DeviceExtension::isEarpiece(c.device), c.earpiece);
    EXPECT_EQ(DeviceExtension::isSpeaker(c.device), c.speaker);
    EXPECT_EQ(DeviceExtension::isMicrophone(c.device), c.microphone);
    EXPECT_EQ(DeviceExtension::isHeadset(c.device), c.headset);
}

// The lambda at the end turns each row's name into part of the test name, so names must be unique
// within the table and keep to letters and digits. The last row shows the flags adding up:
// "Bluetooth Headset Speaker" is three classes at once.
INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceClassTest,
    ::testing::Values(
        // An empty label says nothing about the device.
        ClassCase{"EmptyLabel", device(""), false, false, false, false, false},
        ClassCase{"EmptyLabelWithSpeakerGroup", device("", "speaker"), false, false, true, false, false},
        ClassCase{"Speaker", device("Speaker"), false, false, true, false, false},
        ClassCase{"SpeakerInLowerCase", device("speaker"), false, false, true, false, false},
        // A longer label still names its class.
        ClassCase{"SpeakersUsb", device("Speakers (USB)"), false, false, true, false, false},
        ClassCase{"SpeakerGroup", device("Built-in Output", "speaker"), false, false, true, false, false},
        ClassCase{"SpeakerGroupOtherKeyword", device("Built-in Output", "Speaker"), false, false, true, false,
                  false},
        // The group is compared as written.
        ClassCase{"GroupInOtherCase", device("Built-in Output", "SPEAKER"), false, false, false, false,
                  false},
        // The headset test is the manager's own, in its case.
        ClassCase{"Headset", device("Headset"), false, false, false, false, true},
        ClassCase{"HeadsetInLowerCase", device("headset"), false, false, false, false, false},
        ClassCase{"Casque", device("Casque USB"), false, false, false, false, true},
        ClassCase{"BluetoothInLabel", device("Bluetooth_Buds"), true, false, false, false, false},
        ClassCase{"BluetoothByBus", device("Buds", "", "bluetooth"), true, false, false, false, false},
        ClassCase{"BluetoothByGroup", device("Buds", "BluetoothHFP"), true, false, false, false, false},
        ClassCase{"UsbBus", device("Buds", "", "usb"), false, false, false, false, false},
        ClassCase{"Microphone", device("Internal Microphone"), false, false, false, true, false},
        ClassCase{"MicrophoneGroup", device("Array", "MicrophoneBuiltIn"), false, false, false, true, false},
        ClassCase{"ShortMicIsNoMicrophone", device("Mic_Array"), false, false, false, false, false},
        ClassCase{"Earpiece", device("Earpiece"), false, true, false, false, false},
        ClassCase{"Receiver", device("Receiver"), false, true, false, false, false},
        ClassCase{"BluetoothHeadsetSpeaker", device("Bluetooth Headset Speaker"), true, false, true, false,
                  true}),
    [](const ::testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

TEST(DeviceExtension, NameToDisplayFollowsTheLanguage) {
    const L10nFr fr;
    const L10nEn en;
    const L10nDe de;
    EXPECT_EQ(DeviceExtension::getNameToDisplay(device("Earpiece"), en), QStringLiteral("Earpiece"));
    EXPECT_EQ(DeviceExtension::getNameToDisplay(device("Earpiece"), de), QStringLiteral("Hörmuschel"));
    // The translated class name replaces the whole label, so the "(USB)" is not shown.
    EXPECT_EQ(DeviceExtension::getNameToDisplay(device("Speakers (USB)"), fr),
              QStringLiteral("Haut-parleur"));
    EXPECT_EQ(DeviceExtension::getNameToDisplay(device("Speaker"), de), QStringLiteral("Lautsprecher"));
    // An earpiece that is also a speaker shows as the earpiece.
    EXPECT_EQ(DeviceExtension::getNameToDisplay(device("Earpiece Speaker"), en), QStringLiteral("Earpiece"));
    // A headset has no translated name here: its own label comes back unchanged, underscore
    // included.
    EXPECT_EQ(DeviceExtension::getNameToDisplay(device("Headset_USB"), fr), QStringLiteral("Headset_USB"));
    // A device without a label is never listed as a blank entry.
    EXPECT_EQ(DeviceExtension::getNameToDisplay(device(""), en), QStringLiteral("Earpiece"));
}

} // namespace
} // namespace calvoro
